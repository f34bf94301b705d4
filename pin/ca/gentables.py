#!/usr/bin/env python3
"""Turns pinca_tables.txt into the command interface's generated sources.

gentables.py TABLES OUTDIR writes, into OUTDIR:
  pinca_values.h    the option value area of the options record (one union per field)
  pinca_tables.inc  constexpr arrays: command rows, option rows and descriptors, conditions, AIDs, option
                    numbers, EIBRCODE rows, field offsets; included by pin/ca/src/pinca_tables.cpp only
  kova_api_codes.h  C macros for programs: function codes, option bits, option numbers, conditions, AIDs
  commands.md       the programs' reference of every command: options, slots, directions, conditions and,
                    where the [reasons] section has them, INVREQ's EIBRESP2 values (the
                    build checks it against doc/commands.md)
A file is rewritten only when its text changes, so that a reconfigure rebuilds nothing needlessly.
"""
import os
import re
import sys

ARGTYPE_MAX = 18
# Argument types whose field holds the program's address rather than a value.
POINTER_TYPES = {2, 4, 6, 7, 8, 9, 11, 13, 15}


def fail(msg):
    sys.exit("gentables.py: " + msg)


def read_sections(path):
    sections, cur = {}, None
    for raw in open(path, encoding="ascii"):
        line = raw.rstrip("\n")
        if not line.strip() or line.startswith("#"):
            continue
        m = re.fullmatch(r"\[(\w+)\]", line)
        if m:
            cur = sections.setdefault(m.group(1), [])
            continue
        if cur is None:
            fail("data before the first section: " + line)
        cur.append(line)
    return sections


def bits(word):
    return [] if word == "-" else [int(b) for b in word.split(",")]


def mask(word):
    v = 0
    for b in bits(word):
        v |= 1 << b
    return v


def ident(name):
    return re.sub(r"[^A-Z0-9]", "_", name.upper())


def parse_use(text):
    m = re.fullmatch(r"(\d+)(?:/(\d+))?", text)
    if not m:
        fail("bad use " + text)
    return int(m.group(1)), int(m.group(2)) if m.group(2) else 0


def member_of(t, length):
    if t in POINTER_TYPES:
        return ("void *", "Ptr", 0)
    return {
        1: ("uint8_t", "Byte", 0),
        3: ("int16_t", "Half", 0),
        5: ("int32_t", "Full", 0),
        10: ("char", "Str", length + 1),
        12: ("uint8_t", "B4", 4),
        14: ("uint8_t", "B8", 8),
        18: ("uint8_t", "Raw", length if length else 8),
    }[t]


# What a slot holds, by argument type, and which way its value goes. A by-reference slot holds the address
# of the program's own variable: the region reads it, or sets it, as the option means (an INQUIRE's
# options are set, a SET's read).
SLOT_KINDS = {
    0: ("no value: the bit alone", "-"),
    1: ("8-bit value", "in"),
    2: ("address of an 8-bit value", "by reference"),
    3: ("16-bit value", "in"),
    4: ("address of a 16-bit value", "by reference"),
    5: ("32-bit value", "in"),
    6: ("address of a 32-bit value", "by reference"),
    7: ("address of a data area", "the area: read or written"),
    8: ("address", "in"),
    9: ("address of a pointer", "by reference"),
    10: ("string", "in"),
    11: ("address of a string area", "out"),
    12: ("4-byte packed decimal", "in"),
    13: ("address of a 4-byte packed decimal", "by reference"),
    14: ("8-byte packed decimal", "in"),
    15: ("address of an 8-byte packed decimal", "by reference"),
    17: ("resource key", "in"),
    18: ("raw bytes", "in"),
}


def slot_text(t, length):
    kind, direction = SLOT_KINDS[t]
    if length and t in (10, 11, 18):
        kind += " of %d" % length
    return kind, direction


