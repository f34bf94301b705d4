#!/usr/bin/env bash
# Debit-credit beside pgbench on one private cluster with fsync on: `pgbench -i -s 10` loads pgbench's
# tables, bench/debitcredit/dcload.sql the region's files with the same rows in each kind's record form
# (the relational backend's tables, the structured file server's files); then for each kind and N in turn
# pgbench's tpcb-like script with N clients and N synchronous clients of a region with N application
# servers, each running the transaction DCTX (READ UPDATE and REWRITE of ACCOUNTS, TELLERS and BRANCHES,
# WRITE of HISTORY, SYNCPOINT). Prints TPS, mean latency and the ratio per N, and the processor time a call
# of the region's application servers and of all its processes; then checks that the branch, teller and
# account balances of both agree with their history tables. On
# the relational kind each round also runs the region's own statements sent straight by pgbench
# (bench/debitcredit/dcbare.sql, on a copy of the files): the rows marked "bare statements", the database's
# share of the region's transaction.
# Usage: bench/debit-credit.sh [BUILD_DIR]; DC_SECONDS (20), DC_CLIENTS ("1 4 8"), DC_SCALE (10), DC_KINDS
# ("relational structured"), DC_ROUNDS (1: how many times each kind's rows run, interleaved) and
# DC_RESIDENT (yes: DCTX is a resident program, loaded once per server; no: loaded and unloaded at each run)
# change the run (DC_BARE=no leaves out the bare statements); DC_BEFORE names a second build tree whose
# region runs beside in every round, on the same files (its rows are marked "before").
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
stage=$build/stage
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../scripts
seconds=${DC_SECONDS:-20}
scale=${DC_SCALE:-10}
work=$(mktemp -d /tmp/kovadc.XXXXXX)
region=
main=
declare -A regions
cleanup() {
    if [ -n "$main" ]; then kill -KILL -- "-$main" 2>/dev/null || true; fi
    for r in "${regions[@]}"; do
        for f in /dev/shm/*"$r"*; do [ -e "$f" ] && rm -f "$f"; done
    done
    "$scripts/pgcluster.sh" stop "$work/data/pgcluster" >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM HUP
mkdir -p -m 0700 "$work/data"
# Each build tree's side has its region, and a registry that installs its stage.
declare -A builds dirs
sides=(after)
builds[after]=$build
if [ -n "${DC_BEFORE:-}" ]; then
    sides+=(before)
    builds[before]=$(cd "$DC_BEFORE" && pwd)
fi
for side in "${sides[@]}"; do
    printf '[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nInstallPath=%s\nDataPath=%s\n' \
        "${builds[$side]}/stage" "$work/data" >"$work/registry.$side"
done
use_side() {
    side=$1
    build=${builds[$side]}
    stage=$build/stage
    export KOVA_REGISTRY="$work/registry.$side"
    region=${regions[$side]:-}
    dir=${dirs[$side]:-}
}
use_side after
export KOVA_NO_SERVICE=1
conninfo=$("$scripts/pgcluster.sh" start "$work/data/pgcluster" --fsync)
. "$scripts/pgenv.sh"
pg_export_env "$conninfo"
sql() { psql -X -q -v ON_ERROR_STOP=1 "$@"; }
checks=()

echo "== loading scale $scale: pgbench's tables and the region's files on both kinds"
pgbench -i -q -s "$scale" >"$work/pgbench-init.out" 2>&1 || { cat "$work/pgbench-init.out"; exit 1; }
# A kind's files: the relational backend's tables, or files of the structured file server srv1.
server_of() { [ "$1" = structured ] && echo "-v server=srv1"; true; }
suffix_of() { [ "$1" = structured ] && echo DS || echo DC; }
kinds=${DC_KINDS:-relational structured}
for kind in $kinds; do
    # shellcheck disable=SC2046
    sql -v suffix="$(suffix_of "$kind")" -v scale="$scale" $(server_of "$kind") -f "$here/debitcredit/dcload.sql"
done
bare=no
if [[ " $kinds " == *" relational "* ]] && [ "${DC_BARE:-yes}" != no ]; then
    bare=yes
    sql -v suffix=BA -v scale="$scale" -f "$here/debitcredit/dcload.sql"
fi
if [[ " $kinds " == *" relational "* ]]; then
    same=$(sql -At -c "SELECT (SELECT count(*) FROM pgbench_accounts) = (SELECT count(*) FROM kova.accdc) AND
        (SELECT count(*) FROM pgbench_tellers) = (SELECT count(*) FROM kova.teldc) AND
        (SELECT count(*) FROM pgbench_branches) = (SELECT count(*) FROM kova.bradc)")
    [ "$same" = t ] || { echo "the region's files do not hold pgbench's rows"; exit 1; }
fi

# A stanza KEY of class CLS for region directory $dir: the class's default stanza with the given Name=Value
# lines in place of its own.
stanza() {
    local cls=$1 key=$2
    shift 2
    awk -v key="$key" -v values="$(printf '%s\n' "$@")" '
        BEGIN { n = split(values, v, "\n"); for (i = 1; i <= n; i++) { e = index(v[i], "="); if (e) set[substr(v[i], 1, e - 1)] = v[i] } }
        /^:ml13$/ { on = 1; print key ":"; next }
        on && /^$/ { print ""; exit }
        on { e = index($0, "="); name = substr($0, 1, e - 1); print (name in set) ? set[name] : $0 }
    ' "$dir/database/$cls/$cls.stanza" >>"$dir/database/$cls/$cls.stanza.new"
}
# Makes region $region of kind $1 in $dir: DCTX and its transaction and the four files (on the relational
# kind with the SQL runtime as its XA product).
make_region() {
    local kind=$1 suffix
    suffix=$(suffix_of "$kind")
    dir=$("$stage/bin/kovamkrg" "$work/data" "$region")
    cp "$build/bench/debitcredit/programs/DCTX.so" "$dir/bin/DCTX.so"
    stanza PD DCTX 'ActivateOnStartup=yes' 'PathName="DCTX"' "Resident=${DC_RESIDENT:-yes}"
    stanza TD DCTX 'ActivateOnStartup=yes' 'ProgName="DCTX"'
    for f in ACCOUNTS:ACC TELLERS:TEL BRANCHES:BRA HISTORY:HIS; do
        if [ "$kind" = structured ]; then
            stanza FD "${f%%:*}" 'ActivateOnStartup=yes' 'OpenStatus=closed' 'EmptyOpt=do_not_empty' \
                "BaseName=\"${f#*:}$suffix\"" 'IndexName="PRIMARY"' 'FileServer="srv1"'
        else
            stanza FD "${f%%:*}" 'ActivateOnStartup=yes' 'OpenStatus=closed' 'EmptyOpt=do_not_empty' \
                "BaseName=\"${f#*:}$suffix\"" "IndexName=\"${f#*:}${suffix}I\""
        fi
    done
    [ "$kind" = structured ] || stanza XAD KOVAPG 'ActivateOnStartup=yes' \
        "SwitchLoadFile=\"$stage/lib/libkovasqlrt.so\"" "XAOpen=\"$conninfo kova_region=$region\""
    for f in "$dir"/database/*/*.stanza.new; do
        cat "$f" >>"${f%.new}"
        rm "$f"
    done
}

