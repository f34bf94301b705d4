#!/usr/bin/env python3
"""Lists the skipped tests of a CTest JUnit file, each with the reason its test gave (GoogleTest's line
after "Skipped"), so a skip shows in the run's own output.
Usage: scripts/ctest-skipped.py JUNIT_FILE"""
import sys
import xml.etree.ElementTree as ET


def reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") or line == "Skipped":
            why = [l for l in lines[i + 1:i + 3] if l and not l.startswith("[")]
            return " ".join(why) or "no reason given"
    return "no reason given"


def main():
    try:
        cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
    except (OSError, ET.ParseError, IndexError):
        return 0
    skipped = [(c.get("name"), reason(c.findtext("system-out") or "")) for c in cases
               if c.get("status") == "skipped" or c.find("skipped") is not None]
    if skipped:
        print(f"ctest: {len(skipped)} tests skipped:")
        for name, why in sorted(skipped):
            print(f"    {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
