#!/usr/bin/env python3
"""The drivers tier's host side: boots Debian's kernel in QEMU with the project's programs, puts the
simulated board behind the guest's 8250 UART (ttyS1) and its FTDI adapter (ttyUSB0), answers what the
guest's phases ask of the host, and reports the phases the guest ran.

The guest speaks on its console, one line each: "PHASE name ok", "PHASE name FAIL reason",
"PHASE name skip reason", "HOST verb args" (answered with "READY" or "READY FAIL reason" on its
console's input) and "DRIVERS DONE" at the end.

    run_guest.py --bin build/bin --kernel DIR [--keep DIR]
"""
import argparse
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The guest's modules, each after what it needs (their own dependencies are added in front).
MODULES = [
    "usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio",
    # The guest as USB host and device at once: a CDC-ACM gadget on the dummy controller.
    "configfs", "dummy_hcd", "libcomposite", "u_serial", "usb_f_acm", "cdc-acm",
]
PROGRAMS = ["ombrix-capture", "ombrix-port", "ombrix-board", "drivers-probe"]
# The recording the boards replay; the guest's runs capture as many frames.
RECORDED_FRAMES = 3
# The whole guest run, boot to power-off; it takes well under a minute.
GUEST_DEADLINE_S = 110
# A board's first line (its terminal) and a socket's connection come at once; these only bound a fault.
START_DEADLINE_S = 10


def log(text):
    print(f"drivers: {text}", flush=True)


class Port:
    """One guest port: a board on a pseudo-terminal and socat joining it to QEMU's socket."""

    def __init__(self, name, socket_path, chardev):
        self.name = name
        self.socket_path = socket_path
        self.chardev = chardev
        self.board = None
        self.socat = None

    def stop(self):
        for proc in (self.socat, self.board):
            if proc is not None and proc.poll() is None:
                proc.terminate()
        for proc in (self.socat, self.board):
            if proc is not None:
                try:
                    proc.wait(timeout=START_DEADLINE_S)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        self.board = self.socat = None

    def start(self, bindir, args, workdir):
        self.stop()
        self.board = subprocess.Popen([str(bindir / "ombrix-board"), *args], stdout=subprocess.PIPE,
                                      stderr=open(workdir / f"board-{self.name}.log", "ab"), cwd=workdir)
        ready, _, _ = select.select([self.board.stdout], [], [], START_DEADLINE_S)
        pty = self.board.stdout.readline().decode().strip() if ready else ""
        if not pty:
            raise RuntimeError(f"the board for {self.name} did not start ({' '.join(args)})")
        self.socat = subprocess.Popen(["socat", f"UNIX-CONNECT:{self.socket_path}", f"OPEN:{pty},raw,echo=0"],
                                      stderr=open(workdir / f"socat-{self.name}.log", "ab"))