# Starts region $region of kind $1 cold with $2 application servers and waits until it runs.
start_region() {
    local fs=(FileSystemType=Jorv)
    [ "$1" = structured ] || fs=(FileSystemType=Oracle 'RDBMSInstance="kova"')
    KOVA_DC_SCALE=$scale ORACLE_HOME=$stage setsid "$stage/bin/kova" -r "$region" StartType=cold "${fs[@]}" \
        "MinServer=$2" "MaxServer=$2" >"$work/kova.out" 2>&1 &
    main=$!
    local state=
    for _ in $(seq 1 600); do
        state=$(od -An -tu4 "$dir/region.Dynamicinfo" 2>/dev/null | tr -d ' ' || true)
        [ "$state" = 1 ] && return 0
        kill -0 "$main" 2>/dev/null || break
        sleep 0.1
    done
    echo "the region did not reach running"; cat "$dir"/console.0* 2>/dev/null || true
    exit 1
}
# A normal shutdown; a region still there after a minute is killed and the run fails.
stop_region() {
    kill -HUP "$main"
    for _ in $(seq 1 600); do
        kill -0 "$main" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$main" 2>/dev/null; then
        echo "the region did not end its shutdown"; tail -20 "$dir"/console.0*
        exit 1
    fi
    wait "$main" || true
    main=
}
field() { sed -n "s/.*$1[ =]*\(-\{0,1\}[0-9.]*\).*/\1/p" | head -1; }
# The median, 99th percentile and longest of the transactions pgbench logged with -l under prefix $1.
logged_spread() {
    cat "$1".* | awk '{ print $3 / 1000 }' | sort -n | awk '{ t[NR] = $1 } END {
        if (NR) printf "p50 %.3f, p99 %.3f, max %.3f", t[int(NR / 2) + 1], t[int(NR * 99 / 100) + 1], t[NR] }'
    rm -f "$1".*
}

