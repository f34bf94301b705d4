#!/usr/bin/env bash
# The counted row of the two-region benchmarks: bench_fslink's loops with both regions' processes under
# callgrind (each thread apart, system calls counted), every process's counters zeroed once a loop's warm-up
# is over and dumped at its end, then each process kind's instructions and system calls a round by step
# (bench/debitcredit/dccount.py); beside them the bare sides under callgrind the same way: the loopback round
# trips of 1 KB and 4 bytes and the six-hop floor of 1 KB, of 12 bytes and of the SYNCPOINT's frames, each run
# twice (ROUNDS and a quarter of them) and the difference taken, which leaves the set-up out.
# usage: bench/fslink-count.sh [BUILD] (default build-release); FSLINK_COUNT_ROUNDS (200) rounds a loop,
# FSLINK_COUNT_DIR keeps the profiles (a new directory under /tmp otherwise, removed at the end); profiles an
# earlier run left there are summed again without a new run.
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
rounds=${FSLINK_COUNT_ROUNDS:-200}
dir=${FSLINK_COUNT_DIR:-}
if [ -z "$dir" ]; then
    dir=$(mktemp -d /tmp/kovafsc.XXXXXX)
    trap 'rm -rf "$dir"' EXIT
fi
[ -d "$dir" ] || mkdir -m 0700 "$dir"
count=("$here/debitcredit/dccount.py")
# A listener's thread by what it runs; a thread of the floor by the system calls it makes (its hops inline).
thread_of() {
    if grep -q 'comip::readMsg' "$1"; then echo "receive thread"
    elif grep -q 'comip::sendThread' "$1"; then echo "send threads"
    else echo "other threads"; fi
}
floor_thread_of() {
    if grep -q '^c\?fn=([0-9]*) recv$' "$1"; then echo "receive threads"
    elif grep -q '^c\?fn=([0-9]*) send$' "$1"; then echo "send threads"
    else echo "mirror thread"; fi
}

[ -f "$dir/shippedsync/kinds" ] ||
    KOVATEST_COUNT_DIR=$dir KOVATEST_ROUNDS=$rounds "$build/bench/bench_fslink" --gtest_filter=ShippedLink.Count
for loop in bsync local shipped async shippedsync; do
    declare -A files=()
    while read -r region program file; do
        case $program in
        kovaas)
            # The task's own thread (A's requester, B's mirror) apart from the servers' other threads.
            if grep -q 'kova_api_exec_c\|ComFS_' "$file"; then kind="$region application server: the task's thread"
            else kind="$region application servers: other threads"; fi ;;
        kovaip) kind="$region listener (kovaip): $(thread_of "$file")" ;;
        *) kind="$region other processes" ;;
        esac
        files[$kind]+="$file,"
    done <"$dir/$loop/kinds"
    args=()
    for kind in "${!files[@]}"; do args+=("$kind=${files[$kind]}"); done
    unset files
    echo "== $loop: $rounds rounds"
    python3 "${count[@]}" "$rounds" "${args[@]}"
done

quarter=$((rounds / 4))
for row in 1024 4 floor1024 floor12 floorsync; do
    args=()
    for n in "$rounds" "$quarter"; do
        [ -f "$dir/bare.$row.$n.out" ] ||
        KOVATEST_COUNT_BARE=$row KOVATEST_ROUNDS=$n valgrind -q --tool=callgrind --cache-sim=yes \
            --collect-systime=usec --separate-threads=yes "--callgrind-out-file=$dir/bare.$row.$n.%p" \
            "--log-file=$dir/bare.valgrind.%p" "$build/bench/bench_fslink" --gtest_filter=BareCount.Rounds \
            >"$dir/bare.$row.$n.out" 2>&1 || { cat "$dir/bare.$row.$n.out"; exit 1; }
        declare -A files=()
        for file in "$dir/bare.$row.$n".*-[0-9]*; do
            case $file in
            *-01) kind=caller ;;
            *) kind="echo thread"; [[ $row != floor* ]] || kind=$(floor_thread_of "$file") ;;
            esac
            files[$kind]+="$file,"
        done
        [ "$n" = "$rounds" ] || args+=(--minus "$n")
        for kind in $(printf '%s\n' "${!files[@]}" | sort | tr ' ' '_'); do
            args+=("${kind//_/ }=${files[${kind//_/ }]}")
        done
        unset files
    done
    echo "== bare $row: $rounds less $quarter rounds"
    python3 "${count[@]}" "$rounds" "${args[@]}"
done
