#!/usr/bin/env bash
# CTest over a build, ending with one line that counts the tests passed and failed (after the list of the
# failed ones, so the count is the last thing on the screen). Before it, the region objects that the run made
# in /dev/shm and that no process maps any more are listed: a test left them behind.
# Usage: scripts/run-ctest.sh [BUILD_DIR] [JOBS]
set -uo pipefail
build="${1:-build}"
jobs="${2:-$(nproc)}"
log=$(mktemp)
stamp=$(mktemp) # what /dev/shm holds that is newer was made or written during the run
trap 'rm -f "$log" "$stamp"' EXIT
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600) 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
mapped=$(cat /proc/[0-9]*/maps 2>/dev/null | grep -o '/dev/shm/[^ ]*' | sort -u)
left=$(find /dev/shm -maxdepth 1 -type f -newer "$stamp" \( -name 'KOVA_*' -o -name 'kova.*' -o -name '*supos_*' \) \
    -printf '%f\n' | sort | while read -r f; do grep -qxF "/dev/shm/$f" <<<"$mapped" || echo "$f"; done)
if [ -n "$left" ]; then
    echo "ctest: $(wc -l <<<"$left") region objects left in /dev/shm that no process maps:"
    sed 's/^/    /' <<<"$left"
fi
total=$(sed -n 's/.*tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\).*/\1 \2/p' "$log" | tail -1)
if [ -n "$total" ]; then
    read -r bad all <<<"$total"
    echo "ctest: $((all - bad)) tests passed, $bad failed"
else
    echo "ctest: no summary (exit $rc)"
fi
exit "$rc"
