#!/usr/bin/env python3
# The lock-table check: reads the signatures of doc/locks.md's table and the SUPPR_MUTEX_SIGNATURE constants
# of the tracked C++ sources, and fails on a signature in the code with no row, on a row that names a
# signature no constant holds, on a signature in the "After it" column that has no row, on two constants
# with one text, and on a region mutex set up under a literal instead of its constant. Tests and benchmarks
# may set up mutexes of their own. The table of process locks (the TCP/IP listener's) is checked alike: a
# std::mutex or drav_Mutex declared in a file of its directories without a row, a row whose file does not
# declare its lock, and a lock named in its "After it" column without a row fail.
# With --order DIR [DIR...] it also reads the lock order that test runs recorded there (KOVA_LOCK_ORDER_DIR,
# sup/pr/src/suppr_lockorder.h: "HELD TAKEN" lines of lockorder.* files) and fails on a pair whose HELD row
# does not name TAKEN in its "After it" column, nor a phrase that stands for it (PHRASES), and on a run that
# recorded nothing. A pair with a signature the table has no row for is a test's own mutex.
import os
import re
import sys
import sourcefiles

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
TABLE = os.path.join(ROOT, "doc", "locks.md")
QUOTED = re.compile(r'"(QMV[0-9A-Z]+)"')
RANGE = re.compile(r'"(QMV[0-9A-Z]*?)(\d+)"\.\."\1(\d+)"')
CONSTANT = re.compile(r'SUPPR_MUTEX_SIGNATURE\(\s*(\w+)\s*,\s*"([^"]*)"\s*\)')
INIT = re.compile(r"\bSupPR_MutexInit(?:Once)?\s*\(([^;]*)\)\s*;", re.S)


# Phrases of the "After it" column that stand for signatures: what a console line takes (a line for CSMT
# takes nothing under a region mutex: it waits for the last one's unlock), region storage, the chain heads,
# the definition store's pins.
LOG_LOCKS = {"QMV5703M", "QMV5701M", "QMV5702M"}
CHAIN_HEADS = {f"QMVCTLM{i}" for i in range(5)}
# Region storage, and when it is short its wait: the waiters' mutex, then the first waiter's.
REGION_STORAGE = {"QMV4801M", "QMV4803M", "QMV4804M"}
PHRASES = [
    (re.compile(r"console's|console line"), LOG_LOCKS),
    (re.compile(r"region storage"), REGION_STORAGE),
    (re.compile(r"chain heads?"), CHAIN_HEADS),
    (re.compile(r"definition pins"), {"QMV3401M", "QMV3403M"}),
]
# The rules below the table: a condition wait or wake-up (a row that names "QMV5601M") also takes, with
# the row's mutex held, an event element from region storage and, waking, the waiter's task area.
CONDITION = "QMV5601M"
CONDITION_TAKES = {"QMV4801M", "QMV1404M", "QMV1405M"}
# A cell that says "what ... take(s)" names no list: whatever that work takes may follow.
ANY = re.compile(r"\bwhat\b[^;,(]*\btakes?\b")


def names_of(cell):
    """The signatures a cell names, quoted or as a range."""
    names = set(QUOTED.findall(cell))
    for prefix, first, last in RANGE.findall(cell):
        names |= {f"{prefix}{i}" for i in range(int(first), int(last) + 1)}
    return names


def table_rows():
    """The cells of each row of the table, in order."""
    for line in open(TABLE, encoding="utf-8").read().splitlines():
        if not line.startswith("|") or set(line) <= set("|-: "):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells[0] != "Signature":
            yield cells


def allowed():
    """{signature: the set of signatures that may be taken while it is held, or None for any}."""
    out = {}
    for cells in table_rows():
        cell = cells[-1]
        after = None if ANY.search(cell) else names_of(cell)
        if after is not None:
            for phrase, names in PHRASES:
                if phrase.search(cell):
                    after |= names
            if "QMV4801M" in after:
                after |= REGION_STORAGE
            if CONDITION in after:
                after |= CONDITION_TAKES
        for name in names_of(cells[0]):
            out[name] = after
    return out


def order_faults(dirs, rows):
    """The recorded pairs that the table does not allow, one line each, and the count of pairs read."""
    table_after = allowed()
    faults, pairs = [], {}
    for d in dirs:
        for name in sorted(os.listdir(d)) if os.path.isdir(d) else []:
            if not name.startswith("lockorder."):
                continue
            program = ""
            for line in open(os.path.join(d, name), encoding="utf-8", errors="replace"):
                if line.startswith("#"):  # the program that wrote the file
                    program = " " + line[1:].strip()
                    continue
                parts = line.split()
                if len(parts) == 2:
                    pairs.setdefault((parts[0], parts[1]), os.path.join(d, name) + program)
    for (held, taken), where in sorted(pairs.items()):
        if held not in rows or taken not in rows:
            continue
        after = table_after.get(held, set())
        # Every caller may hold any region mutex while the chain's own calls take a head, and a failure is
        # reported under whatever its caller holds: neither takes anything after it.
        if after is None or taken in after or taken in CHAIN_HEADS or taken in LOG_LOCKS:
            continue
        faults.append(f"{taken} was taken with {held} held ({where}): doc/locks.md does not allow it after {held}")
    if not pairs:
        faults.append(f"no lock order recorded in {', '.join(dirs)} (KOVA_LOCK_ORDER_DIR)")
    return faults, len(pairs)


def table():
    """{signature: row number}, and [(row number, signature)] of the "After it" cells."""
    rows, after = {}, []
    for n, cells in enumerate(table_rows(), 1):
        for name in names_of(cells[0]):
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
    return [p for p in sourcefiles.tracked(ROOT, (".cpp", ".h"))
            if "/test/" not in p and not p.startswith(("test/", "bench/"))]


def main():
    rows, after = table()
    faults = []
    args = sys.argv[1:]
    if args[:1] == ["--order"]:
        if len(args) < 2:
            print("usage: check-locks.py [--order DIR...]", file=sys.stderr)
            return 2
        found, count = order_faults(args[1:], rows)
        faults += found
        print(f"locks: {count} recorded pairs read, {len(found)} not allowed by doc/locks.md")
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
