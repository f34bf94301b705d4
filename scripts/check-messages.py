#!/usr/bin/env python3
"""Every message constant the sources name (MSG_NAME = 0x........) is an id of msg/kova.msgs, so that no
console line, CSMT entry or symptom record names an id whose text the catalogue does not hold."""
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
listing = subprocess.run(["git", "grep", "-n", "-E", r"\bMSG_[A-Z0-9_]+ *= *0x[0-9A-Fa-f]{8}", "--", "*.c", "*.cpp", "*.h"],
                         cwd=root, capture_output=True, text=True, check=True).stdout
missing = []
for line in listing.splitlines():
    for m in re.finditer(r"\b(MSG_[A-Z0-9_]+) *= *0x([0-9A-Fa-f]{8})", line):
        if int(m.group(2), 16) not in ids:
            missing.append("%s: %s is not in msg/kova.msgs" % (line.split(":", 2)[0] + ":" + line.split(":", 2)[1], m.group(1)))
for m in missing:
    print("messages: " + m)
print("messages: %d constants missing from the catalogue" % len(missing))
sys.exit(1 if missing else 0)
