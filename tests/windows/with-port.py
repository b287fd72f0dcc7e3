#!/usr/bin/env python3
# Runs a Windows test program under Wine with COM9 on a pseudo-terminal whose far end answers every
# byte it receives, of value k, with k bytes 0x55 about 100 ms later:
#   with-port.py WINE-RUN PREFIX PROGRAM.exe [ARGS...]
# The prefix is one of its own: setting the port means restarting that prefix's Wine server.
import os
import pty
import select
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

done = threading.Event()


def answer():
    while not done.is_set():
        ready, _, _ = select.select([master], [], [], 0.1)
        if not ready:
            continue
        try:
            asked = os.read(master, 256)
        except OSError:
            return
        for k in asked:
            time.sleep(0.1)
            os.write(master, b"\x55" * k)


threading.Thread(target=answer, daemon=True).start()
env["OMBRIX_TEST_PORT"] = r"\\.\COM9"
result = subprocess.run([wine_run, prefix, program, *args], env=env)
done.set()
sys.exit(result.returncode)
