#!/usr/bin/env python3
"""One table of Google Benchmark JSON results: each row that has an "ours" and a "bare" side beside each
other, as the median of their repetitions with its spread, and the ratio ours/bare with the range of the
ratios of repetitions run in the same round. A benchmark names its side as one component of its name
("Pickup/asleep/ours", "Pickup/asleep/bare"); the rest of the name is the row. Several bare sides of one
row are told apart by a suffix ("Link/bare-dlsym", "Link/bare-pointer"), and so are several ours
("Utf8ToUcs2/ours-handle"): each pair makes a row of its own. Rows with one side only are listed with that side alone.

Usage: bench-table.py RESULT.json..."""
import json
import os
import statistics
import sys

SUFFIXES = ("real_time", "manual_time", "process_time")
SCALE = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def row_and_side(name):
    """The row and the side: "ours" or "bare", each with its variant after a dash."""
    parts = [p for p in name.split("/") if p not in SUFFIXES and not p.startswith(("min_time:", "repeats:"))]
    for i, p in enumerate(parts):
        if p in ("ours", "bare") or p.startswith(("ours-", "bare-")):
            return "/".join(parts[:i] + parts[i + 1:]), p
    return "/".join(parts), "ours"


def load(paths):
    rows = {}  # (file, row) -> side -> [(repetition, ns, items/s)]
    order = []
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            # A benchmark that matched no row, or died, leaves no results: the others still count.
            print(f"{path}: no results ({e})", file=sys.stderr)
            continue
        stem = os.path.basename(path).split(".")[0]
        for b in data.get("benchmarks", []):
            if b.get("run_type") != "iteration" or b.get("error_occurred"):
                continue
            row, side = row_and_side(b.get("run_name", b["name"]))
            key = (stem, row)
            if key not in rows:
                rows[key] = {}
                order.append(key)
            ns = b["real_time"] * SCALE.get(b.get("time_unit", "ns"), 1.0)
            rows[key].setdefault(side, []).append((b.get("repetition_index", 0), ns, b.get("items_per_second")))
    return rows, order


def show_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def spread(values):
    m = statistics.median(values)
    return 100.0 * (max(values) - min(values)) / m if m else 0.0


def split_variants(rows, order):
    """A row with several sides of a kind becomes one row per pair: each ours beside each bare."""
    out, out_order = {}, []
    for key in order:
        sides = rows[key]
        ours = sorted(v for v in sides if v.startswith("ours")) or [None]
        bare = sorted(v for v in sides if v.startswith("bare")) or [None]
        for o in ours:
            for b in bare:
                name = key[1]
                if o is not None and o != "ours":
                    name += " " + o[5:]
                if b is not None and b != "bare" and len(bare) > 1 or (b or "").startswith("bare-"):
                    name += " vs " + b[5:]
                k = (key[0], name)
                out[k] = {"ours": sides.get(o, []) if o else [], "bare": sides.get(b, []) if b else []}
                out_order.append(k)
    return out, out_order


def main(paths):
    rows, order = split_variants(*load(paths))
    header = ("benchmark", "row", "ours", "+-%", "bare", "+-%", "ours/bare", "range", "ours items/s")
    lines = []
    for key in order:
        sides = rows[key]
        ours, bare = sides.get("ours", []), sides.get("bare", [])
        cells = [key[0], key[1], "", "", "", "", "", "", ""]
        if ours:
            times = [t for _, t, _ in ours]
            cells[2], cells[3] = show_time(statistics.median(times)), f"{spread(times):.0f}"
            items = [i for _, _, i in ours if i]
            if items:
                cells[8] = f"{statistics.median(items):.4g}"
        if bare:
            times = [t for _, t, _ in bare]
            cells[4], cells[5] = show_time(statistics.median(times)), f"{spread(times):.0f}"
        if ours and bare:
            by_rep = {r: t for r, t, _ in bare}
            ratios = [t / by_rep[r] for r, t, _ in ours if by_rep.get(r)]
            if ratios:
                cells[6] = f"{statistics.median(ratios):.2f}x"
                cells[7] = f"{min(ratios):.2f}-{max(ratios):.2f}"
        lines.append(cells)
    widths = [max(len(str(c)) for c in col) for col in zip(header, *lines)] if lines else [len(h) for h in header]
    for cells in [header] + lines:
        print("  ".join(str(c).ljust(w) for c, w in zip(cells, widths)).rstrip())
    return 0 if lines else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
