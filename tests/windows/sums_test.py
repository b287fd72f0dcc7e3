#!/usr/bin/env python3
# What ships from build-windows/ (scripts/build-windows): both zips and both installers, each with its SHA-256
# in SHA256SUMS, in sha256sum's format, so `sha256sum -c SHA256SUMS` (or certutil / Get-FileHash) checks them.
#   sums_test.py DIR VERSION
import hashlib
import os
import re
import sys

from testkit import check, failures

folder, version = sys.argv[1:]
want = sorted(f"Ombrix-{version}-win{bits}.{kind}" for bits in (64, 32) for kind in ("zip", "msi"))


path = os.path.join(folder, "SHA256SUMS")
if not check(os.path.exists(path), f"{path} is there (scripts/build-windows makes it)"):
    sys.exit(1)
with open(path, encoding="ascii") as f:
    lines = f.read().splitlines()
sums = {}
for line in lines:
    m = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line)
    check(m is not None, f"the line {line!r} is a hash, two spaces and a name")
    if m:
        sums[m.group(2)] = m.group(1)
check(sorted(sums) == want, f"it lists {sorted(sums)}, which should be {want}")
for name in want:
    file = os.path.join(folder, name)
    if check(os.path.exists(file), f"{name} is beside it") and name in sums:
        with open(file, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        check(sums[name] == digest, f"{name}'s SHA-256 is its line's")
sys.exit(1 if failures else 0)
