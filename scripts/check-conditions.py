#!/usr/bin/env python3
"""Every condition number (EIBRESP) of the region's sources comes from the command interface's table
(pin/ca/pinca_tables.txt, generated into KOVA_RESP_* of kova_api_codes.h): a source of the region that defines
a constant of its own for one, sets or tests EIBRESP against a number, or raises a condition by number fails.
A value the table does not name says "not a condition of the table" on its line.
Usage: check-conditions.py [FILE...] (the tracked sources of the region, or the files named)."""
import re
import sys
from pathlib import Path
import sourcefiles

root = Path(__file__).resolve().parent.parent
RULES = (
    (re.compile(r"\b(?:[A-Z][A-Z0-9]*_)*RESP_[A-Z0-9]+ *= *[0-9]+u?\b"), "defines a condition number of its own"),
    (re.compile(r"(?:->|\.)EIBRESP *(?:=|==|!=) *[1-9][0-9]*u?\b"), "sets or tests EIBRESP against a number"),
    (re.compile(r"\bTasTA_RaiseCondition\( *[1-9][0-9]*u?\b"), "raises a condition by its number"),
)


def sources():
    return [p for p in sourcefiles.tracked(root, (".c", ".cpp", ".h"))
            if "/test/" not in p and not p.startswith(("test/", "bench/", "samples/", "platform/"))]


files = sys.argv[1:] or sources()
faults = []
for f in files:
    path = Path(f) if sys.argv[1:] else root / f
    for n, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        if "not a condition of the table" in line:
            continue
        for pattern, what in RULES:
            if pattern.search(line):
                faults.append("%s:%d: %s (use KOVA_RESP_*)" % (f, n, what))
for fault in faults:
    print("conditions: " + fault)
print("conditions: %d files, %d literal condition numbers" % (len(files), len(faults)))
sys.exit(1 if faults else 0)
