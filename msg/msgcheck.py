#!/usr/bin/env python3
"""Checks that every message id the sources log has a row in the message table.
Usage: msgcheck.py TABLE SOURCE_ROOT. A logged id is the second argument of SupER_Log, written as a
hexadecimal literal or as a name defined elsewhere in the sources as one."""
import os
import re
import sys

LOG = re.compile(r'SupER_Log\s*\(\s*[^,()]+,\s*([A-Za-z_][A-Za-z0-9_]*|0x[0-9A-Fa-f]+)')
DEFINE = re.compile(r'(?:#define\s+([A-Z_][A-Z0-9_]*)\s+\(?|\b([A-Za-z_][A-Za-z0-9_]*)\s*=\s*)(0x[0-9A-Fa-f]{7,8})[uU]?\b')


def main():
    table, root = sys.argv[1], sys.argv[2]
    known = set()
    for line in open(table, encoding="utf-8"):
        if line.strip() and not line.startswith("#"):
            known.add(int(line.split("\t")[0], 16))
    # A name is looked up in its own file first: file-local names of different files may share a spelling.
    names, local, used = {}, {}, []
    for top in ("sup", "inf", "sto", "kon", "tas", "reg", "pin", "dam", "com", "ter", "adm", "hosts"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            if os.sep + "test" in dirpath:
                continue
            for f in files:
                if not f.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, f)
                text = open(path, encoding="utf-8", errors="replace").read()
                own = local.setdefault(path, {})
                for m in DEFINE.finditer(text):
                    own[m.group(1) or m.group(2)] = names[m.group(1) or m.group(2)] = int(m.group(3), 16)
                for m in LOG.finditer(text):
                    used.append((path, text.count("\n", 0, m.start()) + 1, m.group(1)))
    missing = []
    for path, line, arg in used:
        if arg.startswith("0x"):
            value = int(arg, 16)
        elif arg in local[path]:
            value = local[path][arg]
        elif arg in names:
            value = names[arg]
        else:
            continue  # an id computed at run time
        if value not in known:
            missing.append("%s:%d: message 0x%08X has no row in %s" % (path, line, value, table))
    for m in missing:
        print(m)
    print("%d logged ids checked, %d missing" % (len(used), len(missing)))
    sys.exit(1 if missing else 0)


if __name__ == "__main__":
    main()
