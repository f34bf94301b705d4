#!/usr/bin/env python3
"""Turns the message table into a gencat source, checking each row: its id, its inserts against the text's
conversions, and that no two rows share an id. Usage: msggen.py TABLE OUTPUT."""
import re
import sys

CONV = re.compile(r'%(?:(\d+)\$)?[-+ #0]*\d*(?:\.\d+)?(hh|h|ll|l|z|j|t)?([diouxXcspfeEgG%])')


def name_of(msg_id):
    comp = (msg_id >> 22) & 0x3FF
    if comp >= 128:
        return "GTI"
    number = (msg_id >> 2) & 0x3FF
    sev = "EWII"[(msg_id & 3) - 1] if (msg_id & 3) in (1, 2) else "I"
    return "QMV%06d%s" % (comp * 1000 + number, sev)


def rows(path):
    seen = {}
    slots = {}
    for lineno, line in enumerate(open(path, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        parts = line.split("\t")
        if len(parts) != 3:
            sys.exit("%s:%d: want three tab-separated columns" % (path, lineno))
        msg_id = int(parts[0], 16)
        if msg_id in seen:
            sys.exit("%s:%d: id %s already in line %d" % (path, lineno, parts[0], seen[msg_id]))
        seen[msg_id] = lineno
        # The catalogue keeps one text per set and index: a second id there would take the first one's place.
        slot = ((msg_id >> 22) & 0x3FF, (msg_id >> 12) & 0x3FF)
        if slot in slots:
            sys.exit("%s:%d: id %s has the set and index of line %d" % (path, lineno, parts[0], slots[slot]))
        slots[slot] = lineno
        if (msg_id >> 12) & 0x3FF == 0:
            sys.exit("%s:%d: id %s has catalogue index 0, which a catalogue cannot hold" % (path, lineno, parts[0]))
        inserts = [] if parts[1].strip() == "-" else parts[1].split()
        text = parts[2]
        if any(ord(ch) < 0x20 or ord(ch) == 0x7F for ch in text):
            sys.exit("%s:%d: a text holds a control character (the logs escape those of inserts)" % (path, lineno))
        for m in CONV.finditer(text):
            if m.group(3) == "%":
                continue
            if m.group(1) is None:
                sys.exit("%s:%d: inserts must be positional (%%1$s)" % (path, lineno))
            n = int(m.group(1))
            if n < 1 or n > len(inserts):
                sys.exit("%s:%d: insert %d is not declared" % (path, lineno, n))
            if m.group(3) != inserts[n - 1][-1]:
                sys.exit("%s:%d: insert %d is %s in the text but %s in the row" % (path, lineno, n, m.group(3),
                                                                                inserts[n - 1]))
        yield msg_id, text


def main():
    table, output = sys.argv[1], sys.argv[2]
    by_set = {}
    for msg_id, text in rows(table):
        by_set.setdefault((msg_id >> 22) & 0x3FF, []).append(((msg_id >> 12) & 0x3FF, name_of(msg_id), text))
    with open(output, "w", encoding="utf-8") as out:
        out.write('$quote "\n')
        for s in sorted(by_set):
            out.write("$set %d\n" % s)
            for index, name, text in sorted(by_set[s]):
                body = text if name == "GTI" else "%s: %s" % (name, text)
                body = body.replace("\\", "\\\\").replace('"', '\\"')
                out.write('%d "%s"\n' % (index, body))


if __name__ == "__main__":
    main()
