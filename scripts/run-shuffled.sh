#!/usr/bin/env bash
# Runs every test program of a build whole, once, in shuffled order, as a developer would run it by hand.
# CTest gives each test a process of its own, which hides state a test leaves behind; here such a leak
# fails. The programs run side by side (as under ctest -j); the output of a failing one is shown whole.
# With --repeat N and program names, only those run, each N times over in one process (timing faults).
# Usage: scripts/run-shuffled.sh [BUILD_DIR [--repeat N PROGRAM...]]
set -uo pipefail
build=$(cd "${1:-build}" && pwd)
repeat=1
logs="$build/shuffled"
if [ "${2:-}" = --repeat ]; then
    repeat=$3
    logs="$build/repeated"
    programs=()
    for n in "${@:4}"; do programs+=("$build/tests/$n"); done
else
    mapfile -t programs < <(find "$build/tests" -maxdepth 1 -type f -name 'test_*' -perm -u+x | sort)
fi
rm -rf "$logs" && mkdir -p "$logs"
export KOVAPATH="$build/stage"
# The database tests' cluster (test/support/pgcluster.h finds it through KOVA_PGCLUSTER), stopped at the end
# whatever happened.
here=$(cd "$(dirname "$0")" && pwd)
export KOVA_PGCLUSTER="$build/pgcluster-shuffled"
trap '"$here/pgcluster.sh" stop "$KOVA_PGCLUSTER"' EXIT
"$here/pgcluster.sh" start "$KOVA_PGCLUSTER" >/dev/null || { echo "shuffled: the database cluster did not start" >&2; exit 2; }
[ ${#programs[@]} -gt 0 ] || { echo "shuffled: no test programs in $build/tests" >&2; exit 2; }
printf '%s\n' "${programs[@]}" |
    xargs -P "$(nproc)" -I{} sh -c 'p="{}"; n=$(basename "$p"); "$p" --gtest_shuffle --gtest_repeat=$1 \
                                   >"$0/$n.log" 2>&1; echo $? >"$0/$n.rc"' "$logs" "$repeat"
passed=0 failed=0 tests_passed=0 tests_failed=0
for p in "${programs[@]}"; do
    n=$(basename "$p")
    rc=$(cat "$logs/$n.rc" 2>/dev/null || echo 1)
    ok=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$logs/$n.log" | tail -1)
    bad=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below.*/\1/p' "$logs/$n.log" | tail -1)
    tests_passed=$((tests_passed + ${ok:-0}))
    tests_failed=$((tests_failed + ${bad:-0}))
    if [ "$rc" = 0 ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "=== $n --gtest_shuffle --gtest_repeat=$repeat failed (exit $rc):"
        cat "$logs/$n.log"
    fi
done
echo "shuffled runs: $passed programs passed, $failed failed; $tests_passed tests passed, $tests_failed failed"
[ "$failed" -eq 0 ]