class Qmp:
    """QEMU's machine protocol: a break into a UART, and whether a socket has its client."""

    def __init__(self, path):
        deadline = time.monotonic() + START_DEADLINE_S
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(str(path))
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.sock.makefile("rw")
        self.file.readline()  # the greeting
        self.call("qmp_capabilities")

    def call(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise RuntimeError(f"QMP {command}: {reply['error'].get('desc')}")

    def connected(self, chardev):
        for c in self.call("query-chardev"):
            if c["label"] == chardev:
                return not c["filename"].startswith("disconnected:")
        return False


def module_order(moddir, names):
    """Module files, each after those it depends on."""
    files = {p.name.split(".ko")[0].replace("_", "-"): p for p in moddir.rglob("*.ko*")}
    order, seen = [], set()

    def visit(name):
        key = name.replace("_", "-")
        if key in seen:
            return
        seen.add(key)
        if key not in files:
            raise RuntimeError(f"the kernel has no module {name}")
        deps = subprocess.run(["modinfo", "-F", "depends", str(files[key])], capture_output=True, text=True,
                              check=True).stdout.strip()
        for dep in filter(None, deps.split(",")):
            visit(dep)
        order.append(files[key])

    for name in names:
        visit(name)
    return order


def shared_libraries(programs):
    libs = set()
    for program in programs:
        out = subprocess.run(["ldd", str(program)], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if "=>" in parts and parts[parts.index("=>") + 1].startswith("/"):
                libs.add(parts[parts.index("=>") + 1])
            elif parts and parts[0].startswith("/"):
                libs.add(parts[0])
    return sorted(libs)


def make_recording(bindir, workdir):
    """A few frames of the drawn board, captured on the host: what the guest's boards replay."""
    dosdevices = workdir / "dosdevices"
    dosdevices.mkdir()
    rec = workdir / "rec"
    board = subprocess.Popen([str(bindir / "ombrix-board"), "--unpaced", "--seed", "11", "--link",
                              str(dosdevices / "com1")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        select.select([board.stdout], [], [], START_DEADLINE_S)
        board.stdout.readline()
        subprocess.run([str(bindir / "ombrix-capture"), "--port", "1", "--frames", str(RECORDED_FRAMES),
                        "--format", "pgm16", "--out", str(rec)], env={**os.environ, "OMBRIX_DOSDEVICES": str(dosdevices)},
                       stdout=subprocess.DEVNULL, check=True, timeout=30)
    finally:
        board.terminate()
        board.wait()
    return rec


def make_initramfs(bindir, kernel, rec, workdir):
    root = workdir / "root"
    for d in ("bin", "opt/ombrix/bin", "proc", "sys", "dev", "tmp", "rec"):
        (root / d).mkdir(parents=True, exist_ok=True)
    shutil.copy2("/bin/busybox", root / "bin/busybox")
    shutil.copy2(HERE / "init", root / "init")
    programs = [bindir / p for p in PROGRAMS]
    for p in programs:
        shutil.copy2(p, root / "opt/ombrix/bin" / p.name)
    for lib in shared_libraries(programs):
        dest = root / lib.lstrip("/")
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(lib, dest)
    moddir = next((kernel / "lib/modules").iterdir())
    order = module_order(moddir, MODULES)
    (root / "modules").mkdir()
    with open(root / "modules/order", "w") as f:
        for i, path in enumerate(order):
            name = f"{i:02d}-{path.name}"
            shutil.copy2(path, root / "modules" / name)
            f.write(name + "\n")
    for frame in sorted(rec.iterdir()):
        shutil.copy2(frame, root / "rec" / frame.name)
    image = workdir / "initramfs.cpio"
    with open(image, "wb") as out:
        files = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc"], cwd=root, input=files, stdout=out, check=True)
    return image


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True, type=Path)
    ap.add_argument("--kernel", required=True, type=Path, help="the unpacked kernel package")
    ap.add_argument("--keep", type=Path, help="keep the work files (logs, initramfs) in this directory")
    opts = ap.parse_args()
    bindir = opts.bin.resolve()
    kernel = opts.kernel.resolve()
    vmlinuz = next((kernel / "boot").glob("vmlinuz-*"), None)
    if vmlinuz is None:
        log(f"no kernel in {opts.kernel}: scripts/bootstrap drivers fetches it")
        return 1

    workdir = Path(tempfile.mkdtemp(prefix="ombrix-drivers-"))
    ports = {}
    qemu = None
    started = time.monotonic()
    results = []
    try:
        rec = make_recording(bindir, workdir)
        image = make_initramfs(bindir, kernel, rec, workdir)
        ports = {"ttyS1": Port("ttyS1", workdir / "ttyS1.sock", "s1"),
                 "ttyUSB0": Port("ttyUSB0", workdir / "ttyUSB0.sock", "s2")}
        qemu = subprocess.Popen(
            ["qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-smp", "1", "-nodefaults", "-no-reboot",
             "-display", "none", "-kernel", str(vmlinuz), "-initrd", str(image),
             "-append", "console=ttyS0,115200 quiet loglevel=1 panic=-1 rdinit=/init",
             "-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con",
             "-chardev", f"socket,id=s1,path={ports['ttyS1'].socket_path},server=on,wait=off",
             "-serial", "chardev:s1",
             "-device", "qemu-xhci",
             "-chardev", f"socket,id=s2,path={ports['ttyUSB0'].socket_path},server=on,wait=off",
             "-device", "usb-serial,chardev=s2",
             "-qmp", f"unix:{workdir / 'qmp.sock'},server=on,wait=off"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(workdir / "qemu.log", "wb"), cwd=workdir)
        qmp = Qmp(workdir / "qmp.sock")
        console = open(workdir / "console.log", "w")
        done = False
        pending = b""
        deadline = started + GUEST_DEADLINE_S
        while not done and qemu.poll() is None:
            left = deadline - time.monotonic()
            if left <= 0:
                results.append(("guest", "FAIL", f"not done within {GUEST_DEADLINE_S} s"))
                break
            ready, _, _ = select.select([qemu.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(qemu.stdout.fileno(), 65536)
            if not chunk:
                break
            pending += chunk
            *lines, pending = pending.split(b"\n")
            for raw in lines:
                line = raw.decode(errors="replace").rstrip("\r")
                console.write(line + "\n")
                console.flush()
                words = line.split()
                if line.startswith("PHASE ") and len(words) >= 3:
                    results.append((words[1], words[2], " ".join(words[3:])))
                    print(f"  {time.monotonic() - started:5.1f} s  {line[6:]}", flush=True)
                elif line.startswith("HOST ") and len(words) >= 3:
                    answer = host_request(words[1], words[2], words[3:], ports, qmp, bindir, workdir)
                    qemu.stdin.write(answer.encode() + b"\n")
                    qemu.stdin.flush()
                elif line.strip() == "DRIVERS DONE":
                    done = True
        if not done and not any(r[1] == "FAIL" for r in results):
            results.append(("guest", "FAIL", "the guest stopped before its phases were done (console.log)"))
    except (RuntimeError, OSError, subprocess.SubprocessError) as e:
        results.append(("host", "FAIL", str(e)))
        log(f"FAIL {e}")
    finally:
        for port in ports.values():
            port.stop()
        if qemu is not None:
            if qemu.poll() is None:
                try:
                    qemu.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    qemu.kill()
                    qemu.wait()
    failed = [r for r in results if r[1] == "FAIL"]
    ok = [r for r in results if r[1] == "ok"]
    skipped = [r for r in results if r[1] == "skip"]
    log(f"{len(ok)} phases ok, {len(failed)} failed, {len(skipped)} skipped, in {time.monotonic() - started:.0f} s")
    if opts.keep:
        shutil.rmtree(opts.keep, ignore_errors=True)
        shutil.copytree(workdir, opts.keep, ignore=shutil.ignore_patterns("*.sock", "root", "*.cpio"))
    if failed:
        log("the guest's console is in " + str((opts.keep or workdir) / "console.log"))
    if not failed or opts.keep:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if failed or not ok else 0


def host_request(verb, port_name, args, ports, qmp, bindir, workdir):
    """What a guest phase asks: a board (re)started, a port unplugged, a break. The answer goes back."""
    try:
        port = ports[port_name]
        if verb == "board":
            # The guest's copy of the recording is the host's in the work directory.
            port.start(bindir, [str(workdir / "rec") if a == "/rec" else a for a in args], workdir)
            wait_for(lambda: qmp.connected(port.chardev), f"QEMU did not take the connection for {port_name}")
        elif verb == "unplug":
            port.stop()
            wait_for(lambda: not qmp.connected(port.chardev), f"QEMU kept the connection for {port_name}")
        elif verb == "break":
            qmp.call("chardev-send-break", id=port.chardev)
        else:
            return f"READY FAIL unknown request {verb}"
        return "READY"
    except (RuntimeError, OSError, KeyError) as e:
        return f"READY FAIL {e}"


def wait_for(condition, failure):
    deadline = time.monotonic() + START_DEADLINE_S
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(failure)
        time.sleep(0.02)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
