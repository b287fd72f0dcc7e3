#!/usr/bin/env python3
# ombrix-capture.exe under Wine against the Linux ombrix-capture, both served by the Linux ombrix-board:
# the same pictures, the same endings on a faulty board, the port's settings put back, planted names refused,
# names beyond any code page written and told as given.
#   capture_test.py WINE-RUN PREFIX CAPTURE.exe LINUX-CAPTURE LINUX-BOARD WORK-DIR CASE
# CASE: pixels, faults, interrupt, refusals, options, recording, reader_gone, names, devices, earlier_recording,
# in_use, full_disk, long_paths, port_texts, console_closed. COM1 of the prefix is
# WORK-DIR/com1, the link each board makes to its terminal, so a new board needs no restart of the prefix.
import ctypes
import os
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import zlib

wine_run, prefix, win_capture, linux_capture, linux_board, work, case = sys.argv[1:]
prefix = os.path.realpath(prefix)
work = os.path.realpath(work)
os.makedirs(work, exist_ok=True)
link = os.path.join(work, "com1")
wine_dir = os.environ.get("OMBRIX_WINE_DIR", "/usr/lib/wine")
env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", OMBRIX_DOSDEVICES=work)

FRAME_SECONDS = (1 + 60 * 82 * 2) / (230400 / 10)  # one frame on the wire
WITHIN = 1.5  # from the fault to the ending, as the Linux fault rows allow
GIVE_UP = 20
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what, flush=True)
    return ok


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def set_com1():
    # The registry is written out by the server; a value already there needs no restart.
    system_reg = os.path.join(prefix, "system.reg")
    if os.path.exists(system_reg):
        with open(system_reg, encoding="utf-8", errors="replace") as f:
            if ('"COM1"="' + link.replace("\\", "\\\\") + '"') in f.read():
                return
    subprocess.run([wine_run, prefix, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM1", "/t", "REG_SZ",
                    "/d", link, "/f"], env=env, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([os.path.join(wine_dir, "wineserver"), "-k"], env=env)
    subprocess.run([os.path.join(wine_dir, "wineserver"), "-w"], env=env)


class Board:
    def __init__(self, *args):
        self.proc = subprocess.Popen([linux_board, "--link", link, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        self.tty = self.proc.stdout.readline().strip()
        if not self.tty:
            raise RuntimeError("ombrix-board did not start")

    def set_settings(self, change):
        fd = os.open(self.tty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            t = termios.tcgetattr(fd)
            change(t)
            termios.tcsetattr(fd, termios.TCSANOW, t)
        finally:
            os.close(fd)

    def settings(self):
        # The terminal end the viewer opens; None once the board has gone.
        try:
            fd = os.open(self.tty, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        except OSError:
            return None
        try:
            return termios.tcgetattr(fd)
        finally:
            os.close(fd)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=GIVE_UP)


class Opens:
    """Whether a file has been opened since last asked (inotify), by anyone: so also whether a name the
    system took for a device opened the board's terminal."""

    IN_OPEN = 0x20

    def __init__(self, path):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, os.fsencode(path), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify: " + path)

    def opened(self):
        try:
            return len(os.read(self.fd, 65536)) > 0
        except BlockingIOError:
            return False

    def close(self):
        os.close(self.fd)


class Run:
    """One capture program, its lines as they come with their times."""

    def __init__(self, windows, args, cwd=None):
        cmd = [wine_run, prefix, win_capture, *args] if windows else [linux_capture, *args]
        # Undecodable bytes shown, not fatal to the reader: a message in the wrong encoding is then seen.
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     errors="backslashreplace", env=env, cwd=cwd)
        self.lines = []
        self.times = []
        self.changed = threading.Condition()
        self.err = ""
        self.readers = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=self._read_err, daemon=True)]
        for t in self.readers:
            t.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.times.append(time.monotonic())
                self.changed.notify_all()

    def _read_err(self):
        self.err = self.proc.stderr.read()

    def wait_lines(self, n):
        deadline = time.monotonic() + GIVE_UP
        with self.changed:
            while len(self.lines) < n and self.proc.poll() is None and time.monotonic() < deadline:
                self.changed.wait(0.1)
            return len(self.lines) >= n

    def finish(self):
        try:
            rc = self.proc.wait(timeout=GIVE_UP)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            rc = self.proc.wait()
        ended = time.monotonic()
        for t in self.readers:
            t.join(timeout=GIVE_UP)
        return rc, ended


def not_as_the_link(t):
    # A terminal left slow and with XON/XOFF by another program: the run must change both, then give them back.
    t[0] |= termios.IXON
    t[4] = t[5] = termios.B9600


def line_settings(t):
    # What a DCB holds of a terminal's settings: rate, character frame, flow control. Wine's SetCommState
    # also sets IGNBRK, CLOCAL, NOFLSH and VMIN 0, which no DCB names, so no DCB put back can clear them.
    if t is None:
        return None
    return (t[4], t[5], t[2] & (termios.CSIZE | termios.CSTOPB | termios.PARENB | termios.PARODD | termios.CRTSCTS),
            t[0] & (termios.IXON | termios.IXOFF), t[6][termios.VSTART], t[6][termios.VSTOP])


def told(err):
    # What the operator is told, without the serial layer's debug trace.
    return [l for l in err.splitlines() if not l.startswith("comm: ")]


def capture(windows, board_args, args, cwd=None):
    board = Board(*board_args)
    try:
        run = Run(windows, ["--port", "1", *args], cwd)
        rc, ended = run.finish()
        return rc, run.lines, told(run.err)
    finally:
        board.stop()


# ---- a small PNG reader: 8-bit RGB, any filter, no interlace --------------------------------------------

def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + ": not a PNG")
    at, idat, head = 8, b"", None
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + n]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + n
    width, height, depth, colour, _, _, interlace = head
    if depth != 8 or colour != 2 or interlace != 0:
        raise ValueError(path + ": not 8-bit RGB without interlace: %r" % (head,))
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def tiff_strips(path):
    # Each page's pixel bytes, from a little-endian TIFF with one strip a page.
    data = open(path, "rb").read()
    u16 = lambda at: struct.unpack_from("<H", data, at)[0]
    u32 = lambda at: struct.unpack_from("<I", data, at)[0]
    strips, at = [], u32(4)
    while at:
        tags = {u16(at + 2 + 12 * i): u32(at + 2 + 12 * i + 8) for i in range(u16(at))}
        strips.append(data[tags[273]:tags[273] + tags[279]])
        at = u32(at + 2 + 12 * u16(at))
    return strips


