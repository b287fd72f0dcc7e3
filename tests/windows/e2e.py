#!/usr/bin/python3
# Ombrix.exe end to end under Wine: a private X server and prefix, the Linux board as COM1, clicked with xdotool.
#   e2e.py PREFIX OMBRIX.EXE LINUX-BIN CASE
#   CASE: preview, end_session (the session ends during a preview), or a fault row: short_line,
#         silent_before_start, silent_mid_line, hang_up_mid_frame
# LINUX-BIN holds the Linux build's ombrix-board (the COM port) and ombrix-capture (which renders the frames
# the screen must show, with the same camera code, on Linux). Exit status 0 when every check held.
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

import numpy
from PIL import Image

from testkit import check, failures, start_xvfb

prefix, app, linux_bin, case = sys.argv[1:]
prefix = os.path.realpath(prefix)
source = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
wine_dir = os.environ.get("OMBRIX_WINE_DIR", "/usr/lib/wine")
# The build's architecture, as for cmake/wine-run.sh: a 32-bit build runs on a 32-bit prefix.
wine_arch = os.environ.get("WINEARCH", "win64")
wine = os.path.join(wine_dir, "wine" if wine_arch == "win32" else "wine64")
SEED = "5"
SCREEN_W, SCREEN_H = 1280, 1024
PREVIEW_W, PREVIEW_H = 480, 360
FAILURE = "Data Acquisition Failure."
STOPPED = "Frame Preview Stopped."
# The board's frame time at 230400 baud (9841 bytes at 23040 a second), and the Linux fault rows' bound
# from the fault to its box; a fault comes at most one frame after the sound frame is on the screen.
FRAME_S = 9841 / 23040
FAULT_WITHIN_S = 1.5 + FRAME_S
# Stop Preview ends the run after the frame in flight: one frame's time, the box, and Wine's slack.
STOP_WITHIN_S = 5
# The viewer's processor time while it waits for a board gone wrong, as a share of the wait (as on Linux).
MOST_CPU_SHARE = 0.20

FAULTS = {
    "short_line": ["--fault", "short-line", "--after", "1"],
    "silent_before_start": ["--fault", "silent-after", "--after", "1"],
    "silent_mid_line": ["--fault", "silent-mid-line", "--after", "1"],
    "hang_up_mid_frame": ["--fault", "hang-up", "--after", "1"],
}
if case not in ("preview", "end_session") and case not in FAULTS:
    sys.exit(f"e2e: unknown case {case}")

work = tempfile.mkdtemp(prefix="ombrix-e2e-")


