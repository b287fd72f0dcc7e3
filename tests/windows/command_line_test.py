#!/usr/bin/env python3
# Ombrix.exe --version and --help under Wine: a window program has no console of its own, yet the answer
# reaches the one who asked: the output it was given (a pipe), else a message box under its name.
#   command_line_test.py WINE-RUN PREFIX OMBRIX.exe START-WITHOUT-OUTPUT.exe VERSION
import os
import re
import subprocess
import sys
import threading
import time

from testkit import check, failures, start_xvfb

wine_run, prefix, ombrix, starter, version = sys.argv[1:]
prefix = os.path.realpath(prefix)
wine_dir = os.environ.get("OMBRIX_WINE_DIR", "/usr/lib/wine")
GIVE_UP = 30


xvfb, display = start_xvfb("command_line_test")
env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix)
try:
    # The prefix, its server and its services made and started first, with outputs of their own: started by
    # a run, they would hold its output open for as long as they stay.
    subprocess.run([wine_run, prefix, "reg", "query", r"HKLM\Software\Wine"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=GIVE_UP * 4)
    # Output given: a pipe takes the line, as a console program's would (with Windows' line end).
    for arg, want in (("--version", "Ombrix %s\r\n" % version), ("--help", "usage: Ombrix [--help] [--version]\r\n")):
        r = subprocess.run([wine_run, prefix, ombrix, arg], capture_output=True, env=env, timeout=GIVE_UP * 4)
        check(r.returncode == 0 and r.stdout.decode() == want, "%s into a pipe: exit %d, %r" % (arg, r.returncode, r.stdout))

    # Started with no output and no console, as from a shortcut: the text is shown in a box under the program's
    # name. Wine traces each box's text as it makes it (+msgbox), which is how the test reads it.
    run = subprocess.Popen([wine_run, prefix, starter, "--no-console", ombrix, "--version"],
                           env=dict(env, OMBRIX_WINEDEBUG="-all,+msgbox"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    said = []
    reader = threading.Thread(target=lambda: said.extend(re.findall(rb'MSGBOX_OnInit L"(.*)"', run.stderr.read())))
    reader.start()
    box = None
    deadline = time.monotonic() + GIVE_UP
    while box is None and run.poll() is None and time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ombrix$"], env=env,
                               capture_output=True, text=True).stdout.split()
        box = found[0] if found else None
        if box is None:
            time.sleep(0.1)
    if check(box is not None, "with no output, a box named Ombrix shows the text"):
        subprocess.run(["xdotool", "windowfocus", "--sync", box], env=env, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
    try:
        rc = run.wait(timeout=GIVE_UP)
    except subprocess.TimeoutExpired:
        run.kill()
        rc = run.wait()
    reader.join(timeout=GIVE_UP)
    check(rc == 0, "with no output: exit %d" % rc)
    check(said == [("Ombrix %s" % version).encode()], "with no output, the box says %r" % said)
finally:
    subprocess.run([os.path.join(wine_dir, "wineserver"), "-k"], env=env)
    subprocess.run([os.path.join(wine_dir, "wineserver"), "-w"], env=env)
    xvfb.terminate()
    xvfb.wait()
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("all passed")