def reference(cmds, opts, opnum, s):
    """The programs' reference of the commands, in Markdown."""
    reasons = {}
    for line in s.get("reasons", []):
        code, text = line.split(":", 1)
        reasons[int(code)] = text.strip()
    groups = {}
    for line in s["rcodes"]:
        g, name, _, _ = line.split()
        groups.setdefault(int(g, 16), [])
        if name not in groups[int(g, 16)]:
            groups[int(g, 16)].append(name)
    d = ["<!-- Generated from pin/ca/pinca_tables.txt by pin/ca/gentables.py: do not edit. The build fails",
         "     while this copy differs from the generated one (build/gen/pin/ca/commands.md). -->",
         "# Commands: options, slots and conditions", "",
         "Every command of `kova_api.h`'s argument blocks, by function code (`KOVA_FN_*` of `kova_api_codes.h`).",
         "An option command sets bit n of `OpMask` for each option and puts the value in slot n (`KOVA_BIT_*`);",
         "an option written `a+b` applies when both bits are set. A list command puts one option number per",
         "entry in `ArgTypes` (`KOVA_OP_*`) and the value in the slot of the same index; \"with X\" marks a",
         "form that applies only when option X is listed too. Option 29 (`KOVA_BIT_NOHANDLE`) of every option",
         "command leaves a condition in EIBRESP instead of raising it.", "",
         "A slot holds a value (in: the program gives it), the address of a string area or a data area, or the",
         "address of the program's own variable (by reference: the region reads it or sets it, as the option",
         "means: an INQUIRE sets its options, a SET reads them). A string of at most 8 characters lies in the",
         "slot itself. The conditions are those of the command's group (the high byte of its EIBFN) that have",
         "an EIBRCODE; each is also raised as EIBRESP (`KOVA_RESP_*`).", ""]
    for c in cmds:
        code, typ = c["code"], c["type"]
        d.append("## %d %s" % (code, c["name"]))
        d.append("")
        d.append("EIBFN 0x%04X." % (c["eibfn"] & 0xFFFF))
        d.append("")
        rows = opts.get(code, [])
        if typ == 0 and rows:
            d.append("| option | bit and slot | slot holds | direction |")
            d.append("|---|---|---|---|")
            for r in rows:
                m = re.fullmatch(r"([A-Z0-9_]+) (\d+)((?:&\d+){0,2})(?::(\d+)(?:/(\d+))?)?", r)
                name, b0 = m.group(1), m.group(2)
                more = m.group(3).split("&")[1:]
                t = int(m.group(4)) if m.group(4) else 0
                kind, direction = slot_text(t, int(m.group(5)) if m.group(5) else 0)
                d.append("| %s | %s | %s | %s |" % (name, "+".join([b0] + more), kind, direction))
            d.append("")
        elif typ == 1 and rows:
            d.append("| option | option number | slot holds | direction |")
            d.append("|---|---|---|---|")
            for r in rows:
                m = re.fullmatch(r"([A-Z0-9_]+)(?::(\d+)(?:/(\d+))?)?(?: with ([A-Z0-9_]+))?", r)
                name = m.group(1)
                t = int(m.group(2)) if m.group(2) else 0
                kind, direction = slot_text(t, int(m.group(3)) if m.group(3) else 0)
                d.append("| %s%s | %d | %s | %s |" % (name, " with " + m.group(4) if m.group(4) else "",
                                                      opnum[name], kind, direction))
            d.append("")
        elif typ == 2:
            d.append("A list of conditions: each `ArgTypes` entry an EIBRESP value (`KOVA_RESP_*`), its slot a "
                     "label number (-1 none).")
            d.append("")
        elif typ == 3:
            d.append("A list of attention identifiers: each `ArgTypes` entry an AID character (`KOVA_AID_*`), "
                     "its slot a label number (-1 none).")
            d.append("")
        else:
            d.append("No options.")
            d.append("")
        conds = groups.get((c["eibfn"] & 0xFFFF) >> 8, [])
        d.append("Conditions: %s." % (", ".join(conds) if conds else "none with an EIBRCODE"))
        d.append("")
        if code in reasons:
            d.append("INVREQ's EIBRESP2:")
            d.append("")
            for r in reasons[code].split("; "):
                d.append("- " + r)
            d.append("")
    return "\n".join(d)