# One side's row of kind $kind with $1 clients: pgbench's figures into pg_tps and pg_lat, the region's
# into dc_tps and dc_lat (and its answered calls counted).
run_pgbench() {
    echo "== $kind, N=$1: pgbench tpcb-like, ${seconds} s"
    pg=$(pgbench -b tpcb-like -c "$1" -j "$1" -T "$seconds" -M prepared -n -l --log-prefix="$work/pg" 2>&1) ||
        { echo "$pg"; exit 1; }
    pg_tps=$(echo "$pg" | grep '^tps' | field tps)
    pg_lat=$(echo "$pg" | grep 'latency average' | field average)
    pg_spread=$(logged_spread "$work/pg")
}
# The region's statements of the relational kind, sent by pgbench itself: bare_tps, bare_lat, and the
# transactions counted into bare_done.
bare_done=0
run_bare() {
    echo "== $kind, N=$1: the region's statements sent by pgbench, ${seconds} s"
    pg=$(pgbench -f "$here/debitcredit/dcbare.sql" -D scale="$scale" -c "$1" -j "$1" -T "$seconds" -M prepared \
        -n -l --log-prefix="$work/bare" 2>&1) || { echo "$pg"; exit 1; }
    bare_spread=$(logged_spread "$work/bare")
    bare_tps=$(echo "$pg" | grep '^tps' | field tps)
    bare_lat=$(echo "$pg" | grep 'latency average' | field average)
    bare_done=$((bare_done + $(echo "$pg" | sed -n 's/.*actually processed: \([0-9]*\).*/\1/p')))
}
# The processor time (clock ticks, user and system) of region $region's processes so far: its application
# servers, then all of them.
region_ticks() {
    local servers=0 all=0 f argv stat
    for f in /proc/[0-9]*; do
        { mapfile -d '' -t argv <"$f/cmdline"; } 2>/dev/null || continue # a process may end meanwhile
        [ "${#argv[@]}" -gt 1 ] && [ "${argv[1]}" = "$region" ] && [[ "${argv[0]}" == kova* ]] || continue
        { read -r -a stat <"$f/stat"; } 2>/dev/null || continue
        all=$((all + stat[13] + stat[14]))
        [ "${argv[0]}" = kovaas ] && servers=$((servers + stat[13] + stat[14]))
    done
    echo "$servers $all"
}
run_region() {
    echo "== $kind, N=$1: region ($side) with $1 application servers, $1 clients running DCTX, ${seconds} s"
    start_region "$kind" "$1"
    local before after
    before=$(region_ticks)
    dc=$(KOVA_EPMAP_DIR="$work/data/kova_tmp/epmap" "$build/bench/debitcredit/dcclient" "$region" DCTX "$1" \
        "$seconds") || { echo "$dc"; cat "$dir"/console.0*; exit 1; }
    after=$(region_ticks)
    stop_region
    dc_cpu=$(awk -v b="$before" -v a="$after" -v n="$(echo "$dc" | field transactions)" -v hz="$(getconf CLK_TCK)" '
        BEGIN { split(b, x, " "); split(a, y, " "); if (n > 0) printf "%.3f / %.3f", (y[1] - x[1]) * 1000 / hz / n, (y[2] - x[2]) * 1000 / hz / n }')
    answered=$((answered + $(echo "$dc" | field transactions)))
    dc_tps=$(echo "$dc" | field tps)
    dc_lat=$(echo "$dc" | field latency_ms)
    dc_spread="p50 $(echo "$dc" | field p50_ms), p99 $(echo "$dc" | field p99_ms), max $(echo "$dc" | field max_ms)"
}

results=()
rc=0
for kind in $kinds; do
    for side in "${sides[@]}"; do
        use_side "$side"
        region=D$(printf '%s%04X' "${kind:0:1}" $((RANDOM & 0xFFFF)) | tr a-z A-Z)
        regions[$side]=$region
        make_region "$kind"
        dirs[$side]=$dir
    done
    answered=0
    # Rounds take turns at which side runs first, so neither always meets the other's checkpoint.
    for round in $(seq 1 "${DC_ROUNDS:-1}"); do
        for n in ${DC_CLIENTS:-1 4 8}; do
            # With two build trees their regions take turns too, every second round the other first.
            order=("${sides[@]}")
            [ $(((round - 1) / 2 % 2)) = 0 ] || order=("${sides[@]:1}" "${sides[0]}")
            rows=()
            [ $((round % 2)) = 0 ] || run_pgbench "$n"
            if [ "$kind" = relational ] && [ "$bare" = yes ]; then
                run_bare "$n"
                rows+=("bare statements|$bare_tps|$bare_lat|$bare_spread|")
            fi
            for side in "${order[@]}"; do
                use_side "$side"
                run_region "$n"
                label=$kind
                [ "$side" = after ] || label="$kind ($side)"
                rows+=("$label|$dc_tps|$dc_lat|$dc_spread|$dc_cpu")
            done
            [ $((round % 2)) = 1 ] || run_pgbench "$n"
            for row in "${rows[@]}"; do
                IFS='|' read -r label dt dl spread cpu <<<"$row"
                results+=("$(awk -v k="$label" -v n="$n" -v r="$round" -v pt="$pg_tps" -v pl="$pg_lat" -v dt="$dt" \
                    -v dl="$dl" -v sp="$spread" -v ps="$pg_spread" -v cpu="${cpu:--}" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
                    'BEGIN { printf "| %s | %d | %d | %.1f | %.2f ms (%s) | %.1f | %.2f ms (%s) | %s | %.2f | %s |", k, n, r, pt,
                        pl, ps, dt, dl, sp, cpu, dt / pt, load }')")
            done
        done
    done
    # shellcheck disable=SC2046
    dc=$(sql -v suffix="$(suffix_of "$kind")" $(server_of "$kind") -f "$here/debitcredit/dccheck.sql")
    checks+=("region, $kind: $dc; answered $answered")
    read -r _ hist _ sum _ acc _ tel _ bra _ badt _ badb <<<"$dc"
    if [ "$hist" != "$answered" ] || [ "$acc" != "$sum" ] || [ "$tel" != "$sum" ] || [ "$bra" != "$sum" ] ||
        [ "$badt" != 0 ] || [ "$badb" != 0 ]; then
        checks+=("region, $kind: the balances do not agree with the history"); rc=1
    fi
done
if [ "$bare" = yes ]; then
    dc=$(sql -v suffix=BA -f "$here/debitcredit/dccheck.sql")
    checks+=("bare statements: $dc; processed $bare_done")
    read -r _ hist _ sum _ acc _ tel _ bra _ badt _ badb <<<"$dc"
    if [ "$hist" != "$bare_done" ] || [ "$acc" != "$sum" ] || [ "$tel" != "$sum" ] || [ "$bra" != "$sum" ] ||
        [ "$badt" != 0 ] || [ "$badb" != 0 ]; then
        checks+=("bare statements: the balances do not agree with the history"); rc=1
    fi
fi

echo
echo "debit-credit, scale $scale, ${seconds} s per run, fsync on; load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| kind | N | round | pgbench TPS | pgbench latency (mean; p50, p99, max) | region TPS | region latency (mean; p50, p99, max) | region CPU ms a call (servers / all) | region/pgbench | load |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${results[@]}"
echo
printf '%s\n' "${checks[@]}"
pg=$(sql -At -F ' ' -c "SELECT (SELECT count(*) FROM pgbench_history), (SELECT coalesce(sum(delta), 0) FROM pgbench_history),
    (SELECT sum(abalance) FROM pgbench_accounts), (SELECT sum(tbalance) FROM pgbench_tellers),
    (SELECT sum(bbalance) FROM pgbench_branches)")
echo "pgbench: history sum accounts tellers branches: $pg"
read -r _ psum pacc ptel pbra <<<"$pg"
if [ "$pacc" != "$psum" ] || [ "$ptel" != "$psum" ] || [ "$pbra" != "$psum" ]; then
    echo "pgbench: the balances do not agree with the history"; rc=1
fi
[ "$rc" = 0 ] && echo "balances agree"
exit "$rc"
