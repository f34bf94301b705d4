#!/usr/bin/env bash
# Debit-credit beside pgbench on one private cluster with fsync on: `pgbench -i -s 10` loads pgbench's
# tables, bench/debitcredit/dcload.sql the region's files with the same rows in each kind's record form
# (the relational backend's tables, the structured file server's files, the Qolm kind's tables); then for each kind and N in turn
# pgbench's tpcb-like script with N clients and N synchronous clients of a region with N application
# servers, each running the transaction DCTX (READ UPDATE and REWRITE of ACCOUNTS, TELLERS and BRANCHES,
# WRITE of HISTORY, SYNCPOINT), the two taking turns in slices of a few seconds (the regions stay up through
# a row). Prints TPS, mean latency and the ratio per N, and the processor time a call of the region's
# application servers and of all its processes; then checks that the branch, teller and account balances of
# both agree with their history tables. On the relational kind each row also runs the region's own
# statements sent straight by pgbench (bench/debitcredit/dcbare.sql, on a copy of the files): the rows marked
# "bare statements", the database's share of the region's transaction; and the statements in the relational
# backend's own forms (bench/debitcredit/dchops), sent by one process ("bare statements, one process") and
# through the hand-overs of a region's call alone, client to listener process to server process and back
# ("bare statements, hand-overs").
# Usage: bench/debit-credit.sh [BUILD_DIR]; DC_SECONDS (20: each side's time in a row), DC_SLICE (3: the
# seconds of a slice), DC_CLIENTS ("1 4 8"), DC_SCALE (10), DC_KINDS ("relational structured qolm"), DC_ROUNDS (1:
# how many times each kind's rows run) and DC_RESIDENT (yes: DCTX is a resident program, loaded once per
# server; no: loaded and unloaded at each run) change the run (DC_BARE=no leaves out the bare statements,
# DC_PGBOUNCER=no the rows of pgbench through pgbouncer, which run when pgbouncer is installed);
# DC_BEFORE names a second build tree whose region runs beside in every row, on the same files (its rows are
# marked "before"); DC_MONITOR=yes adds a region of the same build with monitoring on (the default selection,
# every field, one record per transaction to an extrapartition queue) beside in every row (rows marked
# "monitored"; the ratio of its TPS to the region's without monitoring is printed after the table);
# DC_SECURITY=yes adds a region of the same build whose transaction DCTX, its program and its four files
# carry private keys that the caller's user (the default user) holds, checked internally, beside the
# region whose every resource is public (rows marked "secured"; the ratio is printed after the table), with
# DC_SECURITY_MONITOR=yes monitored too, as the monitored side is. DC_PAIR=yes runs it all against a primary
# with a synchronous standby (scripts/pgcluster.sh start-pair; every commit waits for the standby), without
# the pgbouncer rows; its ratios beside those of a run without it show what the standby costs the region
# against what it costs pgbench. Where valgrind is installed (DC_COUNT=no leaves it out) each kind ends with
# the instructions a call of each of the region's process kinds and of the floor's (count_row), which the
# machine's load does not sway; DC_COUNT_CALLS (200) calls are counted, DC_COUNT_DIR keeps the profiles, and
# DC_COUNT_OPTIONS adds callgrind options (--dump-instr=yes: costs by instruction, for callgrind_annotate --auto);
# DC_COUNT_MONITOR=yes counts a region with monitoring on as the monitored side has it, and DC_COUNT_CLIENTS
# (1) counts that many clients at once on as many servers. DC_DETAIL=yes prints a call's processor time and
# context switches by process kind after the table; DC_APART=yes adds to each row of N above 1 the rows "N
# regions of one server": N regions of one application server each, a client each, all at the same time.
set -euo pipefail
build=$(cd "${1:-build-release}" && pwd)
stage=$build/stage
here=$(cd "$(dirname "$0")" && pwd)
scripts=$here/../scripts
seconds=${DC_SECONDS:-20}
scale=${DC_SCALE:-10}
work=$(mktemp -d /tmp/kovadc.XXXXXX)
region=
declare -A regions mains
pgb_dir= pgb_pid=
# The shared memory of a region that was killed: nothing of its own removes it. It answers 0 when there is
# none (the pattern then stays as it is): under set -e a failure in the clean-up at exit would end it before
# the cluster is stopped and the work directory removed.
remove_shm() {
    for f in /dev/shm/*"$1"*; do [ ! -e "$f" ] || rm -f "$f"; done
}
cleanup() {
    [ -z "$pgb_pid" ] || kill "$pgb_pid" 2>/dev/null || true
    [ -z "$pgb_dir" ] || rm -rf "$pgb_dir"
    for m in "${mains[@]}"; do
        [ -z "$m" ] || kill -KILL -- "-$m" 2>/dev/null || true
    done
    for r in "${regions[@]}"; do
        remove_shm "$r"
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
if [ "${DC_MONITOR:-no}" = yes ]; then
    sides+=(monitored)
    builds[monitored]=$build
fi
if [ "${DC_SECURITY:-no}" = yes ]; then
    sides+=(secured)
    builds[secured]=$build
fi
# The counted side: a region of this build whose processes run under callgrind (see count_row).
counting=no
if [ "${DC_COUNT:-yes}" != no ] && command -v valgrind >/dev/null; then
    counting=yes
    builds[counted]=$build
fi
# Apart: with DC_APART=yes each row of N above 1 also runs N regions of one application server each, a
# client each, at the same time (see apart_run).
apart=()
if [ "${DC_APART:-no}" = yes ]; then
    # shellcheck disable=SC2086
    most=$(printf '%s\n' ${DC_CLIENTS:-1 4 8} | sort -n | tail -1)
    for i in $(seq 1 "$most"); do
        apart+=("apart$i")
        builds[apart$i]=$build
    done
fi
for side in "${sides[@]}" "${apart[@]}" $([ "$counting" = no ] || echo counted); do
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
# Shared buffers that hold every side's tables, so that a side's slice does not find its pages pushed out by
# the side before it.
pair=${DC_PAIR:-no}
conninfo=$("$scripts/pgcluster.sh" "$([ "$pair" = yes ] && echo start-pair || echo start)" "$work/data/pgcluster" \
    --fsync --shared-buffers=1GB)
. "$scripts/pgenv.sh"
pg_export_env "$conninfo"
sql() { psql -X -q -v ON_ERROR_STOP=1 "$@"; }
checks=()

echo "== loading scale $scale: pgbench's tables and the region's files on both kinds"
pgbench -i -q -s "$scale" >"$work/pgbench-init.out" 2>&1 || { cat "$work/pgbench-init.out"; exit 1; }
# A kind's files: the relational backend's tables, files of the structured file server srv1, or tables of
# the Qolm kind.
server_of() {
    case $1 in structured) echo "-v server=srv1" ;; qolm) echo "-v qolm=1" ;; esac
}
suffix_of() {
    case $1 in structured) echo DS ;; qolm) echo DQ ;; *) echo DC ;; esac
}
kinds=${DC_KINDS:-relational structured qolm}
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
# The loads' dirty pages written now, not during the first row.
sql -c CHECKPOINT

# pgbench's tpcb-like through pgbouncer (Debian's package), the middle tier a user would put in front of
# PostgreSQL instead of a transaction monitor: transaction pooling, a pool of N server connections, pgbench's
# extended protocol (a transaction pool keeps no prepared statement). One per row, on a Unix socket in a
# directory of its own; as root it runs as the cluster's owner, as the cluster does.
pgbouncer=no
if [ "${DC_PGBOUNCER:-yes}" != no ] && [ "$pair" != yes ] && command -v pgbouncer >/dev/null; then pgbouncer=yes; fi
start_pgbouncer() {
    local as=()
    pgb_dir=$(mktemp -d /tmp/kovapgb.XXXXXX)
    printf '"%s" ""\n' "$PGUSER" >"$pgb_dir/users.txt"
    printf '%s\n' "[databases]" "$PGDATABASE = host=$PGHOST port=$PGPORT dbname=$PGDATABASE user=$PGUSER" \
        "[pgbouncer]" "listen_addr =" "listen_port = 6432" "unix_socket_dir = $pgb_dir" "unix_socket_mode = 0700" \
        "auth_type = trust" "auth_file = $pgb_dir/users.txt" "pool_mode = transaction" "default_pool_size = $1" \
        "max_client_conn = $(($1 + 10))" "logfile = $pgb_dir/pgbouncer.log" >"$pgb_dir/pgbouncer.ini"
    if [ "$(id -u)" -eq 0 ]; then
        chown -R postgres "$pgb_dir"
        as=(-u postgres)
    fi
    pgbouncer "${as[@]}" "$pgb_dir/pgbouncer.ini" >/dev/null 2>&1 &
    pgb_pid=$!
    for _ in $(seq 1 100); do
        [ -S "$pgb_dir/.s.PGSQL.6432" ] && return 0
        sleep 0.1
    done
    echo "pgbouncer did not start"; cat "$pgb_dir/pgbouncer.log" 2>/dev/null || true
    exit 1
}
stop_pgbouncer() {
    kill "$pgb_pid" 2>/dev/null || true
    wait "$pgb_pid" 2>/dev/null || true
    rm -rf "$pgb_dir"
    pgb_pid= pgb_dir=
}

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
# and the Qolm kind with the SQL runtime as its XA product; a Qolm region is made on the cluster's database).
make_region() {
    local kind=$1 suffix made=()
    suffix=$(suffix_of "$kind")
    [ "$kind" != qolm ] || made=(--qolm)
    dir=$("$stage/bin/kovamkrg" "${made[@]}" "$work/data" "$region" ${made:+"$PGDATABASE"})
    cp "$build/bench/debitcredit/programs/DCTX.so" "$dir/bin/DCTX.so"
    # The secured side's key: resource key 5 and transaction key 5, which the default user alone holds.
    local keyed=()
    [ "$side" != secured ] || keyed=('RSLKey=5')
    stanza PD DCTX 'ActivateOnStartup=yes' 'PathName="DCTX"' "Resident=${DC_RESIDENT:-yes}" "${keyed[@]}"
    if [ "$side" = secured ]; then
        stanza TD DCTX 'ActivateOnStartup=yes' 'ProgName="DCTX"' 'RSLKey=5' 'TSLKey=5' 'RSLCheck=internal' \
            'TSLCheck=internal'
        sed -i '/^KOVADEF:$/,/^$/ { s/^TSLKeyList=.*/TSLKeyList=1|5/; s/^RSLKeyList=.*/RSLKeyList=5/ }' \
            "$dir/database/UD/UD.stanza"
    else
        stanza TD DCTX 'ActivateOnStartup=yes' 'ProgName="DCTX"'
    fi
    for f in ACCOUNTS:ACC TELLERS:TEL BRANCHES:BRA HISTORY:HIS; do
        if [ "$kind" = structured ]; then
            stanza FD "${f%%:*}" 'ActivateOnStartup=yes' 'OpenStatus=closed' 'EmptyOpt=do_not_empty' \
                "BaseName=\"${f#*:}$suffix\"" 'IndexName="PRIMARY"' 'FileServer="srv1"' "${keyed[@]}"
        else
            stanza FD "${f%%:*}" 'ActivateOnStartup=yes' 'OpenStatus=closed' 'EmptyOpt=do_not_empty' \
                "BaseName=\"${f#*:}$suffix\"" "IndexName=\"${f#*:}${suffix}I\"" "${keyed[@]}"
        fi
    done
    if [ "$side" = monitored ] || { [ "$side" = secured ] && [ "${DC_SECURITY_MONITOR:-no}" = yes ]; } ||
        { [ "$side" = counted ] && [ "${DC_COUNT_MONITOR:-no}" = yes ]; }; then
        # The template's queue CMON (data/CMON.out) receives the records.
        sed -i 's/^MonitorStatus=.*/MonitorStatus=yes/; s/^TDQ=.*/TDQ="CMON"/' "$dir/database/MD/MD.stanza"
    fi
    [ "$kind" = structured ] || stanza XAD KOVAPG 'ActivateOnStartup=yes' \
        "SwitchLoadFile=\"$stage/lib/libkovasqlrt.so\"" "XAOpen=\"$conninfo kova_region=$region\""
    for f in "$dir"/database/*/*.stanza.new; do
        cat "$f" >>"${f%.new}"
        rm "$f"
    done
}

# Starts region $region of kind $1 cold with $2 application servers and waits until it runs; the words of
# ${launch[@]} (none, or a valgrind command) run the region's main.
launch=()
start_region() {
    local fs=(FileSystemType=Jorv)
    [ "$1" = structured ] || fs=(FileSystemType=Oracle 'RDBMSInstance="kova"')
    [ "$1" != qolm ] || fs=() # made on the kind
    KOVA_DC_SCALE=$scale ORACLE_HOME=$stage setsid "${launch[@]}" "$stage/bin/kova" -r "$region" StartType=cold \
        "${fs[@]}" "MinServer=$2" "MaxServer=$2" >"$work/kova.$side.out" 2>&1 &
    local main=$!
    mains[$side]=$main
    local state=
    for _ in $(seq 1 $((${#launch[@]} ? 6000 : 600))); do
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
    local main=${mains[$side]}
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
    mains[$side]=
}
field() { sed -n "s/.*$1[ =]*\(-\{0,1\}[0-9.]*\).*/\1/p" | head -1; }
# The median, 99th percentile and longest of the transactions pgbench logged with -l under prefix $1.
logged_spread() {
    compgen -G "$1.*" >/dev/null || { echo "-"; return; }
    cat "$1".* | awk '{ print $3 / 1000 }' | sort -n | awk '{ t[NR] = $1 } END {
        if (NR) printf "p50 %.3f, p99 %.3f, max %.3f", t[int(NR / 2) + 1], t[int(NR * 99 / 100) + 1], t[NR] }'
    rm -f "$1".*
}