def main():
    tables, outdir = sys.argv[1], sys.argv[2]
    s = read_sections(tables)

    # Option numbers.
    opnum = {}
    opnums = []
    for line in s["opnums"]:
        n, name = line.split(" ", 1)
        if name in opnum:
            fail("option name twice: " + name)
        opnum[name] = int(n)
        opnums.append((int(n), name))

    # Fields of the option value area.
    fields = []  # (cname, [names], [(t, len)])
    byname = {}
    seen = {}
    for line in s["fields"]:
        names, uses = line.split(" ", 1)
        names = names.split("=")
        uses = [parse_use(u) for u in uses.split(",")]
        base = ident(names[0])
        seen[base] = seen.get(base, 0) + 1
        cname = base if seen[base] == 1 else "%s_%d" % (base, seen[base])
        idx = len(fields)
        fields.append((cname, names, uses))
        for n in names:
            byname.setdefault(n, []).append(idx)

    def field_for(name, t, length, where):
        cands = byname.get(name, [])
        for pick in (lambda u: u == (t, length), lambda u: u[0] == t and u[1] == 0, lambda u: u[0] == t):
            for i in cands:
                if any(pick(u) for u in fields[i][2]):
                    return i
        fail("no field for %s %d/%d in %s" % (name, t, length, where))

    # Commands.
    cmds = []
    for line in s["commands"]:
        p = line.split(" ", 7)
        code, eibfn, typ, grp = int(p[0]), int(p[1], 16), int(p[2]), int(p[3])
        cmds.append(dict(code=code, eibfn=eibfn, type=typ, group=grp, rules=mask(p[4]), req=mask(p[5]),
                         one=mask(p[6]), name=p[7]))
    if [c["code"] for c in cmds] != list(range(len(cmds))):
        fail("command rows out of order")

    opts = {}
    for line in s["options"]:
        code, rest = line.split(": ", 1)
        opts[int(code)] = [r.strip() for r in rest.split(",")]

    out = []
    w = out.append
    w("// Generated from pin/ca/pinca_tables.txt by pin/ca/gentables.py: do not edit.")
    w("")
    w("constexpr PinCA_OpName PinCA_OpNames[] = {")
    for n, name in opnums:
        w('    {%d, "%s"},' % (n, name))
    w("};")
    w("")

    def agdata(name, t, field, length):
        if len(name) >= 16:
            fail("option name too long: " + name)
        if name not in opnum:
            fail("option without number: " + name)
        return '{"%s", %d, %d, %d, %d}' % (name, opnum[name], t, field, length)

    apicodes = []
    longest_list_string = 32
    for c in cmds:
        code, typ = c["code"], c["type"]
        rows = opts.get(code, [])
        c["data"] = "nullptr"
        if typ == 0:
            descs, trows = [], []
            for r in rows:
                m = re.fullmatch(r"([A-Z0-9_]+) (\d+)((?:&\d+){0,2})(?::(\d+)(?:/(\d+))?)?", r)
                if not m:
                    fail("bad option row %s of %d" % (r, code))
                name, b0 = m.group(1), int(m.group(2))
                more = [int(x) for x in m.group(3).split("&")[1:]]
                t = int(m.group(4)) if m.group(4) else 0
                length = int(m.group(5)) if m.group(5) else 0
                b = [b0] + more
                b = (b + [b0, b0])[:3] if len(b) < 3 else b
                if len(more) == 1:
                    b = [b0, more[0], b0]
                f = field_for(name, t, length, c["name"]) + 1 if t else 0
                descs.append(agdata(name, t, f, length))
                trows.append(b)
                apicodes.append((ident(c["name"]) + "_" + ident(name), b0))
            if rows:
                w("constexpr AgData Ag_%d[] = {" % code)
                for d in descs:
                    w("    %s," % d)
                w("};")
                w("constexpr PinCA_OpRow Op_%d[] = {" % code)
                # Each row also names the first bits of itself and the rows after it.
                later = [0] * (len(trows) + 1)
                for i in range(len(trows) - 1, -1, -1):
                    later[i] = later[i + 1] | (1 << trows[i][0])
                for i, b in enumerate(trows):
                    w("    {&Ag_%d[%d], {%d, %d, %d}, 0, 0x%Xu}," % (code, i, b[0], b[1], b[2], later[i]))
                w("    {nullptr, {0, 0, 0}, 0, 0},")
                w("};")
                c["data"] = "Op_%d" % code
                # The rows of each first bit, as bits of the row numbers: the decoder visits only the rows of
                # the bits given, in table order.
                if len(trows) > 32:
                    fail("command %d has more than 32 option rows" % code)
                of_bit = [0] * 32
                for i, b in enumerate(trows):
                    of_bit[b[0]] |= 1 << i
                w("constexpr uint32_t OpRowsOfBit_%d[32] = {%s};" % (code, ", ".join("0x%Xu" % x for x in of_bit)))
                c["rows_of_bit"] = "OpRowsOfBit_%d" % code
            else:
                w("constexpr PinCA_OpRow Op_%d[] = {{nullptr, {0, 0, 0}, 0, 0}};" % code)
                c["data"] = "Op_%d" % code
        elif typ == 1:
            w("constexpr AgData Ag_%d[] = {" % code)
            for r in rows:
                m = re.fullmatch(r"([A-Z0-9_]+)(?::(\d+)(?:/(\d+))?)?(?: with ([A-Z0-9_]+))?", r)
                if not m:
                    fail("bad descriptor %s of %d" % (r, code))
                name = m.group(1)
                t = int(m.group(2)) if m.group(2) else 0
                length = int(m.group(3)) if m.group(3) else 0
                comp = opnum[m.group(4)] if m.group(4) else 0
                if t == 10:
                    longest_list_string = max(longest_list_string, length)
                if t > ARGTYPE_MAX:
                    fail("bad type in " + r)
                w("    %s," % agdata(name, t, comp, length))
            w('    {"", 0, 0, 0, 0},')
            w("};")
            c["data"] = "Ag_%d" % code
        elif typ == 2:
            c["data"] = "PinCA_CondTab"
        elif typ == 3:
            c["data"] = "PinCA_AIDTab"
        elif typ != 4:
            fail("bad command type %d" % typ)
        if typ in (2, 3, 4) and rows:
            fail("command %d of type %d has rows" % (code, typ))

    resp = {}
    w("constexpr PinCA_CondData PinCA_CondTab[] = {")
    for line in s["conditions"]:
        name, n, v = line.split()
        resp[name] = int(v)
        w('    {"%s", %s, %s},' % (name, n, v))
    w("};")
    w("constexpr PinCA_CondData PinCA_AIDTab[] = {")
    for line in s["aids"]:
        name, n, v = line.split()
        w('    {"%s", %s, %s},' % (name, n, v))
    w("};")
    w("constexpr PinCA_RCodeRow PinCA_RCodeTable[] = {")
    for line in s["rcodes"]:
        g, name, idx, val = line.split()
        if name not in resp:
            fail("EIBRCODE row of unknown condition " + name)
        w("    {0x%s, %s, 0x%s, 0, %d}, // %s" % (g, idx, val, resp[name], name))
    w("    {0, 0, 0, 0, 0},")
    w("};")
    w("constexpr PinCA_FnData PinCA_FnTab[PINCA_FNCODE_ENUM_SIZE] = {")
    for c in cmds:
        w('    {"%s", %d, 0x%X, %d, %s, %d, 0x%X, 0x%X, 0x%X},' %
          (c["name"], c["code"], c["eibfn"], c["type"], c["data"], c["group"], c["rules"], c["req"], c["one"]))
    w("};")
    w("constexpr const uint32_t *PinCA_OpRowsOfBit[PINCA_FNCODE_ENUM_SIZE] = {")
    for c in cmds:
        w("    %s," % c.get("rows_of_bit", "nullptr"))
    w("};")
    w("constexpr PinCA_FieldInfo PinCA_FieldTab[] = {")
    w("    {0, 0},")
    for cname, names, uses in fields:
        w("    {offsetof(PincaValues, %s), sizeof(PincaValues::%s)}," % (cname, cname))
    w("};")
    w("constexpr PinCA_SizeRow PinCA_SizeTab[] = {")
    for line in s["sizeops"]:
        code, data, pairs, mh, mf = line.split()
        ps = []
        for pr in pairs.split(","):
            n, fixed = pr.split(":")
            ps.append("{%d, %s}" % (opnum[n], fixed))
        ps += ["{0, 0}"] * (4 - len(ps))
        w("    {%s, %d, {{%s}, %d, %d, 0}}," % (code, opnum[data], ", ".join(ps),
                                         opnum[mh] if mh != "-" else 0, opnum[mf] if mf != "-" else 0))
    w("    {0, 0, {}},")
    w("};")
    handlers = dict(line.split() for line in s["handlers"])
    if sorted(int(c) for c in handlers) != list(range(1, len(cmds))):
        fail("handler names do not cover codes 1 to %d" % (len(cmds) - 1))
    w("constexpr const char *const PinCA_HandlerNames[PINCA_FNCODE_ENUM_SIZE] = {")
    w('    "",')
    for code in range(1, len(cmds)):
        w('    "%s",' % handlers[str(code)])
    w("};")
    w("constexpr uint32_t PinCA_CondCount = %d;" % len(s["conditions"]))
    w("constexpr uint32_t PinCA_AIDCount = %d;" % len(s["aids"]))
    w("constexpr uint32_t PinCA_RCodeCount = %d;" % len(s["rcodes"]))
    w("constexpr uint32_t PinCA_OpNameCount = %d;" % len(opnums))
    inc = "\n".join(out) + "\n"

    # The value area.
    h = ["// Generated from pin/ca/pinca_tables.txt by pin/ca/gentables.py: do not edit.",
         "// One field per option value, shared by every command that has the option; a handler reads a field",
         "// only after testing the option's bit. Members by argument type: Byte 1, Half 3, Full 5, B4 12, B8 14,",
         "// Str 10 (length + 1), Raw 18, Ptr for the program's addresses (2, 4, 6, 7, 8, 9, 11, 13, 15).",
         "#pragma once", "", "#include <cstdint>", "", "struct PincaValues {"]
    for cname, names, uses in fields:
        members = {}
        for t, length in uses:
            ty, mn, n = member_of(t, length)
            if mn in members:
                members[mn] = (ty, max(members[mn][1], n))
            else:
                members[mn] = (ty, n)
        parts = " ".join("%s %s%s;" % (ty, mn, "[%d]" % n if n else "") for mn, (ty, n) in members.items())
        h.append("    union { %s } %s; // %s" % (parts, cname, "=".join(names)))
    h.append("};")
    h.append("")
    h.append("enum : uint16_t { PINCA_FIELD_COUNT = %d };" % len(fields))
    h.append("// The longest string value of a list command, and its zero.")
    h.append("enum : uint16_t { PINCA_AG_STRING_SIZE = %d };" % (longest_list_string + 1))
    values = "\n".join(h) + "\n"

    # The C header for programs.
    a = ["/* Generated from pin/ca/pinca_tables.txt by pin/ca/gentables.py: do not edit. */",
         "#ifndef KOVA_API_CODES_H", "#define KOVA_API_CODES_H", "", "/* Function codes (FnCode). */"]
    for c in cmds:
        a.append("#define KOVA_FN_%s %d" % (ident(c["name"]), c["code"]))
    a.append("")
    a.append("/* Option bit numbers of option commands: bit n of OpMask, value in slot n. */")
    done = set()
    for n, b in apicodes:
        if n not in done:
            done.add(n)
            a.append("#define KOVA_BIT_%s %d" % (n, b))
    a.append("#define KOVA_BIT_NOHANDLE 29")
    a.append("")
    a.append("/* Option numbers of list commands (ArgTypes entries). */")
    for n, name in opnums:
        a.append("#define KOVA_OP_%s %d" % (ident(name), n))
    a.append("")
    a.append("/* Conditions: EIBRESP values, also the entries of HANDLE and IGNORE CONDITION lists. */")
    for line in s["conditions"]:
        name, n, v = line.split()
        a.append("#define KOVA_RESP_%s %s" % (name, v))
    a.append("")
    a.append("/* Attention identifiers: the characters of HANDLE AID lists. */")
    for line in s["aids"]:
        name, n, v = line.split()
        a.append("#define KOVA_AID_%s %s" % (name, v))
    a.append("")
    a.append("#endif")
    api = "\n".join(a) + "\n"

    doc = reference(cmds, opts, opnum, s)

    os.makedirs(outdir, exist_ok=True)
    for name, text in (("pinca_tables.inc", inc), ("pinca_values.h", values), ("kova_api_codes.h", api),
                       ("commands.md", doc)):
        path = os.path.join(outdir, name)
        try:
            if open(path).read() == text:
                continue
        except OSError:
            pass
        with open(path + ".tmp", "w") as f:
            f.write(text)
        os.replace(path + ".tmp", path)


main()
