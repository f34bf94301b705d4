#!/usr/bin/env python3
# The layer check: reads the layer table of doc/layers.md and the include lines of the tracked C++ sources,
# and fails on an interface header that includes a header of a higher layer, on an implementation file whose
# include of a higher layer's header the table's upcalls do not list, and on a layout header that includes
# an interface above its own layer; an upcall row that names no source fails too, so the table stays true.
# Tests and benchmarks may include any layer.
import fnmatch
import os
import re
import sys
import sourcefiles

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
TABLE = os.path.join(ROOT, "doc", "layers.md")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
CODE = re.compile(r"`([^`]+)`")


def sections(text):
    """{heading: [lines]} of the '## ' sections."""
    out, name = {}, None
    for line in text.splitlines():
        if line.startswith("## "):
            name = line[3:].strip()
            out[name] = []
        elif name is not None:
            out[name].append(line)
    return out


def rows(lines):
    """The cells of a markdown table's body rows."""
    for line in lines:
        if not line.startswith("|") or set(line) <= set("|-: "):
            continue
        yield [c.strip() for c in line.strip().strip("|").split("|")]


def read_table():
    s = sections(open(TABLE, encoding="utf-8").read())
    try:
        layer_lines, layout_lines, upcall_lines = s["Layers"], s["Layout headers"], s["Upcalls"]
    except KeyError as missing:
        sys.exit(f"layers: {TABLE} has no section {missing}")
    layers = []  # [(name, [module patterns])], lowest first
    for cells in rows(layer_lines):
        if cells[0] == "Layer":
            continue
        layers.append((cells[0].strip("`"), CODE.findall(cells[1])))
    layouts = [p for line in layout_lines for p in CODE.findall(line)]
    upcalls = []  # [([from patterns], [to patterns])]
    for cells in rows(upcall_lines):
        if cells[0] == "From":
            continue
        upcalls.append((CODE.findall(cells[0]), CODE.findall(cells[1])))
    return layers, layouts, upcalls


def sources():
    return sourcefiles.tracked(ROOT, (".cpp", ".h"))


def matches(path, patterns):
    return any(fnmatch.fnmatch(path, p) or fnmatch.fnmatch(path, p + "/*") for p in patterns)


def main():
    layers, layouts, upcalls = read_table()

    def layer_of(path):
        for i, (_, modules) in enumerate(layers):
            if matches(path, modules):
                return i
        return None

    def is_layout(path):
        return any(fnmatch.fnmatch(path, p) or fnmatch.fnmatch(os.path.basename(path), p) for p in layouts)

    faults = []
    tracked = sources()
    for src, _ in upcalls:
        for pattern in src:
            if not any(matches(f, [pattern]) for f in tracked):
                faults.append(f"doc/layers.md: the upcall row of {pattern} names no source")
    for f in tracked:
        parts = f.split("/")
        if "test" in parts or parts[0] in ("bench", "test"):
            continue
        own = layer_of(f)
        if own is None:
            continue
        interface = "src" not in parts
        with open(os.path.join(ROOT, f), encoding="utf-8", errors="replace") as text:
            for n, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if not m or not os.path.exists(os.path.join(ROOT, m.group(1))):
                    continue
                h = m.group(1)
                other = layer_of(h)
                if other is None or other <= own:
                    continue
                where = f"{f}:{n}: {layers[own][0]} includes {h} ({layers[other][0]})"
                if is_layout(h):
                    continue
                if is_layout(f):
                    faults.append(f"{where}: a layout header includes an interface of a higher layer")
                elif interface:
                    faults.append(f"{where}: an interface header includes a higher layer's header")
                elif not any(matches(f, src) and matches(h, dst) for src, dst in upcalls):
                    faults.append(f"{where}: an upcall that doc/layers.md does not list")
    for fault in faults:
        print(f"layers: {fault}")
    print(f"layers: {len(faults)} includes against the layer table")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
