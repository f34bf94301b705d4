#!/usr/bin/env python3
# The lock-table check: reads the signatures of doc/locks.md's table and the SUPPR_MUTEX_SIGNATURE constants
# of the tracked C++ sources, and fails on a signature in the code with no row, on a row that names a
# signature no constant holds, on a signature in the "After it" column that has no row, on two constants
# with one text, and on a region mutex set up under a literal instead of its constant. Tests and benchmarks
# may set up mutexes of their own. The table of process locks (the TCP/IP listener's) is checked alike: a
# std::mutex or drav_Mutex declared in a file of its directories without a row, a row whose file does not
# declare its lock, and a lock named in its "After it" column without a row fail.
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
TABLE = os.path.join(ROOT, "doc", "locks.md")
QUOTED = re.compile(r'"(QMV[0-9A-Z]+)"')
RANGE = re.compile(r'"(QMV[0-9A-Z]*?)(\d+)"\.\."\1(\d+)"')
CONSTANT = re.compile(r'SUPPR_MUTEX_SIGNATURE\(\s*(\w+)\s*,\s*"([^"]*)"\s*\)')
INIT = re.compile(r"\bSupPR_MutexInit(?:Once)?\s*\(([^;]*)\)\s*;", re.S)


def table():
    """{signature: row number}, and [(row number, signature)] of the "After it" cells."""
    rows, after = {}, []
    n = 0
    for line in open(TABLE, encoding="utf-8").read().splitlines():
        if not line.startswith("|") or set(line) <= set("|-: "):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells[0] == "Signature":
            continue
        n += 1
        names = set(QUOTED.findall(cells[0]))
        for prefix, first, last in RANGE.findall(cells[0]):
            names |= {f"{prefix}{i}" for i in range(int(first), int(last) + 1)}
        for name in names:
            rows[name] = n
        after += [(n, s) for s in QUOTED.findall(cells[-1])]
    return rows, after


PROCESS_HEADING = "## The TCP/IP listener's own locks"
PROCESS_LOCK = re.compile(r"\b(?:std::mutex|drav_Mutex)\s+(\w+)\s*[;{=]")
TICKED = re.compile(r"`([^`]+)`")


def process_table():
    """[(row number, lock name, declaring file, [locks named after it])] of the process-lock table."""
    text = open(TABLE, encoding="utf-8").read()
    at = text.find(PROCESS_HEADING)
    if at < 0:
        return None
    rows = []
    for line in text[at:].splitlines()[1:]:
        if line.startswith("#"):
            break
        if not line.startswith("|") or set(line) <= set("|-: "):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells[0] == "Lock" or len(cells) < 4:
            continue
        named, where = TICKED.findall(cells[0]), TICKED.findall(cells[1])
        if not named or not where:
            continue
        rows.append((len(rows) + 1, named[0], where[0], TICKED.findall(cells[-1])))
    return rows


def last_name(lock):
    return re.findall(r"\w+", lock)[-1]


def check_process_locks(tracked, faults):
    rows = process_table()
    if rows is None:
        faults.append(f"doc/locks.md: no section {PROCESS_HEADING!r}")
        return
    dirs = {os.path.dirname(where) for _, _, where, _ in rows}
    names = {lock for _, lock, _, _ in rows}
    documented = {(where, last_name(lock)) for _, lock, where, _ in rows}
    for path in tracked:
        if os.path.dirname(path) not in dirs:
            continue
        text = open(os.path.join(ROOT, path), encoding="utf-8", errors="replace").read()
        for m in PROCESS_LOCK.finditer(text):
            if (path, m.group(1)) not in documented:
                line = text.count("\n", 0, m.start()) + 1
                faults.append(f"{path}:{line}: the process lock {m.group(1)} has no row in doc/locks.md")
    for n, lock, where, after in rows:
        full = os.path.join(ROOT, where)
        declared = os.path.exists(full) and last_name(lock) in PROCESS_LOCK.findall(
            open(full, encoding="utf-8", errors="replace").read())
        if not declared:
            faults.append(f"doc/locks.md process lock row {n}: {where} declares no {lock}")
        for name in after:
            if name not in names:
                faults.append(f"doc/locks.md process lock row {n}: {name} is taken after it but has no row")


def sources():
    out = subprocess.check_output(["git", "ls-files", "--", "*.cpp", "*.h"], cwd=ROOT, text=True)
    return [p for p in out.split() if "/test/" not in p and not p.startswith(("test/", "bench/"))]


def main():
    rows, after = table()
    faults = []
    constants = {}  # text: [where]
    for path in sources():
        text = open(os.path.join(ROOT, path), encoding="utf-8", errors="replace").read()
        for m in CONSTANT.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            constants.setdefault(m.group(2), []).append(f"{path}:{line} ({m.group(1)})")
        for m in INIT.finditer(text):
            if '"' in m.group(1) and "const char" not in m.group(1):
                line = text.count("\n", 0, m.start()) + 1
                faults.append(f"{path}:{line}: a region mutex set up under a literal, not its SUPPR_MUTEX_SIGNATURE")
    for sig, where in sorted(constants.items()):
        if len(where) > 1:
            faults.append(f"{sig}: one signature in two constants: {', '.join(where)}")
        if sig not in rows:
            faults.append(f"{where[0]}: {sig} has no row in doc/locks.md")
    by_row = {}
    for sig, n in rows.items():
        by_row.setdefault(n, set()).add(sig)
    for n, sigs in sorted(by_row.items()):
        if not sigs & constants.keys():
            faults.append(f"doc/locks.md row {n}: {', '.join(sorted(sigs))} named by no constant in the code")
    for n, sig in after:
        if sig not in rows:
            faults.append(f"doc/locks.md row {n}: {sig} is taken after it but has no row")
    check_process_locks(sources(), faults)
    for f in faults:
        print(f"locks: {f}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
