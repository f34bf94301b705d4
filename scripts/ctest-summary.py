#!/usr/bin/env python3
"""Ends a CTest run with its count from the run's JUnit file: the skipped tests first, each with the reason
its test gave (GoogleTest's line after "Skipped"), then the failed ones, each with the lines of the checks that
failed (a test's output may run to thousands of lines), then one line "NAME: P passed, F failed, S skipped".
CTest's own summary counts a skipped test as passed; here each test is counted once, by its status.
Exit 1, printing nothing, when the file cannot be read.
Usage: scripts/ctest-summary.py JUNIT_FILE [NAME]"""
import sys
import xml.etree.ElementTree as ET


def reason(output):
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") or line == "Skipped":
            why = [l for l in lines[i + 1:i + 3] if l and not l.startswith("[")]
            return " ".join(why) or "no reason given"
    return "no reason given"


def failures(output):
    """The first lines of each failed check: GoogleTest's "FILE:LINE: Failure" and the three after it."""
    lines, out, left = output.splitlines(), [], 0
    for line in lines:
        if line.endswith(": Failure"):
            left = 4
        if left > 0:
            out.append(line[:240])
            left -= 1
    return out[:24]


def status(case):
    """passed, failed or skipped. CTest marks a test its skip expression or code matched "notrun" with a
    skip message naming it; one that could not run at all (no executable) is "notrun" too, and failed."""
    s = case.get("status")
    if s == "run":
        return "passed"
    if s == "disabled":
        return "skipped"
    why = case.find("skipped")
    if s == "notrun" and why is not None and (why.get("message") or "").startswith("SKIP_"):
        return "skipped"
    return "failed"


def main():
    name = sys.argv[2] if len(sys.argv) > 2 else "ctest"
    try:
        cases = list(ET.parse(sys.argv[1]).getroot().iter("testcase"))
    except (OSError, ET.ParseError, IndexError):
        return 1
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    skipped, failed = [], []
    for c in cases:
        s = status(c)
        counts[s] += 1
        if s == "skipped":
            skipped.append((c.get("name"), reason(c.findtext("system-out") or "")))
        elif s == "failed":
            failed.append((c.get("name"), failures(c.findtext("system-out") or "")))
    if skipped:
        print(f"{name}: {len(skipped)} tests skipped:")
        for test, why in sorted(skipped):
            print(f"    {test}: {why}")
    if failed:
        print(f"{name}: {len(failed)} tests failed:")
        for test, lines in sorted(failed):
            print(f"    {test}")
            for line in lines:
                print(f"        {line}")
    print(f"{name}: {counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
