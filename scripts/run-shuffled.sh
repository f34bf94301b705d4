#!/usr/bin/env bash
# Runs every test program of a build whole, once, in shuffled order, as a developer would run it by hand.
# CTest gives each test a process of its own, which hides state a test leaves behind; here such a leak
# fails. The programs run side by side (as under ctest -j); the output of a failing one is shown whole.
# With program names, only those run, each once or, after --repeat N, N times over in one process (timing
# faults); several groups may follow one another ("--repeat 3 a b --repeat 2 c") and share one pool. A run of
# named programs has logs and a database cluster of its own, so it can run beside a shuffled one. With --all
# first, every program runs and the named ones their N times (one pool for both, whose first pass of a
# repeated program is its shuffled run; from 3 times on its other passes run together in a second process
# beside that one, so that a long repeated program does not end the run alone). A name that is no test
# program of the build, or a count that is no whole number above 0, is refused (exit 2). The programs start
# longest first (by CTest's recorded times).
# KOVA_TEST_JOBS: programs at once (default: the processors; their tests mostly wait on region processes).
# Usage: scripts/run-shuffled.sh [BUILD_DIR [--all] [[--repeat N] PROGRAM... [--repeat N PROGRAM...]...]]
set -uo pipefail
usage() {
    echo "usage: scripts/run-shuffled.sh [BUILD_DIR [--all] [[--repeat N] PROGRAM... [--repeat N PROGRAM...]...]]"
}
refuse() {
    echo "shuffled: $1" >&2
    usage >&2
    exit 2
}
case "${1:-}" in -h | --help) usage && exit 0 ;; esac
build=$(cd "${1:-build}" 2>/dev/null && pwd) || refuse "no build directory ${1:-build}"
here=$(cd "$(dirname "$0")" && pwd)
logs="$build/shuffled"
all=1
declare -A count=()
shift || true
if [ "${1:-}" = --all ]; then
    shift
elif [ $# -gt 0 ]; then
    all=0 logs="$build/repeated"
fi
repeat=1
while [ $# -gt 0 ]; do
    if [ "$1" = --repeat ]; then
        [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || refuse "--repeat needs a count above 0, not '${2:-}'"
        repeat=$2
        shift 2
    else
        [ -x "$build/tests/$1" ] && [ -f "$build/tests/$1" ] || refuse "no test program $1 in $build/tests"
        count[$build/tests/$1]=$repeat
        shift
    fi
done
[ "$all" -eq 1 ] || [ ${#count[@]} -gt 0 ] || refuse "--repeat names no program"
# Longest first, by the times CTest recorded for their tests times the runs, else by the long tests' costs
# that CTest starts first (test/costs): a long program that starts last would end the run alone. A recorded
# line is "NAME RUNS SECONDS", and a name may hold spaces (a parameter's value); failed tests follow "---".
costs="$build/Testing/Temporary/CTestCostData.txt"
seeds="$here/../test/costs/long_tests.cmake"
programs=() repeats=()
while read -r p n; do programs+=("$p") repeats+=("$n"); done < <(
    if [ "$all" -eq 1 ]; then
        find "$build/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x
    else
        printf '%s\n' "${!count[@]}"
    fi | sort | while read -r p; do echo "$p ${count[$p]:-1}"; done |
        awk -v costs="$costs" -v seeds="$seeds" '
            BEGIN { while ((getline line < costs) > 0) { if (line == "---") break
                        n = split(line, f, " "); if (split(f[1], name, ".") > 1) cost["test_" name[1]] += f[n] }
                    while ((getline line < seeds) > 0)
                        if (match(line, /\[==\[[A-Za-z0-9_]+\./) && match(line, /COST [0-9]+/)) {
                            split(line, w, /\[==\[|\./); seed["test_" w[2]] += substr(line, RSTART + 5, RLENGTH - 5) } }
            { n = split($1, path, "/"); c = path[n] in cost ? cost[path[n]] : seed[path[n]]
              printf "%014.3f %s %s\n", c * $2, $1, $2 }' |
        sort -r | cut -d' ' -f2-)
# The runs: program, passes, log name. With --all, a program of 3 passes or more runs its shuffled pass
# and, beside it, the others in one process (their own repeats still in one process).
jobs=() passes=() names=()
for i in "${!programs[@]}"; do
    p=${programs[$i]} n=${repeats[$i]} name=$(basename "${programs[$i]}")
    if [ "$all" -eq 1 ] && [ "$n" -ge 3 ]; then
        jobs+=("$p" "$p") passes+=($((n - 1)) 1) names+=("$name.repeats" "$name")
    else
        jobs+=("$p") passes+=("$n") names+=("$name")
    fi
done
rm -rf "$logs" && mkdir -p "$logs"
export KOVAPATH="$build/stage"
# The database tests' cluster (test/support/pgcluster.h finds it through KOVA_PGCLUSTER), stopped at the end
# whatever happened, with what killed tests left running against it; its server's log is kept beside the
# programs' logs (a server that crashed under them says so there).
export KOVA_PGCLUSTER="$build/pgcluster-$(basename "$logs")"
trap 'cp "$(cat "$KOVA_PGCLUSTER/root" 2>/dev/null)/server.log" "$logs/database-server.log" 2>/dev/null
      "$here/pgcluster.sh" stop "$KOVA_PGCLUSTER" --leftovers' EXIT
"$here/pgcluster.sh" start "$KOVA_PGCLUSTER" >/dev/null || { echo "shuffled: the database cluster did not start" >&2; exit 2; }
[ ${#programs[@]} -gt 0 ] || { echo "shuffled: no test programs in $build/tests" >&2; exit 2; }
for i in "${!jobs[@]}"; do echo "${jobs[$i]} ${passes[$i]} ${names[$i]}"; done |
    xargs -P "${KOVA_TEST_JOBS:-$(nproc)}" -L 1 sh -c '"$1" --gtest_shuffle --gtest_repeat=$2 \
                                   >"$0/$3.log" 2>&1; echo $? >"$0/$3.rc"' "$logs"
passed=0 failed=0 tests_passed=0 tests_failed=0 tests_skipped=0
for i in "${!jobs[@]}"; do
    repeat=${passes[$i]} n=${names[$i]}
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
# The failures' own lines again, last: a program's log may run to thousands of lines (consoles shown with a
# failure), and a reader of the run's tail sees which check failed and where.
for n in "${names[@]}"; do
    [ "$(cat "$logs/$n.rc" 2>/dev/null || echo 1)" = 0 ] && continue
    echo "=== $n: what failed"
    awk '/: Failure$/ { left = 4 } left > 0 { print substr($0, 1, 240); left-- }
         /^\[  FAILED  \] [^0-9]/ { print substr($0, 1, 240) }' "$logs/$n.log" | head -40
done
echo "shuffled runs: $passed passed, $failed failed"
echo "shuffled: $tests_passed passed, $tests_failed failed, $tests_skipped skipped"
[ "$failed" -eq 0 ]
