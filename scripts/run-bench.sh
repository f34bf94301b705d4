#!/usr/bin/env bash
# Runs every benchmark of a build with interleaved repetitions, each from its install tree (KOVAPATH is the
# build's stage), keeps their JSON results in BUILD/bench-results and ends with one table of all of them.
# Usage: scripts/run-bench.sh [BUILD_DIR]; BENCH_REPS (5), BENCH_MIN_TIME (0.2 s) and BENCH_FILTER (all)
# change the run. A program that fails, or a row of it that reports an error, fails the run.
set -uo pipefail
build="$(cd "${1:-build-release}" && pwd)"
export KOVAPATH="$build/stage"
out="$build/bench-results"
rm -rf "$out"
mkdir -p "$out"
rc=0
for b in "$build"/bench/bench_*; do
    [ -x "$b" ] || continue
    name=$(basename "$b")
    echo "== $name"
    if ! (cd "$out" && "$b" --benchmark_repetitions="${BENCH_REPS:-5}" \
        --benchmark_enable_random_interleaving=true --benchmark_min_time="${BENCH_MIN_TIME:-0.2}" \
        --benchmark_display_aggregates_only=true --benchmark_filter="${BENCH_FILTER:-.}" \
        --benchmark_out="$out/$name.json" --benchmark_out_format=json); then
        echo "$name failed" >&2
        rc=1
    elif ! python3 -c 'import json, sys
bad = [b["name"] + ": " + b.get("error_message", "") for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("error_occurred")]
print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)' "$out/$name.json"; then
        # A row that could not run (its set-up failed) fails the run as a failing program does.
        echo "$name failed" >&2
        rc=1
    fi
done
echo
python3 "$(dirname "$0")/bench-table.py" "$out"/*.json || rc=1
exit "$rc"
