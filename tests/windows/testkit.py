# What the Windows tests' scripts share: the checks they report, and a private X server to show windows on.
import os
import select
import subprocess
import sys
import time

# What failed, in the order the checks were made.
failures = []


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def start_xvfb(who, size="1024x768", start=subprocess.Popen):
    """An Xvfb of its own on a display it picks free (-displayfd), started with `start` (which may keep it for
    the clean-up); (the process, ":N"). Ends the script, naming `who`, when no display number comes in 10 s."""
    r, w = os.pipe()
    xvfb = start(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{size}x24", "-nolisten", "tcp", "-noreset"],
                 pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    deadline = time.monotonic() + 10
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        if select.select([r], [], [], 0.2)[0]:
            chunk = os.read(r, 32)
            if not chunk:
                break
            number += chunk
    os.close(r)
    if not number.endswith(b"\n"):
        sys.exit(f"{who}: Xvfb did not start")
    return xvfb, ":" + number.decode().strip()
