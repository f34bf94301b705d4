#!/usr/bin/env bash
# The demo: a private database cluster and a region with the sample programs and their ACCOUNTS table, whose
# start-up program GREET writes CSMT lines through WRITE OPERATOR; a payment through kovarpcc that changes
# two accounts, writes a temporary-storage and a transient-data queue and STARTs a report in 2 s; an application server killed inside a unit of work, whose change is not there;
# the account inquiry screen through the region's TN3270 gateway kovatnd, driven by the emulator s3270 and
# shown as its user sees it;
# a normal stop, an auto start that finds the committed work, and the stop of region and cluster. One line per
# step; everything it made goes at its end, whatever happened (the machine's own cluster is never touched).
set -euo pipefail
build=${1:-build}
stage=$(cd "$build/stage" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
demo=$(mktemp -d /tmp/kovademo.XXXXXX)
region=DEMO$(printf '%04X' $((RANDOM & 0xFFFF)))
main=
step() { printf '== %s\n' "$*"; }
fail() {
    {
        printf '== FAILED: %s\n' "$*"
        [ -n "${dir:-}" ] && grep -h '^QMV.\{6\}[EW]' "$dir"/console.0* 2>/dev/null | cut -c1-160 | tail -20
    } >&2
    exit 1
}
cleanup() {
    # The region runs in a session of its own: whatever is left of it goes with the demo.
    if [ -n "$main" ]; then kill -KILL -- "-$main" 2>/dev/null || true; fi
    for f in /dev/shm/*"$region"*; do [ -e "$f" ] && rm -f "$f"; done
    "$here/pgcluster.sh" stop "$demo/data/pgcluster" || true
    rm -rf "$demo"
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
within() {
    local limit=$(($1 * 10))
    shift
    for _ in $(seq 1 "$limit"); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}
state() { od -An -tu4 "$dir/region.Dynamicinfo" 2>/dev/null | tr -d ' '; }
is_running() { [ "$(state)" = 1 ]; }
running_or_ended() { is_running || ! kill -0 "$main" 2>/dev/null; }
# CSMT as text: WRITE OPERATOR's lines end with the zero byte of the text before CR LF.
csmt() { tr -d '\000' <"$dir/data/CSMT.out"; }
csmt_has() { grep -a -q -- "$1" "$dir/data/CSMT.out" 2>/dev/null; }
console_has() { grep -q -- "$1" "$dir"/console.0* 2>/dev/null; }
# The texts of the console lines that match a pattern, without their id, time and process columns.
messages() { grep -h -- "$1" "$dir"/console.0* | sed 's/^[^:]*:[^:]*:[^:]*: *//' | paste -s -d ' '; }

# The region's settings on the relational backend: its database instance is the cluster's database.
start_region() {
    setsid "$stage/bin/kova" -r "$region" "$@" FileSystemType=Oracle RDBMSInstance="\"$PGDATABASE\"" \
        MinServer=2 >>"$demo/kova.out" 2>&1 &
    main=$!
    within 60 running_or_ended
    is_running || fail "the region did not reach running"
}
stop_region() {
    kill -HUP "$main"
    local rc=0
    wait "$main" || rc=$?
    main=
    [ "$rc" = 154 ] || fail "kova ended with exit code $rc"
}
# kovarpcc, which must answer result=0.
rpcc() {
    local out
    out=$("$stage/bin/kovarpcc" -r "$region" "$@") && [[ $out == *$'\nresult=0'* || $out == result=0* ]] ||
        fail "kovarpcc $*: $out"
    echo "$out"
}
# The accounts as another session of the database sees them: number, owner, balance.
accounts() {
    psql -X -q -t -A -F ' ' -d "$conninfo" -c "SELECT convert_from(acctno, 'UTF8'), \
        rtrim(convert_from(owner, 'UTF8')), convert_from(balance, 'UTF8')::bigint FROM kova.accounts ORDER BY 1" |
        paste -s -d ',' | sed 's/,/, /g'
}

printf '[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nInstallPath=%s\nDataPath=%s\n' "$stage" "$demo/data" \
    >"$demo/registry"
export KOVA_REGISTRY="$demo/registry" KOVA_NO_SERVICE=1 ORACLE_HOME="$stage"
mkdir -p -m 0700 "$demo/data"
conninfo=$("$here/pgcluster.sh" start "$demo/data/pgcluster" --fsync)
# libpq's environment names the database for every process of the region.
. "$here/pgenv.sh"
pg_export_env "$conninfo"
step "a private database cluster runs on a socket of its own (port $PGPORT)"

dir=$("$stage/bin/kovamkrg" "$demo/data" "$region")
"$stage/samples/add-samples.sh" "$dir" "$conninfo"
# The TN3270 gateway as the region's open listener, on a free port of 127.0.0.1.
tnport=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >>"$dir/database/LD/LD.stanza" <<EOT

TN3270:
GroupName=""
ActivateOnStartup=yes
ResourceDescription="TN3270 gateway"
AmendCounter=0
Permanent=no
Protocol=open
TCPAddress=""
TCPService=""
TCPProcessCount=1
SNAServerTransport=TCP
SNAServerIdentifier=""
SNAServerNodeName=""
NamedPipeName=""
KOVAUserId=""
SSLKeyFile=""
SSLKeyPassword=""
SSLAuthentication=no
SSLEncryption=no
SSLCertificate=""
SSLSessionTimeout=0
StartPhase=normal
ActionOnExit=ignore
OpenPathname="kovatnd"
OpenInitParmString="-a 127.0.0.1 -p $tnport"
EOT
step "region $region is made with the sample programs; ACCOUNTS holds: $(accounts)"

started=$(date +%s%N)
start_region StartType=cold StartupProgList=GREET
step "the region runs after a cold start of $((($(date +%s%N) - started) / 100000000))00 ms, main process $main"
csmt_has "WRITE OPERATER API .*: GREET: WRITE OPERATOR answered 0, READQ TS of GREETQ answered 44" ||
    fail "the start-up program GREET did not write its lines"
step "the start-up program GREET wrote through WRITE OPERATOR on CSMT:"
csmt | grep 'WRITE OPERATER API .*: GREET:' | sed 's/^/     /'
# The region's listener registers in the map of its data path.
export KOVA_EPMAP_DIR=$demo/data/kova_tmp/epmap

out=$(rpcc run PAYS)
step "kovarpcc run PAYS answered $(echo "$out" | grep '^result=')"
within 10 csmt_has "RPRT: PAYLOG had" || fail "RPRT did not run"
step "CSMT, the region's message queue, holds the transactions' lines:"
csmt | grep -E '^(PAYS|RPRT):' | sed 's/^/     /'
step "the ACCOUNTS table: $(accounts)"
step "the transient-data queue AUDT (file audit.out): $(cat "$dir/data/audit.out")"

# s3270 as a person at a terminal: each action on its input, its "data: " lines until "ok" or "error".
coproc TERM { s3270 -model 3279-2 -codepage cp037 2>/dev/null; }
term() {
    local line
    screen=
    printf '%s\n' "$1" >&"${TERM[1]}"
    while IFS= read -r -t 30 line <&"${TERM[0]}"; do
        case $line in
        ok) return 0 ;;
        error) return 1 ;;
        "data: "*) screen+="${line#data: }"$'\n' ;;
        esac
    done
    return 1
}
# Waits up to 30 s for the screen to show text.
shows() {
    for _ in $(seq 1 300); do
        term "Ascii()" && [[ $screen == *"$1"* ]] && return 0
        sleep 0.1
    done
    return 1
}
# The screen framed as the emulator's window shows it, runs of empty lines as one.
show() {
    local rule="     +$(printf '%80s' '' | tr ' ' '-')+"
    echo "$rule"
    printf '%s' "$screen" | sed 's/[[:space:]]*$//' | while IFS= read -r l; do printf '     |%-80s|\n' "$l"; done
    echo "$rule"
}
# Types text (may be empty), then presses key, once the keyboard is free.
key() { term "Wait(30,Unlock)" && { [ -z "$1" ] || term "String(\"$1\")"; } && term "$2"; }
within 10 console_has "QMV011100I" || fail "kovatnd did not start"
term "Connect(127.0.0.1:$tnport)" || fail "s3270 did not connect to kovatnd on port $tnport"
within 10 csmt_has "is autoinstalled" || fail "the emulator's terminal was not installed"
step "s3270 connected to kovatnd on 127.0.0.1:$tnport: $(csmt | grep -o 'The client terminal .* is autoinstalled[^.]*')"
key ACCT "Enter()" && shows "Type an account number" || fail "ACCT did not show its map"
key ACCT0002 "Enter()" && shows "Account found" || fail "the inquiry did not answer"
step "typed ACCT, then ACCT0002 and ENTER; the screen shows:"
show
key "" "PF(3)" && shows "Account inquiry ended." || { show; fail "PF3 did not end the inquiry"; }
step "PF3 runs the transaction RETURN TRANSID named, which ends the inquiry: '$(printf '%s' "$screen" | head -1 | sed 's/ *$//; s/^ *//')'"
term "Quit()" || true
wait "$TERM_PID" 2>/dev/null || true

