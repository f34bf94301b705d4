#!/usr/bin/env bash
# Runs every test program of a build whole, once, in shuffled order, as a developer would run it by hand.
# CTest gives each test a process of its own, which hides state a test leaves behind; here such a leak
# fails. The programs run side by side (as under ctest -j); the output of a failing one is shown whole.
# With program names, only those run, each once or, after --repeat N, N times over in one process (timing
# faults); several groups may follow one another ("--repeat 3 a b --repeat 2 c") and share one pool. A run of
# named programs has logs and a database cluster of its own, so it can run beside a shuffled one. A name that
# is no test program of the build, or a count that is no whole number above 0, is refused (exit 2).
# KOVA_TEST_JOBS: programs at once (default: the processors; their tests mostly wait on region processes).
# Usage: scripts/run-shuffled.sh [BUILD_DIR [[--repeat N] PROGRAM... [--repeat N PROGRAM...]...]]
set -uo pipefail
usage() {
    echo "usage: scripts/run-shuffled.sh [BUILD_DIR [[--repeat N] PROGRAM... [--repeat N PROGRAM...]...]]"
}
refuse() {
    echo "shuffled: $1" >&2
    usage >&2
    exit 2
}
case "${1:-}" in -h | --help) usage && exit 0 ;; esac
build=$(cd "${1:-build}" 2>/dev/null && pwd) || refuse "no build directory ${1:-build}"
logs="$build/shuffled"
programs=() repeats=()
if [ $# -gt 1 ]; then
    logs="$build/repeated"
    repeat=1
    shift
    while [ $# -gt 0 ]; do
        if [ "$1" = --repeat ]; then
            [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || refuse "--repeat needs a count above 0, not '${2:-}'"
            repeat=$2
            shift 2
        else
            [ -x "$build/tests/$1" ] && [ -f "$build/tests/$1" ] || refuse "no test program $1 in $build/tests"
            programs+=("$build/tests/$1") repeats+=("$repeat")
            shift
        fi
    done
    [ ${#programs[@]} -gt 0 ] || refuse "--repeat names no program"
else
    # Longest first, by the times CTest recorded for their tests (when it has run): a long program that
    # starts last would end the run alone.
    costs="$build/Testing/Temporary/CTestCostData.txt"
    mapfile -t programs < <(find "$build/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x | sort |
        awk -v costs="$costs" 'BEGIN { while ((getline line < costs) > 0) { split(line, f, " ");
                                           if (split(f[1], name, ".") > 1) cost["test_" name[1]] += f[3] } }
                               { n = split($0, path, "/"); printf "%012.3f %s\n", cost[path[n]], $0 }' |
        sort -r | cut -d' ' -f2-)
    for _ in "${programs[@]}"; do repeats+=(1); done
fi
rm -rf "$logs" && mkdir -p "$logs"
export KOVAPATH="$build/stage"
# The database tests' cluster (test/support/pgcluster.h finds it through KOVA_PGCLUSTER), stopped at the end
# whatever happened, with what killed tests left running against it; its server's log is kept beside the
# programs' logs (a server that crashed under them says so there).
here=$(cd "$(dirname "$0")" && pwd)
export KOVA_PGCLUSTER="$build/pgcluster-$(basename "$logs")"
trap 'cp "$(cat "$KOVA_PGCLUSTER/root" 2>/dev/null)/server.log" "$logs/database-server.log" 2>/dev/null
      "$here/pgcluster.sh" stop "$KOVA_PGCLUSTER" --leftovers' EXIT
"$here/pgcluster.sh" start "$KOVA_PGCLUSTER" >/dev/null || { echo "shuffled: the database cluster did not start" >&2; exit 2; }
[ ${#programs[@]} -gt 0 ] || { echo "shuffled: no test programs in $build/tests" >&2; exit 2; }
for i in "${!programs[@]}"; do echo "${programs[$i]} ${repeats[$i]}"; done |
    xargs -P "${KOVA_TEST_JOBS:-$(nproc)}" -L 1 sh -c 'n=$(basename "$1"); "$1" --gtest_shuffle --gtest_repeat=$2 \
                                   >"$0/$n.log" 2>&1; echo $? >"$0/$n.rc"' "$logs"
passed=0 failed=0 tests_passed=0 tests_failed=0 tests_skipped=0
for i in "${!programs[@]}"; do
    p=${programs[$i]} repeat=${repeats[$i]}
    n=$(basename "$p")
    rc=$(cat "$logs/$n.rc" 2>/dev/null || echo 1)
    ok=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$logs/$n.log" | tail -1)
    bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$logs/$n.log" | tail -1)
    tests_passed=$((tests_passed + ${ok:-0}))
    skip=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below.*/\1/p' "$logs/$n.log" | tail -1)
    tests_failed=$((tests_failed + ${bad:-0}))
    tests_skipped=$((tests_skipped + ${skip:-0}))
    if [ "$rc" = 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "=== $n --gtest_shuffle --gtest_repeat=$repeat failed (exit $rc):"
        cat "$logs/$n.log"
    fi
done
echo "shuffled runs: $passed programs passed, $failed failed"
echo "shuffled: $tests_passed passed, $tests_failed failed, $tests_skipped skipped"
[ "$failed" -eq 0 ]
