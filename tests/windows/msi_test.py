#!/usr/bin/env python3
# The installer under Wine, as a Windows user meets it: msiexec /i ... /qn puts the programs in Program Files,
# a Start menu entry and an installed-programs entry (version, publisher, size) in place, the installed
# Ombrix.exe previews the simulated board (the Linux build's e2e_test, its case run as e2e_preview), and
# msiexec /x ... /qn leaves the prefix's Program Files, Start menus and list of installed programs as they were
# before.
#   msi_test.py WINE-RUN PREFIX MSI VERSION BITS E2E-TEST [upgrade NEXT.MSI NEXT-VERSION]
# upgrade: the installer of the next version installed over this one leaves one entry, of the next version.
import os
import re
import subprocess
import sys
import tempfile

from testkit import check, failures

wine_run, prefix, msi, version, bits, e2e_test, *upgrade = sys.argv[1:]
prefix = os.path.realpath(prefix)
env = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="winemenubuilder.exe=d")  # no menus of the desktop's
UNINSTALL = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
drive_c = os.path.join(prefix, "drive_c")


def wine(*args, timeout=300):
    # Into a file, not a pipe: the prefix's server and services, started by the first program, keep its
    # output open as long as they run, so a pipe would end only with them.
    with tempfile.TemporaryFile() as out:
        r = subprocess.run([wine_run, prefix, *args], env=env, stdout=out, stderr=subprocess.DEVNULL, timeout=timeout)
        out.seek(0)
        r.stdout = out.read().decode(errors="replace")
    return r


def windows_path(path):
    return "Z:" + os.path.realpath(path).replace("/", "\\")


def entries():
    """The installed programs list: {key: {value: data}}."""
    out = wine("reg", "query", UNINSTALL, "/s").stdout
    found, key = {}, None
    for line in out.splitlines():
        if line.startswith("HKEY_"):
            key = line.strip()
            found[key] = {}
        elif key and line.strip():
            m = re.match(r"\s+(\S+)\s+(REG_\w+)\s*(.*)$", line)
            if m:
                found[key][m.group(1)] = m.group(3)
    return found


def listing():
    """What an installer could leave: the files and folders of Program Files and the Start menus, and the
    installed programs list."""
    programs = entries()  # first: it makes the prefix when there is none yet
    seen = []
    for top in ("Program Files", "Program Files (x86)", "ProgramData/Microsoft/Windows/Start Menu", "users"):
        for root, dirs, files in os.walk(os.path.join(drive_c, top)):
            rel = os.path.relpath(root, drive_c)
            if top == "users" and "Start Menu" not in rel:
                continue
            seen += [os.path.join(rel, n) for n in dirs + files]
    return sorted(seen), programs


def ombrix_entries():
    return {k: v for k, v in entries().items() if v.get("DisplayName") == "Ombrix"}


def install(path):
    r = wine("msiexec", "/i", windows_path(path), "/qn")
    return check(r.returncode == 0, f"msiexec /i {os.path.basename(path)} /qn (status {r.returncode})")


def installed(want_version):
    # The 64-bit installer's Program Files on a 64-bit Windows, the 32-bit one's on a 32-bit Windows.
    folder = os.path.join(drive_c, "Program Files", "Ombrix")
    files = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    check(files == ["Ombrix.exe", "README-windows.txt", "ombrix-capture.exe"],
          f"Program Files\\Ombrix holds the programs and the text ({files})")
    links = [p for p in listing()[0] if p.endswith("Programs/Ombrix.lnk")]
    check(len(links) == 1, f"one Start menu entry Ombrix ({links})")
    if links:
        with open(os.path.join(drive_c, links[0]), "rb") as f:
            link = f.read()
        # A link holds its target and icon paths in ANSI or UTF-16.
        named = lambda text: text.encode() in link or text.encode("utf-16-le") in link
        check(named("Ombrix\\Ombrix.exe") and named("ombrix.ico"), "the entry starts Ombrix.exe with the program's icon")
    mine = ombrix_entries()
    check(len(mine) == 1, f"one entry Ombrix in the installed programs ({list(mine)})")
    for values in mine.values():
        check(values.get("DisplayVersion") == want_version, f"its version is {want_version} ({values.get('DisplayVersion')})")
        check(values.get("Publisher") == "Ombrix developers", f"its publisher ({values.get('Publisher')})")
        programs = sum(os.path.getsize(os.path.join(folder, n)) for n in files)
        # Windows works the size out itself (EstimatedSize); Wine shows the installer's own (ARPSIZE, as Size).
        sizes = [int(values.get("EstimatedSize", "0x0"), 16), int(values.get("Size", "0") or 0)]
        check(max(sizes) * 1024 >= programs > 0, f"its size {max(sizes)} KB covers the programs' {programs} bytes")
    return folder


before = listing()
if install(msi):
    folder = installed(version)
    if not upgrade:
        preview = dict(os.environ, OMBRIX_E2E_WINE_RUN=wine_run, OMBRIX_E2E_WINE_PREFIX=prefix,
                       OMBRIX_E2E_EXE=os.path.join(folder, "Ombrix.exe"))
        r = subprocess.run([e2e_test, "--gtest_filter=Desktops/EndToEnd.APersonOpensThePortStartsAndStopsThePreview/Wine"],
                           env=preview, timeout=170)
        check(r.returncode == 0, "the installed Ombrix.exe previews the board (e2e_test, as e2e_preview)")
        last = msi
    else:
        next_msi, next_version = upgrade[1], upgrade[2]
        if install(next_msi):
            installed(next_version)
        last = next_msi
    r = wine("msiexec", "/x", windows_path(last), "/qn")
    check(r.returncode == 0, f"msiexec /x {os.path.basename(last)} /qn (status {r.returncode})")
    after = listing()
    check(after[0] == before[0], "no file or folder left behind: " + repr(sorted(set(after[0]) ^ set(before[0]))))
    check(after[1] == before[1], "the installed programs list as before: " +
          repr(sorted(set(after[1]) ^ set(before[1]))))

print("msi: " + ("all checks held" if not failures else f"{len(failures)} checks failed"), flush=True)
sys.exit(1 if failures else 0)
