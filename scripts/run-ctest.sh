#!/usr/bin/env bash
# CTest over a build, ending with one line that counts the tests passed and failed (after the list of the
# failed ones, so the count is the last thing on the screen).
# Usage: scripts/run-ctest.sh [BUILD_DIR] [JOBS]
set -uo pipefail
build="${1:-build}"
jobs="${2:-$(nproc)}"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600) 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -1)
if [ -n "$total" ]; then
    read -r bad all <<<"$total"
    echo "ctest: $((all - bad)) tests passed, $bad failed"
else
    echo "ctest: no summary (exit $rc)"
fi
exit "$rc"