# A row of one kind and N runs each side in slices of $slice seconds, the sides taking turns slice by slice
# (the first side moving on by one each slice), until each side has run $seconds: this machine's speed drifts
# over seconds, and sides that alternate this closely meet the same drift. Each side's figures are summed over
# its slices: part_n (transactions), part_t (seconds), part_l (latency times transactions), part_c (the
# region's processor time: servers and all, in clock ticks), part_d (with DC_DETAIL=yes, region_detail's sums).
declare -A part_n part_t part_l part_c part_d
part_reset() { part_n[$1]=0; part_t[$1]=0; part_l[$1]=0; part_c[$1]="0 0"; part_d[$1]=; }
# Adds one slice's transactions $2, rate $3 and mean latency $4 to part $1.
part_add() {
    slice_tps=$3
    read -r part_n[$1] part_t[$1] part_l[$1] < <(awk -v n="${part_n[$1]}" -v t="${part_t[$1]}" -v l="${part_l[$1]}" \
        -v dn="$2" -v r="$3" -v dl="$4" 'BEGIN { if (r > 0) t += dn / r; printf "%d %.6f %.6f\n", n + dn, t, l + dl * dn }')
}
part_tps() { awk -v n="${part_n[$1]}" -v t="${part_t[$1]}" 'BEGIN { printf "%.1f", (t > 0 ? n / t : 0) }'; }
part_lat() { awk -v n="${part_n[$1]}" -v l="${part_l[$1]}" 'BEGIN { printf "%.3f", (n > 0 ? l / n : 0) }'; }
# pgbench with script arguments $3... and $1 clients for one slice, its log under prefix $2, into part $2.
pgbench_slice() {
    local n=$1 part=$2 out mode=prepared
    shift 2
    [ "$part" != pgbouncer ] || mode=extended
    out=$(pgbench "$@" -c "$n" -j "$n" -T "$slice" -M "$mode" -n -l --log-prefix="$work/$part" 2>&1) ||
        { echo "$out"; exit 1; }
    part_add "$part" "$(echo "$out" | sed -n 's/.*actually processed: \([0-9]*\).*/\1/p')" \
        "$(echo "$out" | grep '^tps' | field tps)" "$(echo "$out" | grep 'latency average' | field average)"
}
# The processor time (clock ticks, user and system) of region $region's processes so far: its application
# servers, then all of them.
region_ticks() {
    local servers=0 all=0 pid name stat
    while read -r pid name; do
        { read -r -a stat <"/proc/$pid/stat"; } 2>/dev/null || continue
        all=$((all + stat[13] + stat[14]))
        [ "$name" = kovaas ] && servers=$((servers + stat[13] + stat[14]))
    done < <(region_processes)
    echo "$servers $all"
}
# With DC_DETAIL=yes: region $region's processes so far by kind, a line "NAME UTIME STIME VOLUNTARY
# INVOLUNTARY" each (clock ticks; context switches summed over the threads that run at both looks: a thread
# that ends within them, such as the listener's thread of a client's connection, is not counted).
region_detail() {
    local pid name stat t v i
    local -A ut=() st=() vo=() iv=()
    while read -r pid name; do
        { read -r -a stat <"/proc/$pid/stat"; } 2>/dev/null || continue
        read -r v i < <(awk '/^voluntary_ctxt/ { v += $2 } /^nonvoluntary_ctxt/ { i += $2 } END { print v + 0, i + 0 }' \
            "/proc/$pid"/task/*/status 2>/dev/null || echo 0 0)
        ut[$name]=$((${ut[$name]:-0} + stat[13])) st[$name]=$((${st[$name]:-0} + stat[14]))
        vo[$name]=$((${vo[$name]:-0} + v)) iv[$name]=$((${iv[$name]:-0} + i))
    done < <(region_processes)
    for t in "${!ut[@]}"; do echo "$t ${ut[$t]} ${st[$t]} ${vo[$t]} ${iv[$t]}"; done
}
# Adds the difference of two region_detail outputs $2 (before) and $3 (after) to the detail of part $1.
detail_add() {
    part_d[$1]=$(printf '%s\n' "${part_d[$1]:-}" | awk -v b="$2" -v a="$3" '
        NF == 5 { u[$1] += $2; s[$1] += $3; v[$1] += $4; i[$1] += $5 }
        END { n = split(b, x, "\n"); for (k = 1; k <= n; k++) { split(x[k], f, " "); if (f[1] == "") continue
                u[f[1]] -= f[2]; s[f[1]] -= f[3]; v[f[1]] -= f[4]; i[f[1]] -= f[5] }
              n = split(a, x, "\n"); for (k = 1; k <= n; k++) { split(x[k], f, " "); if (f[1] == "") continue
                u[f[1]] += f[2]; s[f[1]] += f[3]; v[f[1]] += f[4]; i[f[1]] += f[5] }
              for (t in u) print t, u[t], s[t], v[t], i[t] }')
}
# Part $1's detail a call: by process kind, user and system ms and voluntary and involuntary switches.
part_detail() {
    printf '%s\n' "${part_d[$1]:-}" | sort | awk -v n="${part_n[$1]}" -v hz="$(getconf CLK_TCK)" '
        NF == 5 && n > 0 { printf "%s%s user %.3f sys %.3f ms, switches %.2f / %.2f", sep, $1, $2 * 1000 / hz / n,
            $3 * 1000 / hz / n, $4 / n, $5 / n; sep = "; " }'
}
# The processes of region $region, a line "PID NAME" each.
region_processes() {
    local f argv
    for f in /proc/[0-9]*; do
        { mapfile -d '' -t argv <"$f/cmdline"; } 2>/dev/null || continue # a process may end meanwhile
        # Under valgrind: its own words, then the program's path.
        if [ "${argv[0]:-}" = valgrind.bin ]; then
            while [ "${#argv[@]}" -gt 1 ] && [[ "${argv[1]}" == -* ]]; do argv=("${argv[0]}" "${argv[@]:2}"); done
            argv=("$(basename "${argv[1]:-}")" "${argv[@]:2}")
        fi
        [ "${#argv[@]}" -gt 1 ] && [ "${argv[1]}" = "$region" ] && [[ "${argv[0]}" == kova* ]] || continue
        echo "${f#/proc/} ${argv[0]}"
    done
}
# $1 synchronous clients of side $side's running region for $2 (seconds, or xCOUNT calls each), into part
# $side unless $3 is "warm-up".
dcclient_run() {
    local before after dc log=$work/dc-$side.log
    [ -z "${3:-}" ] || log=
    before=$(region_ticks)
    [ "${DC_DETAIL:-no}" != yes ] || [ -n "${3:-}" ] || detail_before=$(region_detail)
    dc=$(DC_LATENCY_LOG=$log KOVA_EPMAP_DIR="$work/data/kova_tmp/epmap" \
        "$build/bench/debitcredit/dcclient" "$region" DCTX "$1" "$2") || { echo "$dc"; cat "$dir"/console.0*; exit 1; }
    after=$(region_ticks)
    [ "${DC_DETAIL:-no}" != yes ] || [ -n "${3:-}" ] || detail_add "$side" "$detail_before" "$(region_detail)"
    answered=$((answered + $(echo "$dc" | field transactions)))
    [ -z "${3:-}" ] || return 0
    part_add "$side" "$(echo "$dc" | field transactions)" "$(echo "$dc" | field tps)" "$(echo "$dc" | field latency_ms)"
    part_c[$side]=$(awk -v s="${part_c[$side]}" -v b="$before" -v a="$after" \
        'BEGIN { split(s, c, " "); split(b, x, " "); split(a, y, " "); print c[1] + y[1] - x[1], c[2] + y[2] - x[2] }')
}
# $2 clients' first calls on side $side's region of kind $1, counted for the balances only: a server's first
# run of DCTX loads the program and opens the files (the servers' first opens wait for one another, a few
# milliseconds each). The servers come up one after another after the region runs, and the one awake takes the
# next call before one asleep, so the calls go on until each of the $2 servers has a history record.
warm_up() {
    local kind=$1 n=$2 pids listed missing=
    for _ in $(seq 1 30); do
        dcclient_run "$n" x20 warm-up
        mapfile -t pids < <(region_processes | awk '$2 == "kovaas" { print $1 }')
        if [ "${#pids[@]}" -ge "$n" ]; then
            listed=$(IFS=,; echo "{${pids[*]}}")
            # shellcheck disable=SC2046
            missing=$(sql -v suffix="$(suffix_of "$kind")" $(server_of "$kind") -v pids="$listed" \
                -f "$here/debitcredit/dcwarm.sql")
            [ "$missing" = 0 ] && return 0
        fi
        sleep 0.2
    done
    echo "   (after the warm-up ${missing:-some} of the $n application servers had run no transaction)"
}
# One slice of $1 clients each alone on a region of its own with one application server (the regions
# apart1 to apart$1), all at the same time, into part apart: the calls overlap as those of one region with $1
# servers do, but no two servers share a region's memory, its locks or its records.
apart_run() {
    local i pids=() before=(0 0) after=(0 0) t n=0 tps=0 lat=0 x
    for i in $(seq 1 "$1"); do
        use_side "apart$i"
        read -r -a t < <(region_ticks)
        before=($((before[0] + t[0])) $((before[1] + t[1])))
        DC_LATENCY_LOG='' KOVA_EPMAP_DIR="$work/data/kova_tmp/epmap" "$build/bench/debitcredit/dcclient" "$region" DCTX 1 \
            "$slice" >"$work/apart$i.out" 2>&1 &
        pids+=($!)
    done
    for i in $(seq 1 "$1"); do
        wait "${pids[$((i - 1))]}" || { cat "$work/apart$i.out"; exit 1; }
        use_side "apart$i"
        read -r -a t < <(region_ticks)
        after=($((after[0] + t[0])) $((after[1] + t[1])))
        x=$(field transactions <"$work/apart$i.out")
        n=$((n + x))
        tps=$(awk -v a="$tps" -v b="$(field tps <"$work/apart$i.out")" 'BEGIN { print a + b }')
        lat=$(awk -v a="$lat" -v b="$(field latency_ms <"$work/apart$i.out")" -v x="$x" 'BEGIN { print a + b * x }')
    done
    answered=$((answered + n))
    part_add apart "$n" "$tps" "$(awk -v l="$lat" -v n="$n" 'BEGIN { print (n > 0 ? l / n : 0) }')"
    part_c[apart]=$(awk -v s="${part_c[apart]}" -v b="${before[*]}" -v a="${after[*]}" \
        'BEGIN { split(s, c, " "); split(b, x, " "); split(a, y, " "); print c[1] + y[1] - x[1], c[2] + y[2] - x[2] }')
}
# The region's processor time a call of part $1: servers / all, in ms.
part_cpu() {
    awk -v c="${part_c[$1]}" -v n="${part_n[$1]}" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { split(c, x, " "); if (n > 0) printf "%.3f / %.3f", x[1] * 1000 / hz / n, x[2] * 1000 / hz / n }'
}
run_slice() {
    case $1 in
    pgbench) echo -n "   pgbench tpcb-like, ${slice} s: "; pgbench_slice "$2" pgbench -b tpcb-like ;;
    pgbouncer)
        echo -n "   pgbench tpcb-like through pgbouncer, ${slice} s: "
        pgbench_slice "$2" pgbouncer -b tpcb-like -h "$pgb_dir" -p 6432
        ;;
    bare)
        echo -n "   the region's statements sent by pgbench, ${slice} s: "
        pgbench_slice "$2" bare -f "$here/debitcredit/dcbare.sql" -D scale="$scale"
        ;;
    direct | hops)
        local out mode=
        if [ "$1" = direct ]; then
            mode=direct
            echo -n "   the region's statements from one process, ${slice} s: "
        else
            echo -n "   the region's statements through the hand-overs alone, ${slice} s: "
        fi
        out=$("$build/bench/debitcredit/dchops" BA "$scale" "$2" "$slice" $mode) || { echo "$out"; exit 1; }
        part_add "$1" "$(echo "$out" | field transactions)" "$(echo "$out" | field tps)" \
            "$(echo "$out" | field latency_ms)"
        # Through the hand-overs: its server processes' and listener's processor time a call, in ticks as the
        # region's, the floor of the region's servers' own.
        [ "$1" != hops ] || part_c[hops]=$(awk -v c="${part_c[hops]}" -v n="$(echo "$out" | field transactions)" \
            -v s="$(echo "$out" | field servers_cpu_ms)" -v l="$(echo "$out" | field listener_cpu_ms)" \
            -v hz="$(getconf CLK_TCK)" 'BEGIN { split(c, x, " "); print x[1] + s * n * hz / 1000, x[2] + (s + l) * n * hz / 1000 }')
        ;;
    apart) echo -n "   $2 regions of one server, ${slice} s: "; apart_run "$2" ;;
    *) use_side "$1"; echo -n "   region ($side), ${slice} s: "; dcclient_run "$2" "$slice" ;;
    esac
    echo "$slice_tps TPS"
}

# The instructions and simulated cache misses a call of each of the region's process kinds, exact whatever
# the machine's load, split by the steps of the call (bench/debitcredit/dccount.py): a region of kind $1 with
# DC_COUNT_CLIENTS (1) application servers whose processes all run under callgrind, its counters zeroed once
# the warm-up is over, DC_COUNT_CALLS (200) calls of each of as many clients, then each process's profile dumped. On the relational kind beside
# it the floor's processes (dchops through the hand-overs: its server and listener), from two
# runs of different lengths: their difference a call, which leaves the set-up out.
counts=()
count_row() {
    local kind=$1 cg=${DC_COUNT_DIR:-$work}/callgrind.$1 calls=${DC_COUNT_CALLS:-200} pid name out len
    local n=${DC_COUNT_CLIENTS:-1}
    local -A kind_of=() files=()
    local args=() floor=() done_in=() pids=() tree
    mkdir -p "$cg"
    use_side counted
    region=D$(printf '%s%04X' "${kind:0:1}" $((RANDOM & 0xFFFF)) | tr a-z A-Z)
    regions[counted]=$region
    make_region "$kind"
    dirs[counted]=$dir
    # shellcheck disable=SC2206
    launch=(valgrind -q --tool=callgrind --cache-sim=yes ${DC_COUNT_OPTIONS:-} --trace-children=yes "--callgrind-out-file=$cg/%p"
        "--log-file=$cg/valgrind.%p")
    start_region "$kind" "$n"
    warm_up "$kind" "$n"
    while read -r pid name; do
        callgrind_control -z "$pid" >/dev/null 2>&1 && kind_of[$pid]=$name
    done < <(region_processes)
    dcclient_run "$n" "x$calls" counted
    for pid in "${!kind_of[@]}"; do
        callgrind_control -d "$pid" >/dev/null 2>&1 && files[${kind_of[$pid]}]+="$cg/$pid.1,"
    done
    for name in "${!files[@]}"; do args+=("$name=${files[$name]}"); done
    # Its profiles are written: the region is killed, not stopped (under valgrind its processes have no
    # pidfds, and a shutdown waits long for them).
    kill -KILL -- "-${mains[counted]}" 2>/dev/null || true
    wait "${mains[counted]}" 2>/dev/null || true
    mains[counted]=
    # Now: the next kind's counted region takes its place among those the clean-up at exit removes.
    remove_shm "$region"
    launch=()
    # The tree's build type beside its figures: a tree built with the contracts runs their checks too.
    tree=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=\(.\+\)/, \1 tree/p' "$build/CMakeCache.txt" 2>/dev/null || true)
    counts+=("instructions a call, $kind, the region's processes ($calls calls of each of $n clients, callgrind$tree):" "$(python3 "$here/debitcredit/dccount.py" $((calls * n)) "${args[@]}")")
    [ "$kind" = relational ] && [ "$bare" = yes ] || return 0
    for len in 12 4; do
        out=$(cd "$cg" && valgrind -q --tool=callgrind --cache-sim=yes "--callgrind-out-file=$cg/hops$len.%p" \
            "--log-file=$cg/valgrind.%p" \
            "$build/bench/debitcredit/dchops" BA "$scale" 1 "$len") || { echo "$out"; exit 1; }
        done_in+=("$(echo "$out" | field transactions)")
        bare_done=$((bare_done + ${done_in[-1]}))
        # Its processes in the order they began: the clients' (as dcclient, not counted), the server, the
        # listener.
        mapfile -t pids < <(find "$cg" -name "hops$len.*" -printf '%f\n' | sed 's/.*\.//' | sort -n)
        [ "${#pids[@]}" = 3 ] || { echo "dchops under callgrind left ${#pids[@]} profiles"; exit 1; }
        [ "$len" = 12 ] || floor+=(--minus "${done_in[1]}")
        floor+=("server=$cg/hops$len.${pids[1]}" "listener=$cg/hops$len.${pids[2]}")
    done
    counts+=("instructions a call, the floor through the hand-overs (dchops, ${done_in[0]} less ${done_in[1]} calls):" \
        "$(python3 "$here/debitcredit/dccount.py" "${done_in[0]}" "${floor[@]}")")
}

results=()
details=()
pgbouncer_ratios=()
monitor_ratios=()
security_ratios=()
rc=0
bare_done=0
slice=${DC_SLICE:-3}
slices=$(((seconds + slice - 1) / slice))
for kind in $kinds; do
    for side in "${sides[@]}" "${apart[@]}"; do
        use_side "$side"
        region=D$(printf '%s%04X' "${kind:0:1}" $((RANDOM & 0xFFFF)) | tr a-z A-Z)
        regions[$side]=$region
        make_region "$kind"
        dirs[$side]=$dir
    done
    answered=0
    for round in $(seq 1 "${DC_ROUNDS:-1}"); do
        for n in ${DC_CLIENTS:-1 4 8}; do
            echo "== $kind, N=$n, round $round: pgbench tpcb-like$([ "$kind" != relational ] || [ "$bare" != yes ] ||
                echo ", the region's statements sent by pgbench") and each region with $n application servers and $n clients running DCTX, $slices slices of ${slice} s each"
            parts=(pgbench)
            [ "$pgbouncer" != yes ] || { start_pgbouncer "$n"; parts+=(pgbouncer); }
            [ "$kind" != relational ] || [ "$bare" != yes ] || parts+=(bare direct hops)
            for side in "${sides[@]}"; do
                use_side "$side"
                start_region "$kind" "$n"
                warm_up "$kind" "$n"
                parts+=("$side")
            done
            running=()
            if [ "${#apart[@]}" -gt 0 ] && [ "$n" -gt 1 ]; then
                running=("${apart[@]:0:$n}")
                for side in "${running[@]}"; do
                    use_side "$side"
                    start_region "$kind" 1
                    warm_up "$kind" 1
                done
                parts+=(apart)
            fi
            # The bare parts too: a row without them (the structured kind's) adds none of their counts again.
            for part in "${parts[@]}" bare direct hops; do part_reset "$part"; done
            for k in $(seq 0 $((slices - 1))); do
                for i in $(seq 0 $((${#parts[@]} - 1))); do
                    run_slice "${parts[$(((i + k) % ${#parts[@]}))]}" "$n"
                done
            done
            for side in "${sides[@]}" "${running[@]}"; do
                use_side "$side"
                stop_region
            done
            [ "$pgbouncer" != yes ] || stop_pgbouncer
            bare_done=$((bare_done + ${part_n[bare]:-0} + ${part_n[direct]:-0} + ${part_n[hops]:-0}))
            pg_tps=$(part_tps pgbench) pg_lat=$(part_lat pgbench) pg_spread=$(logged_spread "$work/pgbench")
            rows=()
            [ "$pgbouncer" != yes ] ||
                rows+=("pgbench through pgbouncer|$(part_tps pgbouncer)|$(part_lat pgbouncer)|$(logged_spread "$work/pgbouncer")|")
            [ "$pgbouncer" != yes ] || pgbouncer_ratios+=("$kind, N=$n, round $round: region / pgbench through \
pgbouncer $(awk -v r="$(part_tps after)" -v b="$(part_tps pgbouncer)" 'BEGIN { printf "%.3f", (b > 0 ? r / b : 0) }')")
            [ "$kind" != relational ] || [ "$bare" != yes ] ||
                rows+=("bare statements|$(part_tps bare)|$(part_lat bare)|$(logged_spread "$work/bare")|"
                    "bare statements, one process|$(part_tps direct)|$(part_lat direct)|-|"
                    "bare statements, hand-overs|$(part_tps hops)|$(part_lat hops)|-|$(part_cpu hops)")
            [ "${DC_MONITOR:-no}" != yes ] || monitor_ratios+=("$kind, N=$n, round $round: monitoring on / off \
$(awk -v on="$(part_tps monitored)" -v off="$(part_tps after)" 'BEGIN { printf "%.3f", (off > 0 ? on / off : 0) }')")
            [ "${DC_SECURITY:-no}" != yes ] || security_ratios+=("$kind, N=$n, round $round: security in force / \
every resource public $(awk -v on="$(part_tps secured)" -v off="$(part_tps after)" \
                'BEGIN { printf "%.3f", (off > 0 ? on / off : 0) }')")
            [ "${#running[@]}" = 0 ] ||
                rows+=("$kind ($n regions of one server)|$(part_tps apart)|$(part_lat apart)|-|$(part_cpu apart)")
            for side in "${sides[@]}"; do
                label=$kind
                [ "$side" = after ] || label="$kind ($side)"
                rows+=("$label|$(part_tps "$side")|$(part_lat "$side")|$(logged_spread "$work/dc-$side")|$(part_cpu "$side")")
                [ "${DC_DETAIL:-no}" != yes ] || details+=("$label, N=$n, round $round, a call: $(part_detail "$side")")
            done
            for row in "${rows[@]}"; do
                IFS='|' read -r label dt dl spread cpu <<<"$row"
                results+=("$(awk -v k="$label" -v n="$n" -v r="$round" -v pt="$pg_tps" -v pl="$pg_lat" -v dt="$dt" \
                    -v dl="$dl" -v sp="$spread" -v ps="$pg_spread" -v cpu="${cpu:--}" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
                    'BEGIN { printf "| %s | %d | %d | %.1f | %.2f ms (%s) | %.1f | %.2f ms (%s) | %s | %.2f | %s |", k, n, r, pt,
                        pl, ps, dt, dl, sp, cpu, dt / pt, load }')")
            done
        done
    done
    [ "$counting" = no ] || count_row "$kind"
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
echo "debit-credit, scale $scale, ${slices} slices of ${slice} s per side and row, fsync on$([ "$pair" != yes ] ||
    echo ", a synchronous standby"); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| kind | N | round | pgbench TPS | pgbench latency (mean; p50, p99, max) | region TPS | region latency (mean; p50, p99, max) | region CPU ms a call (servers / all) | region/pgbench | load |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${results[@]}"
echo
[ "${#counts[@]}" = 0 ] || { printf '%s\n\n' "${counts[@]}"; }
[ "${#details[@]}" = 0 ] || { printf '%s\n' "${details[@]}"; echo; }
[ "${#pgbouncer_ratios[@]}" = 0 ] || { printf '%s\n' "${pgbouncer_ratios[@]}"; echo; }
[ "${#monitor_ratios[@]}" = 0 ] || { printf '%s\n' "${monitor_ratios[@]}"; echo; }
[ "${#security_ratios[@]}" = 0 ] || { printf '%s\n' "${security_ratios[@]}"; echo; }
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