def within(seconds, condition, gap=0.05):
    """condition()'s first true value within the time, else None."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        # Each look is a screenshot or a window query: a gap keeps them off the X server they watch.
        time.sleep(gap)


children = []


def start(argv, **kw):
    p = subprocess.Popen(argv, **kw)
    children.append(p)
    return p


def end_all():
    # The prefix's own server and services go too, so nothing of the test outlives it.
    subprocess.run([os.path.join(wine_dir, "wineserver"), "-k"], env=dict(os.environ, WINEPREFIX=prefix),
                   stderr=subprocess.DEVNULL)
    for p in reversed(children):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


# ---- what the screen must show: the board's frames as the Linux build renders them ----
def expected_frames(work, count):
    """Every frame's 480 x 360 picture, as bytes, from the Linux ombrix-capture at --scale 6 on an unpaced
    board of the same seed."""
    devices = os.path.join(work, "expected")
    out = os.path.join(devices, "out")
    os.makedirs(out)
    board = start([os.path.join(linux_bin, "ombrix-board"), "--unpaced", "--seed", SEED, "--link",
                   os.path.join(devices, "com1")], stdout=subprocess.DEVNULL)
    if not within(5, lambda: os.path.islink(os.path.join(devices, "com1"))):
        sys.exit("e2e: the Linux board did not start")
    subprocess.run([os.path.join(linux_bin, "ombrix-capture"), "--port", "1", "--frames", str(count), "--out",
                    out, "--scale", "6"], env=dict(os.environ, OMBRIX_DOSDEVICES=devices), check=True,
                   stdout=subprocess.DEVNULL, timeout=120)
    board.terminate()
    board.wait()
    frames = []
    for i in range(count):
        with Image.open(os.path.join(out, f"frame-{i + 1:05d}.png")) as im:
            frames.append(numpy.asarray(im.convert("RGB")).tobytes())
    return frames


def screenshot():
    shot = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], stdout=subprocess.PIPE,
                          check=True).stdout
    return numpy.frombuffer(shot, dtype=numpy.uint8).reshape(SCREEN_H, SCREEN_W, 3)


def find_picture(shot, picture, area=None):
    """Where the picture (H x W x 3) is on the screen, exactly: (x, y) of its top left, or None. Only the
    rows of area (x, y, width, height) are searched when it is given."""
    h, w, _ = picture.shape
    first = picture[0].tobytes()
    x0, y0, aw, ah = area or (0, 0, SCREEN_W, SCREEN_H)
    for y in range(max(0, y0), min(SCREEN_H, y0 + ah) - h + 1):
        row = shot[y].tobytes()
        at = row.find(first)
        while at >= 0:
            if at % 3 == 0:
                x = at // 3
                if x + w <= SCREEN_W and numpy.array_equal(shot[y:y + h, x:x + w], picture):
                    return x, y
            at = row.find(first, at + 1)
    return None


def bitmap(name):
    with Image.open(os.path.join(source, "res", name)) as im:
        return numpy.asarray(im.convert("RGB"))


# ---- the Linux board behind COM1 of the prefix -----------------------------------
def start_board(extra):
    board = start([os.path.join(linux_bin, "ombrix-board"), "--seed", SEED, *extra], stdout=subprocess.PIPE)
    if not select.select([board.stdout], [], [], 10)[0]:
        sys.exit("e2e: the board printed no terminal")
    return board, board.stdout.readline().decode().strip()


def make_com1(device, env):
    subprocess.run([os.path.join(os.path.dirname(__file__), "e2e-com1.sh"), prefix, device], env=env, check=True)


def settings_no_viewer_chooses(fd):
    """Raw (a terminal with IXON reaches Windows as fOutX), but 9600 baud, 7 bits, even parity, two stop bits:
    "put back as before" is then told from "left as the viewer set it"."""
    tty.setraw(fd)
    t = termios.tcgetattr(fd)
    t[2] = (t[2] & ~(termios.CSIZE | termios.PARODD)) | termios.CS7 | termios.PARENB | termios.CSTOPB
    t[4] = t[5] = termios.B9600
    termios.tcsetattr(fd, termios.TCSANOW, t)
    return termios.tcgetattr(fd)


# What a DCB carries, so what SetCommState can put back: the speeds, the character size, parity, stop bits,
# the flow control and its characters. Wine's own SetCommState also sets IGNBRK, CLOCAL, NOFLSH and VMIN,
# which no DCB holds, so no Windows program can take them back.
DCB_CFLAG = termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS
DCB_IFLAG = termios.IXON | termios.IXOFF | termios.IXANY


def differences(a, b):
    """The differences between two settings in what a DCB carries; then the others."""
    fields = [("iflag", a[0] & DCB_IFLAG, b[0] & DCB_IFLAG), ("cflag", a[2] & DCB_CFLAG, b[2] & DCB_CFLAG),
              ("ispeed", a[4], b[4]), ("ospeed", a[5], b[5]),
              ("VSTART", a[6][termios.VSTART], b[6][termios.VSTART]),
              ("VSTOP", a[6][termios.VSTOP], b[6][termios.VSTOP])]
    carried = [f"{n} {x!r} vs {y!r}" for n, x, y in fields if x != y]
    others = [f"{n} {x:#o} vs {y:#o}" for n, x, y in zip(["iflag", "oflag", "cflag", "lflag"], a, b) if x != y]
    others += [f"cc[{i}] {x!r} vs {y!r}" for i, (x, y) in enumerate(zip(a[6], b[6])) if x != y]
    return carried, others


# ---- Ombrix.exe ------------------------------------------------------------------
class App:
    def __init__(self, env):
        # +msgbox: Wine traces each box's text as it makes it, which is how the test reads what it said.
        env = dict(env, WINEDEBUG="-all,+msgbox")
        self.process = start([wine, app], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        self.boxes = []  # (text, monotonic time)
        self.lock = threading.Lock()
        threading.Thread(target=self._read_trace, daemon=True).start()

    def _read_trace(self):
        for line in self.process.stderr:
            m = re.search(rb'MSGBOX_OnInit L"(.*)"', line)
            if m:
                with self.lock:
                    self.boxes.append((m.group(1).decode(errors="replace"), time.monotonic()))

    def box_texts(self):
        with self.lock:
            return [t for t, _ in self.boxes]

    def box_time(self, i):
        with self.lock:
            return self.boxes[i][1]

    def cpu_seconds(self):
        """The processor time of every thread of the Wine process so far (scheduler nanoseconds)."""
        total = 0
        tasks = f"/proc/{self.process.pid}/task"
        for t in os.listdir(tasks):
            try:
                with open(f"{tasks}/{t}/schedstat") as f:
                    total += int(f.read().split()[0]) * 1e-9
            except OSError:
                pass
        return total


def windows():
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Ombrix$"], stdout=subprocess.PIPE,
                       stderr=subprocess.DEVNULL, text=True)
    return r.stdout.split()


def geometry(window):
    r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], stdout=subprocess.PIPE, text=True,
                       check=True)
    g = dict(line.split("=", 1) for line in r.stdout.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


class Dialog:
    """The main dialog on the screen: the centres of its controls from the template's dialog units."""
    def __init__(self, window):
        self.window = window
        self.x, self.y, self.width, self.height = geometry(window)

    def area(self):
        return self.x, self.y, self.width, self.height

    def centre(self, x, y, cx, cy):
        # The window is the dialog's 585 x 364 units with no frame drawn around them (no window manager).
        return (self.x + (2 * x + cx) * self.width // 1170, self.y + (2 * y + cy) * self.height // 728)

    def click(self, x, y, cx, cy):
        px, py = self.centre(x, y, cx, cy)
        subprocess.run(["xdotool", "mousemove", "--sync", str(px), str(py), "click", "1"], check=True)


OPEN_PORT = (41, 41, 72, 30)
CLOSE_PORT = (42, 74, 70, 32)
START_PREVIEW = (41, 137, 69, 33)
STOP_PREVIEW = (42, 176, 69, 31)
OK = (209, 343, 50, 14)


def main():
    _, display = start_xvfb("e2e", f"{SCREEN_W}x{SCREEN_H}", start)
    env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, WINEARCH=wine_arch, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    os.environ["DISPLAY"] = display

    frames = expected_frames(work, 200 if case == "preview" else 4)
    index_of = {f: i for i, f in enumerate(frames)}
    firsts = [numpy.frombuffer(f, dtype=numpy.uint8).reshape(PREVIEW_H, PREVIEW_W, 3) for f in frames[:40]]
    port_open, port_closed = bitmap("port_open.bmp"), bitmap("port_closed.bmp")

    board, device = start_board(FAULTS.get(case, []))
    far = os.open(device, os.O_RDWR | os.O_NOCTTY)
    before = settings_no_viewer_chooses(far)
    make_com1(device, env)

    ombrix = App(env)
    found = within(30, lambda: windows() if len(windows()) == 1 else None, 0.2)
    if not check(found is not None, "the dialog is on the screen"):
        return
    dlg = Dialog(found[0])
    print(f"dialog at {dlg.x},{dlg.y}, {dlg.width} x {dlg.height}", flush=True)
    # Mapped is not yet painted: the dialog's first paint comes a moment later.
    check(within(10, lambda: find_picture(screenshot(), port_closed, dlg.area())) is not None,
          "the port shows closed")

    dlg.click(*OPEN_PORT)
    check(within(10, lambda: find_picture(screenshot(), port_open, dlg.area())) is not None,
          "Open COM Port: the port shows open")
    dlg.click(*START_PREVIEW)

    # The preview's place: where one of the board's first frames is, exactly.
    place = None

    def locate():
        nonlocal place
        shot = screenshot()
        for k, picture in enumerate(firsts):
            at = find_picture(shot, picture, dlg.area())
            if at:
                place = at
                return k + 1
        return None

    first = within(20, locate)
    if not check(first is not None, "a frame of the board's on the screen, pixel for pixel"):
        return
    first -= 1
    seen_at = time.monotonic()
    px, py = place
    print(f"frame {first} shown at {px},{py}", flush=True)

    def on_screen():
        region = screenshot()[py:py + PREVIEW_H, px:px + PREVIEW_W]
        return index_of.get(region.tobytes(), -1)

    during = termios.tcgetattr(far)
    check(during[4] == termios.B230400 and during[5] == termios.B230400 and
          during[2] & termios.CSIZE == termios.CS8 and not during[2] & termios.PARENB,
          "the port runs at 230400 baud, 8 bits, no parity while previewing")

    if case == "end_session":
        # A logoff or shutdown: Wine's wineboot asks every window (WM_QUERYENDSESSION), then tells it
        # (WM_ENDSESSION), as Windows does before it ends the programs. The window closes the port there.
        told = subprocess.run([wine, "wineboot", "--end-session"], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        check(told.returncode == 0, f"wineboot --end-session ran (status {told.returncode})")
        try:
            status = ombrix.process.wait(10)
        except subprocess.TimeoutExpired:
            status = None
        check(status == 0, f"the end of the session ends Ombrix.exe with status 0 (status {status})")
        carried, others = differences(before, termios.tcgetattr(far))
        check(not carried, "the terminal's settings are as they were before the open, in all a DCB holds" +
              (f": {carried}" if carried else ""))
        check(ombrix.box_texts() == [], f"no box on the way out ({ombrix.box_texts()})")
        os.close(far)
        board.terminate()
        return

    if case == "preview":
        later = within(15, lambda: (lambda k: k if k > first else None)(on_screen()))
        check(later is not None, f"the picture moves on from frame {first} (to {later})")
        dlg.click(*STOP_PREVIEW)
        clicked = time.monotonic()
        check(within(STOP_WITHIN_S, lambda: len(windows()) == 2),
              f"Stop Preview: a message box within {STOP_WITHIN_S} s (after {time.monotonic() - clicked:.1f} s)")
        check(within(20, lambda: ombrix.box_texts()) == [STOPPED], f"the box says '{STOPPED}'")
        ending = STOPPED
    else:
        cpu0 = ombrix.cpu_seconds()
        t0 = time.monotonic()
        texts = within(FAULT_WITHIN_S + 10, ombrix.box_texts)
        check(texts == [FAILURE], f"the box says '{FAILURE}' (it said {texts})")
        if texts:
            ended = ombrix.box_time(0)
            check(ended - seen_at <= FAULT_WITHIN_S,
                  f"the box within {FAULT_WITHIN_S:.2f} s of the sound frame on the screen ({ended - seen_at:.2f} s)")
            # The wait ran from the sound frame to the box; a viewer left spinning after it shows as well.
            within(max(0.0, ended + 1 - time.monotonic()), lambda: False)
            share = (ombrix.cpu_seconds() - cpu0) / (time.monotonic() - t0)
            check(share <= MOST_CPU_SHARE,
                  f"the window's processor share over the wait {share:.3f} <= {MOST_CPU_SHARE}")
        check(within(10, lambda: len(windows()) == 2), "the box is on the screen")
        ending = FAILURE

    boxes = windows()
    box = [w for w in boxes if w != dlg.window]
    if box:
        subprocess.run(["xdotool", "windowfocus", "--sync", box[0]], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
    check(within(10, lambda: windows() == [dlg.window]), f"OK on the box ('{ending}') closes it")
    if case == "preview":
        last = within(10, lambda: (lambda k: k if k >= (later or first) else None)(on_screen()))
        check(last is not None, f"the last picture stays on the screen after the box (frame {last})")
    else:
        dlg.click(*CLOSE_PORT)
        check(within(5, lambda: find_picture(screenshot(), port_closed, dlg.area())) is not None,
              "Close COM Port right after the ending: the port shows closed")

    dlg.click(*OK)
    try:
        status = ombrix.process.wait(10)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 0, f"OK ends Ombrix.exe with status 0 (status {status})")
    if case != "hang_up_mid_frame":
        carried, others = differences(before, termios.tcgetattr(far))
        check(not carried, "the terminal's settings are as they were before the open, in all a DCB holds" +
              (f": {carried}" if carried else ""))
        print("the terminal's other settings, as Wine left them: " + (", ".join(others) or "as before"), flush=True)
    os.close(far)
    board.terminate()


try:
    main()
finally:
    end_all()
    shutil.rmtree(work, ignore_errors=True)
print("e2e: " + ("all checks held" if not failures else f"{len(failures)} checks failed"), flush=True)
sys.exit(1 if failures else 0)
