#!/usr/bin/env python3
# The assertion check: an abend or halt call of the tracked C++ sources names the condition it checks, so
# the console's assertion line and the symptom record tell the reader what failed. Fails on a call whose
# condition text is empty or says nothing ("FALSE", "false", "0").
import os
import re
import sys
import sourcefiles

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
CALLS = ("SUPER_FAIL", "SUPER_FAIL_CONSOLE", "SUPER_ABEND_TASK", "SUPER_HALT_REGION_U5701", "SupER_AssertFail")
CALL = re.compile(r"\b(" + "|".join(CALLS) + r')\s*\(\s*"((?:[^"\\]|\\.)*)"')
EMPTY = {"", "FALSE", "false", "0", "(FALSE)", "(false)", "(0)"}


def sources():
    return sourcefiles.tracked(ROOT, (".cpp", ".h"))


def main():
    faults = []
    for path in sources():
        text = open(os.path.join(ROOT, path), encoding="utf-8", errors="replace").read()
        for m in CALL.finditer(text):
            if m.group(2).strip() in EMPTY:
                line = text.count("\n", 0, m.start()) + 1
                faults.append(f'{path}:{line}: {m.group(1)} says "{m.group(2)}", not the condition it checks')
    for f in faults:
        print(f"assertions: {f}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