# ---- the cases ------------------------------------------------------------------------------------------

def case_pixels():
    for scale in ("1", "6"):
        with tempfile.TemporaryDirectory(prefix="capture-pixels-") as tmp:
            outs = {}
            for windows in (False, True):
                out = os.path.join(tmp, "windows" if windows else "linux")
                rc, lines, err = capture(windows, ["--seed", "3"],
                                         ["--frames", "3", "--scale", scale,
                                          "--out", windows_path(out) if windows else out])
                check(rc == 0 and err == [], "scale %s, %s: exit %d, %r" % (scale, "windows" if windows else "linux", rc, err))
                outs[windows] = (out, lines)
            check(outs[True][1] == outs[False][1] and len(outs[True][1]) == 3,
                  "scale %s: the read-out lines differ: %r / %r" % (scale, outs[False][1], outs[True][1]))
            for n in (1, 2, 3):
                name = "frame-%05d.png" % n
                linux = read_png(os.path.join(outs[False][0], name))
                windows = read_png(os.path.join(outs[True][0], name))
                size = 80 * int(scale), 60 * int(scale)
                check(linux[:2] == size and windows[:2] == size, "%s at scale %s: sizes %r, %r" % (name, scale, linux[:2], windows[:2]))
                differ = sum(sum(1 for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
                             for a, b in zip(linux[2], windows[2]))
                check(differ == 0, "%s at scale %s: %d pixels differ" % (name, scale, differ))
                print("scale %s %s: %d x %d, pixels differ: %d" % (scale, name, *windows[:2], differ))
    # The raw values too: PGM byte for byte, and the recording's pages.
    with tempfile.TemporaryDirectory(prefix="capture-values-") as tmp:
        for fmt in ("pgm16", "tiff16"):
            got = {}
            for windows in (False, True):
                out = os.path.join(tmp, "%s-%s%s" % (fmt, "windows" if windows else "linux", ".tif" if fmt == "tiff16" else ""))
                rc, _, err = capture(windows, ["--seed", "4"], ["--frames", "3", "--format", fmt,
                                                                 "--out", windows_path(out) if windows else out])
                check(rc == 0 and err == [], "%s, %s: exit %d, %r" % (fmt, "windows" if windows else "linux", rc, err))
                if fmt == "pgm16":
                    got[windows] = [open(os.path.join(out, "frame-%05d.pgm" % n), "rb").read() for n in (1, 2, 3)]
                else:
                    got[windows] = tiff_strips(out)
            check(len(got[True]) == 3 and got[True] == got[False], "%s: the values written differ" % fmt)
            print("%s: %d frames, the same values" % (fmt, len(got[True])))


FAULTS = [
    ("silence", ["--fault", "silent-after", "--after", "1"]),
    ("short_line", ["--fault", "short-line", "--after", "1"]),
    ("hang_up", ["--fault", "hang-up", "--after", "1"]),
]


def case_faults():
    for name, board_args in FAULTS:
        seen = {}
        for windows in (False, True):
            board = Board("--seed", "5", *board_args)
            try:
                board.set_settings(not_as_the_link)
                before = board.settings()
                run = Run(windows, ["--port", "1"])
                got_line = run.wait_lines(1)
                during = board.settings()
                rc, ended = run.finish()
                after = board.settings()
            finally:
                board.stop()
            took = ended - run.times[0] if run.times else float("inf")
            seen[windows] = (rc, run.lines, told(run.err), took)
            who = "windows" if windows else "linux"
            print("%s, %s: exit %d, %r, ended %.3f s after the sound frame's line" % (name, who, rc, told(run.err), took))
            check(got_line, "%s, %s: no frame before the fault" % (name, who))
            check(took <= FRAME_SECONDS + WITHIN, "%s, %s: ended %.3f s after the sound frame" % (name, who, took))
            if name != "hang_up":
                check(line_settings(during) != line_settings(before), "%s, %s: the run did not change the port" % (name, who))
                check(line_settings(after) == line_settings(before),
                      "%s, %s: the port's settings were not put back: %r -> %r" % (name, who, before, after))
                # The Linux serial layer puts back every bit it found.
                check(windows or after == before, "%s, %s: %r -> %r" % (name, who, before, after))
        check(seen[True][:3] == seen[False][:3],
              "%s: windows ended %r, linux %r" % (name, seen[True][:3], seen[False][:3]))


def interrupted(windows, board_args, lines, interrupt):
    # A run on a board whose line starts away from the link's settings, interrupted once `lines` frames
    # are in: (exit status, seconds from the first signal to the end, the run, settings before, after).
    board = Board("--seed", "6", *board_args)
    try:
        board.set_settings(not_as_the_link)
        before = board.settings()
        run = Run(windows, ["--port", "1"])
        check(run.wait_lines(lines), "%s: no frames: %r" % ("windows" if windows else "linux", run.err))
        sent = time.monotonic()
        interrupt(run)
        rc, ended = run.finish()
        after = board.settings()
    finally:
        board.stop()
    return rc, ended - sent, run, before, after


def sigint(run):
    run.proc.send_signal(signal.SIGINT)


def sigint_until_ended(run):
    # Nothing shows when the first has been taken, and Wine makes one event of two signals that come
    # together: one every 50 ms until the run has ended, the first of them the stop.
    deadline = time.monotonic() + GIVE_UP
    while run.proc.poll() is None and time.monotonic() < deadline:
        run.proc.send_signal(signal.SIGINT)
        try:
            run.proc.wait(timeout=0.05)
        except subprocess.TimeoutExpired:
            pass


def case_interrupt():
    # One Ctrl+C: the frame in flight is finished, then the run stops quietly with the port put back.
    rc, took, run, before, after = interrupted(True, [], 2, sigint)
    print("one SIGINT: exit %d after %.3f s, %d lines" % (rc, took, len(run.lines)))
    check(rc == 0 and told(run.err) == [], "one SIGINT: exit %d, %r" % (rc, run.err))
    check(took <= 2 * FRAME_SECONDS + WITHIN, "one SIGINT: ended %.3f s after it" % took)
    check(line_settings(after) == line_settings(before), "one SIGINT: the port's settings were not put back")

    # While the board trickles, the frame in flight can neither be finished nor dropped: its deadline (3 s
    # from its start byte) ends the run, as on Linux.
    trickle = ["--fault", "trickle", "--after", "1"]
    for windows in (False, True):
        who = "windows" if windows else "linux"
        rc, took, run, before, after = interrupted(windows, trickle, 1, sigint)
        print("%s, SIGINT during a trickle: exit %d %.3f s after it, %r" % (who, rc, took, told(run.err)))
        check(rc == 1 and told(run.err) == ["Data Acquisition Failure."], "%s, trickle: exit %d, %r" % (who, rc, run.err))
        check(took <= 3.3, "%s, trickle: ended %.3f s after the signal" % (who, took))
        check(line_settings(after) == line_settings(before), "%s, trickle: the port's settings were not put back" % who)

    # While the board trickles the frame in flight cannot be finished: a second Ctrl+C ends the run at once,
    # as a Ctrl+C ends a program on Windows, and still puts the port back.
    rc, took, run, before, after = interrupted(True, trickle, 1, sigint_until_ended)
    print("SIGINT after SIGINT: exit %d %.3f s after the first, %r" % (rc, took, told(run.err)))
    # Not the frame's deadline (a failure, exit 1) but the second event ended it.
    check(rc == 0xC000013A & 0xFF, "SIGINT after SIGINT: exit %d, not the Ctrl+C status" % rc)
    check(took <= 1.0, "SIGINT after SIGINT: ended %.3f s after the first" % took)
    check(line_settings(after) == line_settings(before), "second SIGINT: the port's settings were not put back")


def console_event(event):
    # Sent as the console sends it (console_event.exe, beside ombrix-capture.exe).
    sender = os.path.join(os.path.dirname(win_capture), "console_event.exe")

    def send(run):
        subprocess.run([wine_run, prefix, sender, os.path.basename(win_capture), str(event)], env=env, check=True,
                       timeout=GIVE_UP)
    return send


def case_console_closed():
    # The console going away leaves a program about 5 s. While the board trickles, the frame in flight can
    # neither be finished nor dropped: the run is ended where it is, on its own thread, the port put back,
    # and the process ends as Ctrl+C ends it, long before the system would.
    CTRL_CLOSE_EVENT = 2
    for board_args in ([], ["--fault", "trickle", "--after", "1"]):
        rc, took, run, before, after = interrupted(True, board_args, 1, console_event(CTRL_CLOSE_EVENT))
        print("console closed, board %r: exit %d %.3f s after the event was sent, %r" % (board_args, rc, took,
                                                                                      told(run.err)))
        check(rc == 0xC000013A & 0xFF and told(run.err) == [], "console closed: exit %d, %r" % (rc, run.err))
        # Most of it is the sender's own start under Wine.
        check(took <= 3.0, "console closed: ended %.3f s after the event was sent" % took)
        check(line_settings(after) == line_settings(before), "console closed: the port's settings were not put back")


def case_refusals():
    with tempfile.TemporaryDirectory(prefix="capture-refusals-") as tmp:
        victim = os.path.join(tmp, "victim")
        with open(victim, "w") as f:
            f.write("keep me\n")
        plants = [
            ("directory_png", "png", lambda out: os.makedirs(os.path.join(out, "frame-00001.png")),
             "frame-00001.png", "is not a regular file; not writing to it"),
            ("hard_link_png", "png", lambda out: os.link(victim, os.path.join(out, "frame-00001.png")),
             "frame-00001.png", "has other names (hard links); not writing to it"),
            # Wine shows a symbolic link as what it names: one to a file is written through (which on
            # Windows, where it is a reparse point, is refused); one to nothing cannot be looked at.
            ("dangling_symlink_png", "png", lambda out: os.symlink(os.path.join(tmp, "nothing"),
                                                                   os.path.join(out, "frame-00001.png")),
             "frame-00001.png", "is not a regular file; not writing to it"),
            # Opened for writing, a FIFO would wait for a reader without end.
            ("fifo_png", "png", lambda out: os.mkfifo(os.path.join(out, "frame-00001.png")),
             "frame-00001.png", "is not a regular file; not writing to it"),
            ("directory_tiff", "tiff16", lambda out: os.makedirs(os.path.join(out, "run.tif")),
             "run.tif", "is not a regular file; not writing to it"),
            ("hard_link_tiff", "tiff16", lambda out: os.link(victim, os.path.join(out, "run.tif")),
             "run.tif", "has other names (hard links); not writing to it"),
        ]
        # A plain file of that name with no other: a frame of an earlier run, written over.
        plants.append(("old_frame_png", "png", lambda out: open(os.path.join(out, "frame-00001.png"), "w").write("old"),
                       "frame-00001.png", None))
        for name, fmt, plant, file, says in plants:
            out = os.path.join(tmp, name)
            os.makedirs(out)
            plant(out)
            target = os.path.join(out, file)
            named = target if fmt == "tiff16" else out
            rc, lines, err = capture(True, [], ["--frames", "2", "--format", fmt, "--out", windows_path(named)])
            print("%s: exit %d, %r" % (name, rc, err))
            if says is None:
                check(rc == 0 and err == [] and read_png(target)[:2] == (80, 60), "%s: exit %d, %r" % (name, rc, err))
                continue
            want = "ombrix-capture: %s: %s" % (windows_path(target), says)
            check(rc == 1 and err == [want], "%s: exit %d, %r, not %r" % (name, rc, err, want))
            check(open(victim).read() == "keep me\n", "%s: the file the name led to was changed" % name)


def case_port_texts():
    # Windows resolves ".." in a device name as in a path: a text that only begins with a number must open
    # nothing, neither the port it names a second way, nor the board's terminal by its own name, nor a plain
    # file. Each is refused as no COM number, as on Linux, before anything opens; the number itself still opens.
    with tempfile.TemporaryDirectory(prefix="capture-port-texts-") as tmp:
        victim = os.path.join(tmp, "victim")
        with open(victim, "w") as f:
            f.write("keep me\n")
        kept = os.stat(victim).st_mtime_ns
        board = Board("--seed", "9")
        try:
            board.set_settings(not_as_the_link)
            before = board.settings()
            texts = ["1\\..\\COM1", "1\\..\\..\\COM1", "1/../COM1", "01", "1 ",
                     "1\\..\\" + windows_path(victim), "1\\..\\" + windows_path(board.tty)]
            for text in texts:
                got = {}
                for windows in (False, True):
                    cmd = [wine_run, prefix, win_capture] if windows else [linux_capture]
                    r = subprocess.run(cmd + ["--port", text, "--frames", "1"], capture_output=True, text=True,
                                       env=env, timeout=GIVE_UP)
                    got[windows] = (r.returncode, r.stdout, told(r.stderr))
                print("%r: windows %r, linux %r" % (text, got[True], got[False]))
                refused = ["ombrix-capture: '%s' is not a COM number: give 1 to 256" % text,
                           "Try 'ombrix-capture --help'."]
                check(got[True] == (2, "", refused) and got[True] == got[False],
                      "%r: windows %r, linux %r" % (text, got[True], got[False]))
                check(board.settings() == before, "%r: the board's terminal was changed" % text)
            check(open(victim).read() == "keep me\n" and os.stat(victim).st_mtime_ns == kept,
                  "the plain file was changed")
            r = subprocess.run([wine_run, prefix, win_capture, "--port", "1", "--frames", "1"], capture_output=True,
                               text=True, env=env, timeout=GIVE_UP)
            check(r.returncode == 0 and len(r.stdout.splitlines()) == 1, "1: exit %d, %r" % (r.returncode, r.stderr))
        finally:
            board.stop()


for program in (linux_capture, linux_board):
    if not os.access(program, os.X_OK):
        print("capture_test: %s is missing: build the Linux tree first (scripts/test, or cmake --build build)" % program)
        sys.exit(1)
def port_help(usage):
    """The lines of a --help on --port, and the text without them."""
    lines = usage.split(b"\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(b"  --port "))
    end = next(i for i in range(start + 1, len(lines)) if not lines[i].startswith(b"    "))
    return b"\n".join(lines[start:end]), b"\n".join(lines[:start] + lines[end:])


def case_options():
    # The command line read by mingw-w64's getopt_long as by glibc's: the same words, the same status.
    for args in (["--frames", "abc", "--port", "1"], ["--bogus"], ["--port"], ["--format", "jpeg", "--port", "1"],
                 ["--port", "1", "--scale", "2", "--format", "tiff16"], ["--frames=0", "--port", "1"],
                 ["--version"], ["--help"], []):
        got = {}
        for windows in (False, True):
            cmd = [wine_run, prefix, win_capture, *args] if windows else [linux_capture, *args]
            r = subprocess.run(cmd, capture_output=True, env=env, timeout=GIVE_UP)
            # Text written on Windows ends its lines as Windows does.
            got[windows] = (r.returncode, r.stdout.replace(b"\r\n", b"\n"), r.stderr.replace(b"\r\n", b"\n"))
        if args == ["--help"]:
            # The one difference: --port in each system's own terms.
            ports = {}
            for windows in (False, True):
                ports[windows], rest = port_help(got[windows][1])
                got[windows] = (got[windows][0], rest, got[windows][2])
            check(b"\\\\.\\COM12" in ports[True] and b"/dev/ttyS" not in ports[True],
                  "Windows' --help on --port: %r" % ports[True])
            check(b"/dev/ttyS(N-1)" in ports[False] and b"COM12" not in ports[False],
                  "Linux's --help on --port: %r" % ports[False])
        check(got[True] == got[False], "%r: windows %r, linux %r" % (args, got[True], got[False]))
        print("%r: exit %d" % (args, got[True][0]))
    # A number that names no port is a usage error on both systems, refused before any port is opened.
    for value in ("0", "300", "abc", ""):
        r = subprocess.run([wine_run, prefix, win_capture, "--port", value], capture_output=True, env=env,
                           timeout=GIVE_UP)
        want = ("ombrix-capture: '%s' is not a COM number: give 1 to 256\r\nTry 'ombrix-capture --help'.\r\n"
                % value).encode()
        check(r.returncode == 2 and r.stderr == want and r.stdout == b"",
              "--port %r: exit %d, %r" % (value, r.returncode, r.stderr))
        print("--port %r: exit %d" % (value, r.returncode))
    # Ombrix.exe, beside it, refuses what it does not know before any window opens, as the tools do.
    viewer = os.path.join(os.path.dirname(win_capture), "Ombrix.exe")
    for args, says in ((["--bogus"], "unrecognized option '--bogus'"), (["run"], "extra operand 'run'")):
        r = subprocess.run([wine_run, prefix, viewer, *args], capture_output=True, env=env, timeout=GIVE_UP)
        want = ("Ombrix: %s\nTry 'Ombrix --help'.\n" % says).encode()
        check(r.returncode == 2 and r.stderr.replace(b"\r\n", b"\n") == want,
              "Ombrix.exe %r: exit %d, %r" % (args, r.returncode, r.stderr))
        print("Ombrix.exe %r: exit %d" % (args, r.returncode))


def case_reader_gone():
    # A reader that has taken all it wanted (| head) stops the run quietly, as on Linux.
    for windows in (False, True):
        board = Board("--seed", "8")
        try:
            cmd = [wine_run, prefix, win_capture] if windows else [linux_capture]
            r = subprocess.run(["bash", "-c", '"$@" --port 1 | head -1 >/dev/null; exit "${PIPESTATUS[0]}"', "-", *cmd],
                               capture_output=True, text=True, env=env, timeout=GIVE_UP)
        finally:
            board.stop()
        who = "windows" if windows else "linux"
        print("%s: exit %d, %r" % (who, r.returncode, told(r.stderr)))
        check(r.returncode == 0 and told(r.stderr) == [], "%s: exit %d, %r" % (who, r.returncode, r.stderr))


def case_recording():
    # However abruptly the run ends, the recording holds whole pages only, every one written.
    for lines_before_kill in (2, 9):
        with tempfile.TemporaryDirectory(prefix="capture-recording-") as tmp:
            out = os.path.join(tmp, "killed.tif")
            board = Board("--seed", "7", "--unpaced")
            try:
                run = Run(True, ["--port", "1", "--format", "tiff16", "--out", windows_path(out)])
                if not run.wait_lines(lines_before_kill):
                    rc, _ = run.finish()
                    check(False, "%d lines before the run ended by itself: exit %d, %r" % (len(run.lines), rc, run.err))
                    continue
                run.proc.send_signal(signal.SIGKILL)
                rc, _ = run.finish()
            finally:
                board.stop()
            strips = tiff_strips(out)
            print("killed after %d lines: %d lines, %d pages" % (lines_before_kill, len(run.lines), len(strips)))
            check(rc == -signal.SIGKILL, "exit %d" % rc)
            # A line is printed just before its page is written.
            check(len(run.lines) - 1 <= len(strips) <= len(run.lines), "%d pages for %d lines" % (len(strips), len(run.lines)))
            # A page cut off by the kill lies past the last one linked, where no reader looks.
            check(all(len(s) == 80 * 60 * 2 for s in strips), "a page is not whole")


def case_names():
    # Names in letters no one code page holds: the files Wine makes carry them, in UTF-8 on this side, and
    # a message names them as they were given.
    folder, recording = "Bilder-\u00e4\u20ac\u03bb", "Aufnahme-\u00e4\u20ac\u03bb.tif"
    with tempfile.TemporaryDirectory(prefix="capture-names-") as tmp:
        out = os.path.join(tmp, folder)
        rc, lines, err = capture(True, [], ["--frames", "2", "--out", windows_path(out)])
        print("frames into %s: exit %d, %r" % (folder, rc, err))
        check(rc == 0 and err == [] and len(lines) == 2, "frames: exit %d, %r" % (rc, err))
        check(os.listdir(os.fsencode(tmp)) == [folder.encode()], "made %r" % os.listdir(os.fsencode(tmp)))
        if os.path.isdir(out):
            check(sorted(os.listdir(out)) == ["frame-00001.png", "frame-00002.png"], "in it: %r" % os.listdir(out))
            check(read_png(os.path.join(out, "frame-00002.png"))[:2] == (80, 60), "frame-00002.png is no picture")

        rc, lines, err = capture(True, [], ["--frames", "2", "--format", "tiff16",
                                            "--out", windows_path(os.path.join(out, recording))])
        print("recording %s: exit %d, %r" % (recording, rc, err))
        check(rc == 0 and err == [], "recording: exit %d, %r" % (rc, err))
        listed = sorted(os.listdir(os.fsencode(out))) if os.path.isdir(out) else []
        check(recording.encode() in listed, "beside the frames: %r" % listed)
        if recording.encode() in listed:
            check(len(tiff_strips(os.path.join(out, recording))) == 2, "the recording does not hold 2 pages")

        # A name held by a directory: refused, named in the message as given.
        held = os.path.join(tmp, "Abgelehnt-\u00e4\u20ac\u03bb")
        os.makedirs(os.path.join(held, "frame-00001.png"))
        rc, lines, err = capture(True, [], ["--frames", "2", "--out", windows_path(held)])
        want = "ombrix-capture: %s: is not a regular file; not writing to it" % windows_path(os.path.join(held, "frame-00001.png"))
        print("refused in %s: exit %d, %r" % (held, rc, err))
        check(rc == 1 and err == [want], "refused: exit %d, %r, not %r" % (rc, err, want))


def case_devices():
    # Names Windows opens as devices, and names it would trim, are refused before anything is opened: the
    # board's terminal, COM1 of the prefix, keeps every setting (an open would set Wine's own bits, and raise
    # DTR), and nothing is made. The runs name COM9, which the prefix has not, for their port: a name let
    # through would end with the port's message instead.
    board = Board("--seed", "10")
    opens = None
    try:
        board.set_settings(not_as_the_link)
        before = board.settings()
        opens = Opens(board.tty)
        device = "is not a regular file; not writing to it"
        trimmed = "ends in a space or a dot, which Windows drops from names; not writing to it"
        names = [("tiff16", "COM1", device), ("png", "COM1", device), ("tiff16", "com1.tif", device),
                 ("png", "NUL", device), ("tiff16", "CON", device), ("png", "aux.png", device),
                 ("pgm16", "Lpt1 .frames", device), ("tiff16", "PRN.tif", device), ("png", "COM\u00b9", device),
                 ("png", "Com0", device), ("tiff16", "conout$", device), ("png", "nul\\frames", device),
                 ("png", "shots ", trimmed), ("tiff16", "run.tif.", trimmed), ("pgm16", "folder.\\frames", trimmed)]
        with tempfile.TemporaryDirectory(prefix="capture-devices-") as tmp:
            for fmt, name, says in names:
                given = windows_path(tmp) + "\\" + name
                opens.opened()
                run = Run(True, ["--port", "9", "--frames", "2", "--format", fmt, "--out", given])
                rc, _ = run.finish()
                check(not opens.opened(), "%s %r: the board's terminal was opened" % (fmt, name))
                err = told(run.err)
                print("%s %r: exit %d, %r" % (fmt, name, rc, err))
                want = "ombrix-capture: %s: %s" % (given, says)
                check(rc == 1 and err == [want], "%s %r: exit %d, %r, not %r" % (fmt, name, rc, err, want))
                check(os.listdir(tmp) == [], "%s %r: made %r" % (fmt, name, os.listdir(tmp)))
                check(board.settings() == before, "%s %r: the board's settings were changed" % (fmt, name))
    finally:
        if opens:
            opens.close()
        board.stop()


def case_earlier_recording():
    # A run that ends before its first page leaves the recording of that name as it was; one that draws a
    # frame replaces it.
    with tempfile.TemporaryDirectory(prefix="capture-earlier-") as tmp:
        out = os.path.join(tmp, "run.tif")
        rc, _, err = capture(True, ["--seed", "11"], ["--frames", "5", "--format", "tiff16", "--out", windows_path(out)])
        check(rc == 0 and err == [] and len(tiff_strips(out)) == 5, "the first recording: exit %d, %r" % (rc, err))
        before = open(out, "rb").read()
        run = Run(True, ["--port", "9", "--format", "tiff16", "--out", windows_path(out)])
        rc, _ = run.finish()
        print("no COM9: exit %d, %r" % (rc, told(run.err)))
        check(rc == 1 and told(run.err) == ["Error Creating Com Port Interface.", "No such device: COM9"], "no COM9: exit %d, %r" % (rc, run.err))
        check(open(out, "rb").read() == before, "the earlier recording was changed")
        check(os.listdir(tmp) == ["run.tif"], "beside it: %r" % os.listdir(tmp))
        rc, _, err = capture(True, ["--seed", "12"], ["--frames", "2", "--format", "tiff16", "--out", windows_path(out)])
        print("a run that draws frames: exit %d, %r, %d pages" % (rc, err, len(tiff_strips(out))))
        check(rc == 0 and err == [] and len(tiff_strips(out)) == 2, "the new recording: exit %d, %r" % (rc, err))
        check(os.listdir(tmp) == ["run.tif"], "beside it: %r" % os.listdir(tmp))


def case_in_use():
    # A second run into the output a run writes is refused at once; the first keeps every frame.
    for fmt in ("tiff16", "png"):
        with tempfile.TemporaryDirectory(prefix="capture-in-use-") as tmp:
            out = os.path.join(tmp, "shared.tif" if fmt == "tiff16" else "shared")
            board = Board("--seed", "13")
            try:
                first = Run(True, ["--port", "1", "--format", fmt, "--out", windows_path(out)])
                check(first.wait_lines(2), "%s: the first run drew no frames: %r" % (fmt, first.err))
                second = Run(True, ["--port", "9", "--format", fmt, "--out", windows_path(out)])
                rc, _ = second.finish()
                want = "ombrix-capture: %s: in use by another run" % windows_path(out)
                print("%s, the second run: exit %d, %r" % (fmt, rc, told(second.err)))
                check(rc == 1 and told(second.err) == [want], "%s: exit %d, %r, not %r" % (fmt, rc, second.err, want))
                first.proc.send_signal(signal.SIGINT)
                rc, _ = first.finish()
            finally:
                board.stop()
            kept = len(tiff_strips(out)) if fmt == "tiff16" else len(os.listdir(out))
            print("%s, the first run: exit %d, %d lines, %d frames kept" % (fmt, rc, len(first.lines), kept))
            check(rc == 0 and told(first.err) == [], "%s, the first run: exit %d, %r" % (fmt, rc, first.err))
            check(kept == len(first.lines), "%s: %d frames kept of %d drawn" % (fmt, kept, len(first.lines)))


def case_full_disk():
    # A disk that fills: every format says the system's reason, and only whole frames stay. The disk is a
    # small tmpfs, which only root can mount.
    with tempfile.TemporaryDirectory(prefix="capture-full-") as tmp:
        disk = os.path.join(tmp, "disk")
        os.makedirs(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=96k", "tmpfs", disk], stderr=subprocess.DEVNULL).returncode:
            check(False, "full disk: cannot mount a small tmpfs here (this case needs root)")
            return
        try:
            reasons = {}
            for fmt in ("png", "pgm16", "tiff16"):
                out = os.path.join(disk, "run.tif" if fmt == "tiff16" else fmt)
                args = ["--frames", "100", "--format", fmt, "--out", windows_path(out)]
                rc, lines, err = capture(True, ["--seed", "14", "--unpaced"], args + (["--scale", "6"] if fmt == "png" else []))
                print("%s: exit %d after %d lines, %r" % (fmt, rc, len(lines), err))
                check(rc == 1 and len(err) == 1 and err[0].startswith("ombrix-capture: " + windows_path(out)),
                      "%s: exit %d, %r" % (fmt, rc, err))
                reasons[fmt] = err[0].rsplit(": ", 1)[-1] if err else ""
                if fmt == "png":
                    for name in os.listdir(out):
                        try:
                            check(read_png(os.path.join(out, name))[:2] == (480, 360), "%s is no whole picture" % name)
                        except Exception as e:
                            check(False, "%s is no whole picture: %s" % (name, e))
                elif fmt == "pgm16":
                    sizes = [os.path.getsize(os.path.join(out, n)) for n in os.listdir(out)]
                    check(all(n == 15 + 80 * 60 * 2 for n in sizes), "PGM files not whole: %r" % sizes)
                else:
                    check(all(len(s) == 80 * 60 * 2 for s in tiff_strips(out)), "a page is not whole")
                subprocess.run(["rm", "-rf", out])
            check(len(set(reasons.values())) == 1 and "Invalid argument" not in reasons["png"],
                  "the reasons differ: %r" % reasons)
        finally:
            subprocess.run(["umount", disk])


def case_long_paths():
    # Paths past the 260 characters of MAX_PATH are taken, for folders and recordings alike.
    with tempfile.TemporaryDirectory(prefix="capture-long-") as tmp:
        deep = os.path.join(tmp, *["folder-%02d-%s" % (i, "x" * 30) for i in range(8)])
        frames, recording = os.path.join(deep, "frames"), os.path.join(deep, "run.tif")
        print("paths of %d and %d characters" % (len(windows_path(frames)), len(windows_path(recording))))
        check(len(windows_path(deep)) > 260, "not long enough")
        rc, _, err = capture(True, [], ["--frames", "2", "--out", windows_path(frames)])
        check(rc == 0 and err == [], "frames: exit %d, %r" % (rc, err))
        check(os.path.isdir(frames) and sorted(os.listdir(frames)) == ["frame-00001.png", "frame-00002.png"],
              "frames: %r" % (os.listdir(frames) if os.path.isdir(frames) else None))
        rc, _, err = capture(True, [], ["--frames", "2", "--format", "tiff16", "--out", windows_path(recording)])
        check(rc == 0 and err == [], "recording: exit %d, %r" % (rc, err))
        check(os.path.exists(recording) and len(tiff_strips(recording)) == 2, "the recording does not hold 2 pages")
        # Relative (the working folder itself cannot be so long): made absolute first.
        relative = os.path.relpath(deep, tmp).replace("/", "\\")
        rc, _, err = capture(True, [], ["--frames", "2", "--format", "tiff16", "--out", relative + "\\again.tif"], cwd=tmp)
        again = os.path.join(deep, "again.tif")
        check(rc == 0 and err == [], "relative recording: exit %d, %r" % (rc, err))
        check(os.path.exists(again) and len(tiff_strips(again)) == 2, "the relative recording does not hold 2 pages")
        rc, _, err = capture(True, [], ["--frames", "1", "--out", relative + "\\more\\frames"], cwd=tmp)
        check(rc == 0 and err == [] and os.listdir(os.path.join(deep, "more", "frames")) == ["frame-00001.png"],
              "relative frames: exit %d, %r" % (rc, err))


set_com1()
# One server for every run, started here: a server started by a run would write its objects, when it
# ends, into the output it inherited, which is the run's stderr.
subprocess.run([os.path.join(wine_dir, "wineserver"), "-p"], env=env, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
# Likewise the prefix's services, which the first program started would start and which outlive it.
subprocess.run([wine_run, prefix, "reg", "query", r"HKLM\Software\Wine\Ports"], env=env, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
try:
    {"pixels": case_pixels, "faults": case_faults, "interrupt": case_interrupt, "refusals": case_refusals,
     "options": case_options, "recording": case_recording, "reader_gone": case_reader_gone,
     "names": case_names, "devices": case_devices, "earlier_recording": case_earlier_recording,
     "in_use": case_in_use, "full_disk": case_full_disk, "long_paths": case_long_paths,
     "port_texts": case_port_texts, "console_closed": case_console_closed}[case]()
finally:
    subprocess.run([os.path.join(wine_dir, "wineserver"), "-k"], env=env)
    subprocess.run([os.path.join(wine_dir, "wineserver"), "-w"], env=env)
if failures:
    print("%d failed" % len(failures))
    sys.exit(1)
print("all passed")
