#!/usr/bin/env python3
# Runs a Windows test program under Wine with COM9 on a pseudo-terminal whose far end answers
#   0xED (a frame request) with '$' and frame number n (0, 1, ...): 9840 bytes, word i = (i * 31 + n * 977)
#        mod 16384, low byte first, paced as the link carries them (23040 bytes a second, 16 at a time);
#   0xF1, 0xF2, 0xF3 make the next request fail: a short line (5000 bytes of the frame, then silence),
#        no answer at all, or 5000 bytes and then a hang-up (the far end closed, as unplugging would);
#   any other byte k with k bytes 0x55 about 100 ms later.
# While a test holds a connection to the local socket named by OMBRIX_TEST_FAR_END, that test is the far
# end instead: what COM9 writes goes to the socket and what the socket brings goes to COM9, unchanged; the
# socket first gets 0x06 once nothing of the serving before it is left. When it closes, the serving goes on.
#   with-port.py WINE-RUN PREFIX PROGRAM.exe [ARGS...]
# The prefix is one of its own: setting the port means restarting that prefix's Wine server.
import os
import pty
import select
import socket
import subprocess
import sys
import threading
import time
import tty

wine_run, prefix, program, *args = sys.argv[1:]
prefix = os.path.realpath(prefix)
wine_dir = os.environ.get("OMBRIX_WINE_DIR", "/usr/lib/wine")
env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")

master, slave = pty.openpty()
# A terminal never made raw keeps IXON, which Wine reports as fOutX.
tty.setraw(slave)
tty.setraw(master)
device = os.ttyname(slave)

subprocess.run([wine_run, prefix, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM9", "/t", "REG_SZ",
                "/d", device, "/f"], env=env, check=True, stdout=subprocess.DEVNULL)
subprocess.run([os.path.join(wine_dir, "wineserver"), "-k"], env=env)
subprocess.run([os.path.join(wine_dir, "wineserver"), "-w"], env=env)
# The server started anew dumps its objects to the output it inherited when it ends: not into the test's.
# It stays a minute past its last program, so it cannot end (idle) before the program, slow to start on
# busy cores, has connected.
subprocess.run([os.path.join(wine_dir, "wineserver"), "-p60"], env=env, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)
# Likewise the prefix's services, which the first program would start and which live as long as the server:
# given the test's output, they would hold ctest waiting for them for that minute.
subprocess.run([wine_run, prefix, "reg", "query", r"HKLM\Software\Wine\Ports"], env=env, stdout=subprocess.DEVNULL,
               stderr=subprocess.DEVNULL)

done = threading.Event()
BYTES_PER_SECOND = 230400 // 10
FRAME_WORDS = 60 * 82


def frame(n):
    out = bytearray(b"$")
    for i in range(FRAME_WORDS):
        w = (i * 31 + n * 977) % 16384
        out += bytes((w & 0xFF, w >> 8))
    return bytes(out)


def paced(data):
    start = time.monotonic()
    for at in range(0, len(data), 16):
        due = start + at / BYTES_PER_SECOND
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        os.write(master, data[at:at + 16])


SHORT_LINE, SILENT, HANG_UP = 0xF1, 0xF2, 0xF3
CUT = 5000


def drain():
    while select.select([master], [], [], 0)[0]:
        os.read(master, 4096)


def write_all(data):
    while data:
        data = data[os.write(master, data):]


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)


def answer():
    frames = 0
    fault = None
    relay = None
    while not done.is_set():
        watched = [master, listener if relay is None else relay]
        ready, _, _ = select.select(watched, [], [], 0.1)
        if listener in ready:
            relay, _ = listener.accept()
            relay.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            drain()
            relay.sendall(b"\x06")
            continue
        if relay is not None and relay in ready:
            try:
                data = relay.recv(65536)
            except OSError:
                data = b""
            if data:
                write_all(data)
            else:
                relay.close()
                relay = None
                drain()
            continue
        if not ready:
            continue
        try:
            asked = os.read(master, 256 if relay is None else 65536)
        except OSError:
            return
        if relay is not None:
            try:
                relay.sendall(asked)
            except OSError:
                pass  # the test has let go; the closed socket says so next
            continue
        for k in asked:
            if k in (SHORT_LINE, SILENT, HANG_UP):
                fault = k
            elif k == 0xED:
                if fault is None:
                    paced(frame(frames))
                    frames += 1
                elif fault != SILENT:
                    paced(frame(frames)[:CUT])
                    if fault == HANG_UP:
                        os.close(master)
                        os.close(slave)
                        return
                fault = None
            else:
                time.sleep(0.1)
                os.write(master, b"\x55" * k)


threading.Thread(target=answer, daemon=True).start()
env["OMBRIX_TEST_PORT"] = r"\\.\COM9"
env["OMBRIX_TEST_FAR_END"] = str(listener.getsockname()[1])
env["OMBRIX_TEST_DEVICE"] = device  # the terminal behind it, by its own name
result = subprocess.run([wine_run, prefix, program, *args], env=env)
done.set()
sys.exit(result.returncode)
