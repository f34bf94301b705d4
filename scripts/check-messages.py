#!/usr/bin/env python3
"""Every message constant the sources name is an id of msg/kova.msgs, so that no console line, CSMT entry or
symptom record names an id whose text the catalogue does not hold.
Usage: check-messages.py [FILE...] (the tracked sources, or the files named). A message constant is one whose name holds
MSG as a word of it (MSG_X, COMTN_MSG_X, X_MSG) or whose type is SupER_MessageNumber. A constant that
names an id absent on purpose says "no row in the catalogue" on its line."""
import re
import subprocess
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
ids = set()
for line in (root / "msg" / "kova.msgs").read_text().splitlines():
    m = re.match(r"0x([0-9A-Fa-f]{8})\s", line)
    if m:
        ids.add(int(m.group(1), 16))
named = r"\b((?:[A-Z][A-Z0-9]*_)*MSG_[A-Z0-9_]+|[A-Z][A-Z0-9_]*_MSG) *= *(0x[0-9A-Fa-f]{8})"
typed = r"\bSupER_MessageNumber +([A-Za-z_][A-Za-z0-9_]*) *= *(0x[0-9A-Fa-f]{8})"
pattern = "(%s)|(%s)" % (named, typed)
candidate = r"(MSG|SupER_MessageNumber).*= *0x[0-9A-Fa-f]{8}"
if len(sys.argv) > 1:
    # The files named instead of the tree: how the check's own test plants a constant.
    listing = "".join("%s:%d:%s\n" % (f, n, text) for f in sys.argv[1:]
                      for n, text in enumerate(Path(f).read_text().splitlines(), 1) if re.search(candidate, text))
else:
    listing = subprocess.run(["git", "grep", "-n", "-E", candidate, "--", "*.c", "*.cpp", "*.h"],
                             cwd=root, capture_output=True, text=True, check=True).stdout
missing = []
count = 0
for line in listing.splitlines():
    place = ":".join(line.split(":", 2)[:2])
    if "no row in the catalogue" in line:
        continue
    for m in re.finditer(pattern, line):
        name, value = (m.group(2), m.group(3)) if m.group(2) else (m.group(5), m.group(6))
        count += 1
        if int(value, 16) not in ids:
            missing.append("%s: %s is not in msg/kova.msgs" % (place, name))
for m in missing:
    print("messages: " + m)
print("messages: %d constants, %d missing from the catalogue" % (count, len(missing)))
sys.exit(1 if missing else 0)
