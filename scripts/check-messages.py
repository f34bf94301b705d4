#!/usr/bin/env python3
"""Every message the sources name is an id of msg/kova.msgs, named through the generated constants of
msg/msgids.h (kova::msg::QMV...), so that no console line, CSMT entry or symptom record names an id whose text
the catalogue does not hold and no list of ids drifts from the table.
Usage: check-messages.py [FILE...] (the tracked sources, or the files named). It fails on a kova::msg name the
table does not make, on a message constant with a literal number (one whose name holds MSG as a word of it,
MSG_X, COMTN_MSG_X, X_MSG, or whose type is SupER_MessageNumber), on a literal number logged by SupER_Log
on a catalogue id given literally as a branch of a conditional (a logged id chosen by a test) and on one given
literally to a halt or fatal-error call (SupER_FatalWithMessage, a module's ..._HALT_... or ..._FATAL macro).
A constant that names an id absent on purpose says "no row in the catalogue" on its line."""
import re
import sys
from pathlib import Path

root = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(root / "msg"))
import msggen  # noqa: E402
import sourcefiles  # noqa: E402

table = root / "msg" / "kova.msgs"
generated = {name: msg_id for name, msg_id, _ in msggen.constant_names(str(table))}
by_id = {msg_id: name for name, msg_id in generated.items()}
named = r"\b((?:[A-Z][A-Z0-9]*_)*MSG_[A-Z0-9_]+|[A-Z][A-Z0-9_]*_MSG) *= *(0x[0-9A-Fa-f]{5,8})"
typed = r"\bSupER_MessageNumber +([A-Za-z_][A-Za-z0-9_]*) *= *(0x[0-9A-Fa-f]{8})"
logged = r"\bSupER_Log *\([^,()]+, *()(0x[0-9A-Fa-f]{7,8})"
branch = r"[?:] *()(0x[0-9A-Fa-f]{8})(?:[uU]|\b)"
halted = r"\b[A-Za-z_]*(?:Fatal|FATAL|Halt|HALT)[A-Za-z0-9_]* *\((?:(?:[^()]|\([^()]*\))*?,)? *()(0x[0-9A-Fa-f]{7,8})(?:[uU]|\b)"
pattern = "(%s)|(%s)|(%s)|(%s)|(%s)" % (named, typed, logged, branch, halted)
use = r"(?:\bkova::msg::|\bKOVA_MSG_)([A-Za-z0-9_]+)"
candidate = (r"(MSG|SupER_MessageNumber).*= *0x[0-9A-Fa-f]{5,8}|SupER_Log *\([^,()]+, *0x|kova::msg::|KOVA_MSG_"
             r"|[?:] *0x[0-9A-Fa-f]{8}(?:[uU]|\b)|(Fatal|FATAL|Halt|HALT)[A-Za-z0-9_]* *\(.*0x[0-9A-Fa-f]{7,8}")
if len(sys.argv) > 1:
    # The files named instead of the tree: how the check's own test plants a constant.
    listing = "".join("%s:%d:%s\n" % (f, n, text) for f in sys.argv[1:]
                      for n, text in enumerate(Path(f).read_text().splitlines(), 1) if re.search(candidate, text))
else:
    listing = "".join("%s:%d:%s\n" % (f, n, text) for f in sourcefiles.tracked(root, (".c", ".cpp", ".h"))
                      for n, text in enumerate((root / f).read_text(errors="replace").splitlines(), 1)
                      if re.search(candidate, text))
faults = []
literals = names = 0
for line in listing.splitlines():
    place = ":".join(line.split(":", 2)[:2])
    if "no row in the catalogue" in line:
        continue
    for m in re.finditer(use, line):
        names += 1
        if m.group(1) not in generated:
            faults.append("%s: %s is no constant of msg/kova.msgs" % (place, m.group(0)))
    for m in re.finditer(pattern, line):
        groups = [g for g in (m.group(2, 3), m.group(5, 6), m.group(8, 9), m.group(11, 12), m.group(14, 15))
                  if g[1] is not None][0]
        name, value = groups[0] or "a logged id", groups[1]
        if m.group(12) is not None or m.group(15) is not None:
            # Any number may be a conditional's branch or a halt's code: only a catalogue id is a message given
            # literally.
            if int(value, 16) not in by_id:
                continue
            name = "a conditional's id" if m.group(12) is not None else "a halt's id"
        literals += 1
        if int(value, 16) not in by_id:
            faults.append("%s: %s (%s) is not in msg/kova.msgs" % (place, name, value))
        else:
            faults.append("%s: %s is the literal %s: name it kova::msg::%s (msg/msgids.h)" %
                          (place, name, value, by_id[int(value, 16)]))
for f in faults:
    print("messages: " + f)
print("messages: %d generated names and %d literals, %d faults" % (names, literals, len(faults)))
sys.exit(1 if faults else 0)
