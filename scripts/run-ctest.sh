#!/usr/bin/env bash
# CTest over a build, ending with one line that counts the tests passed, failed and skipped apart (after the
# list of the failed ones and of the skipped ones with their reasons, so the count is the last thing on the
# screen; CTest's own line counts a skipped test as passed). Before it, the region objects that the run made
# in /dev/shm, that no process maps any more and whose region no process runs are listed: a test left them
# behind.
# Usage: scripts/run-ctest.sh [BUILD_DIR] [JOBS]
set -uo pipefail
build="${1:-build}"
jobs="${2:-$(nproc)}"
log=$(mktemp)
junit=$(mktemp)
stamp=$(mktemp) # what /dev/shm holds that is newer was made or written during the run
trap 'rm -f "$log" "$junit" "$stamp"' EXIT
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 --output-junit "$junit" \
    --test-output-size-passed 65536) 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
# The objects first, then who maps or runs them: a region that starts meanwhile is not taken for one left.
made=$(find /dev/shm -maxdepth 1 -type f -newer "$stamp" \( -name 'KOVA_*' -o -name 'kova.*' -o -name '*supos_*' \) \
    -printf '%i %f\n' | sort -k2)
# A POSIX semaphore is mapped under the temporary name it was made with, since unlinked: by inode.
mapped=$(cat /proc/[0-9]*/maps 2>/dev/null | awk '$6 ~ /^\/dev\/shm\// {print $5}' | sort -u)
# A region still running (another run's on a shared machine) keeps objects it maps no more: every region
# process names its region among its arguments ("-r NAME" for the main process).
live=$(for c in /proc/[0-9]*/cmdline; do tr '\0' '\n' 2>/dev/null <"$c"; echo; done | sed 's/^-r//' | sort -u)
region_of() {
    case "$1" in
    KOVA_NAMEDMEM_*) r=${1#KOVA_NAMEDMEM_} && echo "${r%_*}" ;;
    KOVA_*_POOL) r=${1#KOVA_} && r=${r%_POOL} && echo "${r%_*}" ;;
    kova.*.sysobj) r=${1#kova.} && echo "${r%.sysobj}" ;;
    *) echo "${1##*kova.}" ;;
    esac
}
left=$(while read -r inode f; do
    [ -z "$f" ] || grep -qxF "$inode" <<<"$mapped" || grep -qxF "$(region_of "$f")" <<<"$live" || echo "$f"
done <<<"$made")
if [ -n "$left" ]; then
    echo "ctest: $(wc -l <<<"$left") region objects left in /dev/shm that no process maps:"
    sed 's/^/    /' <<<"$left"
fi
python3 "$(dirname "$0")/ctest-summary.py" "$junit" || echo "ctest: no summary (exit $rc)"
exit "$rc"
