#!/usr/bin/env python3
# The Windows zip: one folder of the zip's name holding the programs, the text on their use and the licence,
# both texts with Windows' line ends; the programs are of the architecture the name says (win64: x64, win32:
# x86), need no DLL of the compiler's and run from where they are unpacked.
#   zip_test.py ZIP VERSION OBJDUMP WINE-RUN PREFIX PROGRAM.exe...
import os
import re
import subprocess
import sys
import tempfile
import zipfile

zip_path, version, objdump, wine_run, prefix, *programs = sys.argv[1:]
name = os.path.basename(zip_path)[:-len(".zip")]
bits = {"Ombrix-%s-win64" % version: 64, "Ombrix-%s-win32" % version: 32}.get(name)
folder = name + "/"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


check(bits is not None, "the zip's name %s is Ombrix-%s-win64 or -win32" % (name, version))
with zipfile.ZipFile(zip_path) as z:
    names = sorted(n for n in z.namelist() if not n.endswith("/"))
    want = sorted([folder + "README-windows.txt", folder + "LICENSE.txt"] + [folder + p for p in programs])
    check(names == want, "the zip holds %r, not %r" % (names, want))
    text = z.read(folder + "README-windows.txt").decode("ascii")
    check(("Ombrix %s for Windows (%s-bit)" % (version, bits)) in text, "the text does not name the version and bits")
    check("MIT" in text and "LICENSE.txt" in text, "the text does not name the licence")
    licence = z.read(folder + "LICENSE.txt").decode("ascii") if folder + "LICENSE.txt" in names else ""
    check(licence.startswith("MIT License\r\n") and "Copyright (c) 2026 The Ombrix developers\r\n" in licence
          and "Permission is hereby granted, free of charge" in licence, "LICENSE.txt is not the MIT licence")
    for member, body in (("README-windows.txt", text), ("LICENSE.txt", licence)):
        check("\r\n" in body and "\n" not in body.replace("\r\n", ""), "%s's lines do not end as Windows' do" % member)
    with tempfile.TemporaryDirectory(prefix="zip-test-") as tmp:
        z.extractall(tmp)
        for program in programs:
            exe = os.path.join(tmp, folder, program)
            dump = subprocess.run([objdump, "-f", "-p", exe], capture_output=True, text=True, check=True).stdout
            form = re.search(r"file format (\S+)", dump)
            want = "pei-i386" if bits == 32 else "pei-x86-64"
            check(form and form.group(1) == want, "%s is %s, not %s" % (program, form and form.group(1), want))
            dlls = re.findall(r"DLL Name: (\S+)", dump)
            # The compiler's runtimes (libstdc++-6, libgcc_s_seh-1, libwinpthread-1) are linked in.
            check(dlls and not any(d.lower().startswith("lib") for d in dlls), "%s imports %r" % (program, dlls))
            print("%s imports %s" % (program, " ".join(dlls)))
        capture = os.path.join(tmp, folder, "ombrix-capture.exe")
        run = subprocess.run([wine_run, prefix, capture, "--version"], capture_output=True, text=True, timeout=120)
        check(run.returncode == 0 and run.stdout.strip() == "ombrix-capture " + version,
              "the unpacked ombrix-capture.exe --version: exit %d, %r %r" % (run.returncode, run.stdout, run.stderr))

if failures:
    sys.exit(1)
print("all passed")