rpcc schedule HOLD "" "" async >/dev/null
within 20 csmt_has "HOLD: server" || fail "HOLD did not run"
server=$(csmt | grep -o 'HOLD: server [0-9]*' | tail -1 | awk '{print $3}')
step "HOLD changed ACCT0003 in application server $server and waits before its syncpoint; killing that server"
kill -KILL "$server"
within 20 console_has "Transaction HOLD abended" || fail "the region did not see server $server end"
step "the region saw it: $(messages 'Application server .* ended abnormally') $(messages 'Transaction HOLD abended')"
after=$(accounts)
case $after in *"Grace Hopper 500") ;; *) fail "HOLD's change is in the table: $after" ;; esac
step "the ACCOUNTS table after the kill: $after (HOLD's change is not there)"

stop_region
step "the region stopped normally (exit code 154)"
start_region
console_has "(auto start)" || fail "the second start was not an auto start"
step "the region runs again after an auto start"
rpcc run BALS >/dev/null
within 10 csmt_has "BALS: ACCT0003" || fail "BALS did not run"
step "BALS reads the committed balances through the region:"
csmt | grep '^BALS:' | sed 's/^/     /'
step "the ACCOUNTS table: $(accounts)"
stop_region
step "the region stopped normally"
# Beside the killed server's two lines, a demo's console holds no error or warning.
unexpected=$(grep -h '^QMV.\{6\}[EW]' "$dir"/console.0* | grep -v -e '^QMV010089E' -e '^QMV014016E' || true)
[ -z "$unexpected" ] || fail "the console holds errors or warnings: $unexpected"
"$here/pgcluster.sh" stop "$demo/data/pgcluster"
step "the database cluster stopped; the demo leaves nothing behind"
