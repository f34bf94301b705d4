#!/usr/bin/env bash
# The demo: a private database cluster and a region with the sample programs and their ACCOUNTS table, whose
# start-up program GREET writes CSMT lines through WRITE OPERATOR; a payment through kovarpcc that changes
# two accounts, writes a temporary-storage and a transient-data queue and STARTs a report in 2 s; the
# region's two users at a terminal: s3270 on the TN3270 gateway kovatnd signs on as the clerk, who holds the
# key of the account inquiry screen and sees it as a person does, and as the visitor, who is refused; a
# second region, to which the clerk's transaction WHER is routed, that the first LINKs a program in and READs
# a file of by function shipping, and whose program's abend comes back with a transaction dump that kovadump
# lists; over the two regions' peer-to-peer executives a conversation between DTPF and its back end DTPB and
# XFER's unit of work in both regions, committed, and backed out in both when its server is killed; the FEPI
# front end SCRP reading the second region's inquiry screen through its TN3270 gateway; an application server
# killed inside a unit of work, whose change is not there; a normal stop, the statistics it wrote (kovastat),
# an auto start that finds the committed work, transaction ADDU stopped at a breakpoint by kovadbg and a
# variable printed in gdb, and the stop of both regions; a third region on the Qolm kind, whose PAYS changes
# two accounts of a table of the Qolm catalogue; and the stop of the cluster. One line per step;
# everything it made goes at its end, whatever happened (the machine's own cluster is never touched).
set -euo pipefail
build=${1:-build}
stage=$(cd "$build/stage" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
demo=$(mktemp -d /tmp/kovademo.XXXXXX)
region=DEMO$(printf '%04X' $((RANDOM & 0xFFFF)))
regionb=DEMB${region#DEMO}
main=
mainb=
mainq=
step() { printf '== %s\n' "$*"; }
fail() {
    {
        printf '== FAILED: %s\n' "$*"
        for d in "${dir:-}" "${dirb:-}"; do
            [ -n "$d" ] && grep -h '^QMV.\{6\}[EW]' "$d"/console.0* 2>/dev/null | cut -c1-160 | tail -20
        done
    } >&2
    exit 1
}
cleanup() {
    # The region runs in a session of its own: whatever is left of it goes with the demo.
    if [ -n "${dbgpid:-}" ]; then kill "$dbgpid" 2>/dev/null || true; fi
    for m in "$main" "$mainb" "$mainq"; do
        if [ -n "$m" ]; then kill -KILL -- "-$m" 2>/dev/null || true; fi
    done
    for f in /dev/shm/*"$region"* /dev/shm/*"$regionb"* /dev/shm/*"DEMQ${region#DEMO}"*; do [ -e "$f" ] && rm -f "$f"; done
    "$here/pgcluster.sh" stop "$demo/data/pgcluster" || true
    rm -rf "$demo"
}
trap cleanup EXIT
# The stanza editors and free ports of the sample scripts.
. "$stage/samples/regiondefs.sh"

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
# The state of the region of directory $1 (default: the first region's).
state() { od -An -tu4 "${1:-$dir}/region.Dynamicinfo" 2>/dev/null | tr -d ' '; }
is_running() { [ "$(state "${1:-}")" = 1 ]; }
running_or_ended() { is_running "$1" || ! kill -0 "$2" 2>/dev/null; }
# CSMT as text: WRITE OPERATOR's lines end with the zero byte of the text before CR LF.
csmt() { tr -d '\000' <"$dir/data/CSMT.out"; }
csmt_has() { grep -a -q -- "$1" "$dir/data/CSMT.out" 2>/dev/null; }
console_has() { grep -q -- "$1" "$dir"/console.0* 2>/dev/null; }
# The texts of the console lines that match a pattern, without their id, time and process columns.
messages() { grep -h -- "$1" "$dir"/console.0* | sed 's/^[^:]*:[^:]*:[^:]*: *//' | paste -s -d ' '; }

# The region's settings on the relational backend ($kind): its database instance is the cluster's
# database (a region made on the Qolm kind names it itself: $kind empty).
# start_region REGION DIR ARGS...: its main process in $started_main.
start_region() {
    local name=$1 where=$2
    shift 2
    setsid "$stage/bin/kova" -r "$name" "$@" "${kind[@]}" MinServer=2 >>"$demo/kova.out" 2>&1 &
    started_main=$!
    within 60 running_or_ended "$where" "$started_main"
    is_running "$where" || fail "region $name did not reach running"
}
start_a() { start_region "$region" "$dir" "$@"; main=$started_main; }
start_b() { start_region "$regionb" "$dirb" "$@"; mainb=$started_main; }
# stop_region PID: a normal shutdown, which ends kova with exit code 154.
stop_region() {
    kill -HUP "$1"
    local rc=0
    wait "$1" || rc=$?
    [ "$rc" = 154 ] || fail "kova ended with exit code $rc"
}
stop_a() { stop_region "$main"; main=; }
stop_b() { stop_region "$mainb"; mainb=; }
# kovarpcc to region $rpcregion (default: the first), which must answer result=0.
rpcc() {
    local out
    out=$("$stage/bin/kovarpcc" -r "${rpcregion:-$region}" "$@") && [[ $out == *$'\nresult=0'* || $out == result=0* ]] ||
        fail "kovarpcc $*: $out"
    echo "$out"
}
# balance TABLE ACCOUNT: the committed balance of ACCOUNT in kova.TABLE, as another session sees it.
balance() {
    psql -X -q -t -A -d "$conninfo" -c "SELECT convert_from(balance, 'UTF8')::bigint FROM kova.$1 \
        WHERE acctno = convert_to('$2', 'UTF8')"
}
# The accounts of kova.$1 (default ACCOUNTS) as another session of the database sees them: number, owner,
# balance.
accounts() {
    psql -X -q -t -A -F ' ' -d "$conninfo" -c "SELECT convert_from(acctno, 'UTF8'), \
        rtrim(convert_from(owner, 'UTF8')), convert_from(balance, 'UTF8')::bigint FROM kova.${1:-accounts} ORDER BY 1" |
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
kind=(FileSystemType=Oracle RDBMSInstance="\"$PGDATABASE\"")
step "a private database cluster runs on a socket of its own (port $PGPORT)"

# The second region first: the samples with an ACCOUNTS of its own (table ACCOUNTB, Grace Hopper's balance
# changed to tell the two apart), its TCP/IP listener and the connection RGA to the first region, and the
# mirror transaction CPMI that runs the first region's shipped requests (where the template lacks it).
# The second region listens on an address of its own, as it would on another machine.
addra=127.0.0.1 addrb=127.0.0.2
porta=$(free_port $addra)
portb=$(free_port $addrb)
while [ "$portb" = "$porta" ]; do portb=$(free_port $addrb); done
dirb=$("$stage/bin/kovamkrg" "$demo/data" "$regionb")
"$stage/samples/add-samples.sh" "$dirb" "$conninfo" ACCOUNTB
psql -X -q -d "$conninfo" -c "UPDATE kova.accountb SET balance = convert_to('0000000750', 'UTF8') \
    WHERE acctno = convert_to('ACCT0003', 'UTF8')" >/dev/null
connect "$dirb" $addrb "$portb" RGA "$region" $addra "$porta"
mirror "$dirb" "$stage/samples"

dir=$("$stage/bin/kovamkrg" "$demo/data" "$region")
"$stage/samples/add-samples.sh" "$dir" "$conninfo"
# The region's two users: the clerk holds transaction key 7, which the account inquiry ACCT needs here;
# the visitor holds only the keys every user holds. Each password goes to kovauser on its standard input.
clerk=$(password) visitor=$(password)
set_attr "$dir/database/TD/TD.stanza" ACCT TSLKey 7
# WHER is the second region's here: typed at a terminal, it is routed there; the terminals may be shipped.
set_attr "$dir/database/TD/TD.stanza" WHER RemoteSysId '"RGB"'
sed -i 's/^IsShippable=no$/IsShippable=yes/' "$dir/database/WD/WD.stanza"
printf '%s\n' "$clerk" | "$stage/bin/kovauser" --tsl '1|7' "$dir" CLERK >/dev/null
printf '%s\n' "$visitor" | "$stage/bin/kovauser" --tsl 1 "$dir" VISITOR >/dev/null
# The connection RGB to the second region; the program RBALANCE, BALANCE there, and the file RACCOUNT,
# ACCOUNTS there (its key of 8 bytes and records of 34). The sample ASKB LINKs the one and READs the other
# (its transaction takes a transaction dump when it abends).
connect "$dir" $addra "$porta" RGB "$regionb" $addrb "$portb"
# The key RGB and RGA share, by which each region proves itself to the other when they connect.
"$stage/bin/kovalinkkey" "$dir" RGB "$dirb" RGA
wexaa=$(free_port $addra)
wexab=$(free_port $addrb)
while [ "$wexab" = "$wexaa" ]; do wexab=$(free_port $addrb); done
executive "$dir" "$wexaa" WXB "$regionb" $addrb "$wexab" RGB
executive "$dirb" "$wexab" WXA "$region" $addra "$wexaa" RGA
remote_program "$dir" "$stage/samples" RBALANCE RGB BALANCE "BALANCE in the partner region"
remote_file "$dir" "$stage/samples" RACCOUNT RGB "ACCOUNTS in the partner region"
# WACCOUNT: the same file over the executive's connection WXB, for XFER's unit of work over both regions.
remote_file "$dir" "$stage/samples" WACCOUNT WXB "ACCOUNTS there, over WXB"
# The TN3270 gateway as the region's open listener, on a free port of 127.0.0.1.
tnport=$(free_port)
listener "$dir" "-a 127.0.0.1 -p $tnport" TN3270 open "TN3270 gateway" kovatnd
# The second region's gateway on its own address, without a limit on the time to the first key (a front end
# holds its sessions idle); the first region's LU0 listener, whose FEPI target PARTNERB is that gateway; the
# user CLERK of the second region, whose sign-on the sample SCRP reads from a file of the region's user only.
tnportb=$(free_port $addrb)
listener "$dirb" "-a $addrb -p $tnportb -f 0" TN3270 open "TN3270 gateway" kovatnd
listener "$dir" "PARTNERB=$addrb:$tnportb" LU0L LU0 "FEPI sessions" ""
clerkb=$(password)
printf '%s\n' "$clerkb" | "$stage/bin/kovauser" --tsl 1 "$dirb" CLERK >/dev/null
(umask 077 && printf 'CLERK %s\n' "$clerkb" >"$dir/SCRAPE.signon")
step "region $region is made with the sample programs, the users CLERK and VISITOR and a connection to" \
    "region $regionb; ACCOUNTS holds: $(accounts)"

started=$(date +%s%N)
start_a StartType=cold StartupProgList=GREET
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

started=$(date +%s%N)
start_b StartType=cold
step "the second region $regionb runs after a cold start of $((($(date +%s%N) - started) / 100000000))00 ms," \
    "its listener on $addrb:$portb"
# s3270 as a person at a terminal: each action on its input, its "data: " lines until "ok" or "error".
coproc TERM { s3270 -model 3279-2 -codepage cp037 2>/dev/null; }
# Copies of the emulator's pipes: bash drops the coprocess's own once it has ended (after Quit()).
exec {term_in}>&"${TERM[1]}" {term_out}<&"${TERM[0]}"
term() {
    local line
    screen=
    printf '%s\n' "$1" >&"$term_in"
    while IFS= read -r -t 30 line <&"$term_out"; do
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
# The screen's last line that holds text.
last_line() { printf '%s' "$screen" | sed 's/^ *//; s/ *$//' | grep -v '^$' | tail -1; }
# Types text (may be empty), then presses key, once the keyboard is free.
key() { term "Wait(30,Unlock)" && { [ -z "$1" ] || term "String(\"$1\")"; } && term "$2"; }
# A cleared screen, then the transaction id and ENTER.
run_tran() { key "" "Clear()" && key "$1" "Enter()"; }
# SGON, the user id, TAB (an id of 8 characters moves on by itself), the password and ENTER.
sign_on() {
    run_tran SGON && shows "Type your user id and password." && key "$1" "Tab()" && key "$2" "Enter()" &&
        shows "$3" || { show; fail "the sign-on of $1 did not answer $3"; }
}
within 10 console_has "QMV011100I" || fail "kovatnd did not start"
term "Connect(127.0.0.1:$tnport)" || fail "s3270 did not connect to kovatnd on port $tnport"
within 10 csmt_has "is autoinstalled" || fail "the emulator's terminal was not installed"
step "s3270 connected to kovatnd on 127.0.0.1:$tnport: $(csmt | grep -o 'The client terminal .* is autoinstalled[^.]*')"
sign_on VISITOR "$visitor" "signed on as VISITOR"
run_tran ACCT && within 30 console_has "not authorised to run transaction ACCT" && shows "Transaction ACCT" ||
    { show; fail "ACCT was not refused to VISITOR"; }
step "signed on as VISITOR, who lacks ACCT's key, and typed ACCT; the terminal reads: '$(last_line)'"
step "the console says: $(messages 'not authorised to run transaction ACCT')"
run_tran SGOF && shows "signed off" || { show; fail "SGOF did not sign VISITOR off"; }
sign_on CLERK "$clerk" "signed on as CLERK"
step "SGOF, then signed on as CLERK with the password kovauser stored: '$(last_line)'"
run_tran ACCT && shows "Type an account number" || { show; fail "ACCT did not show its map"; }
key ACCT0002 "Enter()" && shows "Account found" || { show; fail "the inquiry did not answer"; }
step "typed ACCT, then ACCT0002 and ENTER; the screen shows:"
show
key "" "PF(3)" && shows "Account inquiry ended." || { show; fail "PF3 did not end the inquiry"; }
step "PF3 runs the transaction RETURN TRANSID named, which ends the inquiry: '$(printf '%s' "$screen" | head -1 | sed 's/ *$//; s/^ *//')'"
run_tran WHER && shows "WHER ran for terminal" || { show; fail "WHER did not answer"; }
step "typed WHER, which $region defines as $regionb's: routed there, it read $regionb's ACCOUNTS and its text" \
    "came back to this terminal: '$(last_line)'"
run_tran SGOF && shows "signed off" || { show; fail "SGOF did not sign off"; }
step "SGOF signs CLERK off: '$(last_line)'"
term_pid=$TERM_PID
term "Quit()" || true
exec {term_in}>&- {term_out}<&-
wait "$term_pid" 2>/dev/null || true

csmtb_has() { grep -a -q -- "$1" "$dirb/data/CSMT.out" 2>/dev/null; }
within 20 grep -q QMV041060I "$dirb"/console.0* || fail "the second region's peer-to-peer executive does not listen"
console_has QMV041060I || fail "the peer-to-peer executive does not listen"
step "both regions' peer-to-peer executives listen (wexa_tcp connections WXB and WXA, on $addra:$wexaa and" \
    "$addrb:$wexab): a program of one region can ALLOCATE SYSID(WXB) and CONNECT PROCESS one of the other"
o=$("$stage/bin/kovarpcc" -r "$region" run ASKB) || true
within 30 csmt_has "ASKB: " || fail "ASKB did not run: $o"
csmt_has "ASKB: the partner holds ACCT0002" || fail "the shipped LINK failed: $(csmt | grep 'ASKB: ')"
step "ASKB LINKed RBALANCE, defined remote on RGB: BALANCE ran in $regionb's mirror and sent back" \
    "'$(csmt | grep -o 'ASKB: the partner holds.*' | head -1)'"
within 30 csmt_has "ASKB: READ of RACCOUNT" || fail "ASKB did not READ RACCOUNT"
csmt_has "ASKB: READ of RACCOUNT found ACCT0003" || fail "the shipped READ failed: $(csmt | grep 'ASKB: READ')"
step "ASKB READ RACCOUNT, defined remote on RGB: $regionb's mirror read its own ACCOUNTS and sent back" \
    "'$(csmt | grep -o 'ASKB: READ of RACCOUNT.*' | head -1)' (750 there, 500 here)"
within 30 console_has "Transaction ASKB abended" || fail "ASKB did not abend: $o"
step "ASKB's second LINK asked for ACCT0009, not on file there: BALANCE abended BALN in $regionb, and so" \
    "ASKB in $region: $(messages 'Transaction ASKB abended' | cut -c1-120)"
dump=$dir/dumps/dir1/BALN0001.dmp01
within 30 console_has "Dump .*BALN.* ends" && test -s "$dump" ||
    fail "no transaction dump of ASKB"
step "the transaction dump of ASKB, $(basename "$dump"), by kovadump --summary:"
"$stage/bin/kovadump" --summary "$dump" | sed 's/^/     /'

o=$("$stage/bin/kovarpcc" -r "$region" run DTPF) || true
within 30 csmt_has "DTPF: " || fail "DTPF did not run: $o"
csmt_has "DTPF: sent ACCT0002 to DTPB, which answered" || fail "the conversation failed: $(csmt | grep 'DTPF: ')"
step "DTPF ALLOCATEd a conversation on WXB and CONNECTed PROCESS DTPB, a transaction of $regionb, which" \
    "read its own ACCOUNTS: '$(csmt | grep -o 'DTPF: .*' | head -1 | sed 's/  */ /g')'"
here0=$(balance accounts ACCT0002) there0=$(balance accountb ACCT0002)
o=$("$stage/bin/kovarpcc" -r "$region" run XFER) || true
within 30 csmt_has "XFER: moved" || fail "XFER did not end: $o $(csmt | grep 'XFER: ')"
csmt_has "XFER: moved.*SYNCPOINT answered 0" || fail "XFER's syncpoint failed: $(csmt | grep 'XFER: ')"
[ "$(balance accounts ACCT0002)" = $((here0 - 10)) ] && [ "$(balance accountb ACCT0002)" = $((there0 + 10)) ] ||
    fail "XFER's unit of work is not in both tables"
step "XFER moved 10 from ACCT0002 here to ACCT0002 of $regionb (file WACCOUNT on WXB) in one unit of work:" \
    "its SYNCPOINT committed both (two-phase commit over the executives); ACCT0002 is $(balance accounts ACCT0002)" \
    "here, $(balance accountb ACCT0002) there"
rpcc schedule XFRH "" "" async >/dev/null
within 30 csmt_has "XFER: server" || fail "XFRH did not run"
server=$(csmt | grep -o 'XFER: server [0-9]*' | tail -1 | awk '{print $3}')
kill -KILL "$server"
within 20 console_has "Transaction XFRH abended" || fail "the region did not see server $server end"
within 30 [ "$(psql -X -q -t -A -d "$conninfo" -c "SELECT count(*) FROM pg_prepared_xacts")" = 0 ] ||
    fail "a branch of XFER stays prepared"
[ "$(balance accounts ACCT0002)" = $((here0 - 10)) ] && [ "$(balance accountb ACCT0002)" = $((there0 + 10)) ] ||
    fail "a change of the killed XFER is kept"
step "XFRH, XFER again, changed both regions' ACCT0002 and waited before its syncpoint; application server" \
    "$server killed: both regions backed out, ACCT0002 is still $(balance accounts ACCT0002) here and" \
    "$(balance accountb ACCT0002) there"
rpcc schedule SCRP "" "" async >/dev/null
within 90 csmt_has "SCRP: done" || fail "SCRP did not end: $(csmt | grep -a 'SCRP: ' | tail -5)"
step "SCRP, a FEPI front end of $region, signed on as CLERK at $regionb's TN3270 gateway ($addrb:$tnportb)," \
    "typed ACCT and ACCT0002 there and wrote the fields of the screens it read (row,column text) to CSMT:"
csmt | grep -a -E '^SCRP: [0-9]+,[0-9]+ ' | sed -n '/ACCOUNT INQUIRY/,$p' | sed 's/^/     /'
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

stop_a
step "region $region stopped normally (exit code 154)"
"$stage/bin/kovastat" "$dir/data/statsfile" >"$demo/stats.txt" || fail "kovastat could not read the statistics"
step "the statistics the shutdown wrote, by kovastat data/statsfile ($(grep -c '^[A-Z]' "$demo/stats.txt") records;" \
    "here those of the transactions the demo ran):"
# A record is its title line and its items, indented.
awk '/^[^ -]/ { keep = $0 ~ /^Transaction definition statistics: (PAYS|RPRT|ACCT|WHER|ASKB|DTPF|XFER|XFRH|SCRP|HOLD)$/ }
     keep && NF { print "     " $0 }' "$demo/stats.txt"
# kovadbg waits for the region's requests; the auto start allows debugging, its servers reach a debugger,
# and the debug tool DBON is told which transaction kovadbg serves.
coproc DBG { exec "$stage/bin/kovadbg" --once --break ADDUP.c:9 2>&1; }
dbgpid=$DBG_PID
dbg_seen=
# dbg_wait PATTERN: reads kovadbg's lines up to the first that matches (within 30 s), kept in $dbg_line.
dbg_wait() {
    local line
    while IFS= read -r -t 30 line <&"${DBG[0]}"; do
        dbg_seen+="$line"$'\n'
        if [[ $line =~ $1 ]]; then
            dbg_line=$line
            return 0
        fi
    done
    return 1
}
dbg_wait 'QMV104140I' || fail "kovadbg did not start: $dbg_seen"
KOVA_NATIVE_DEBUGGER=1 KOVA_DBON="ADDU $dbgpid" start_a AllowDebugging=yes
console_has "(auto start)" || fail "the second start was not an auto start"
step "the region runs again after an auto start, which allows debugging"
rpcc run BALS >/dev/null
within 10 csmt_has "BALS: ACCT0003" || fail "BALS did not run"
step "BALS reads the committed balances through the region:"
csmt | grep '^BALS:' | sed 's/^/     /'
step "the ACCOUNTS table: $(accounts)"

# kovadbg brings gdb to transaction ADDU: DBON switches debugging on for it, ADDU stops at its breakpoint,
# gdb prints a variable, and the transaction ends normally.
rpcc run DBON CLERK >/dev/null
within 10 csmt_has "DBON: transaction ADDU .* is debugged by kovadbg $dbgpid" ||
    fail "DBON did not switch debugging on: $(csmt | grep '^DBON:')"
step "kovadbg $dbgpid waits for the region; DBON switched debugging on for ADDU, served by that kovadbg"
"$stage/bin/kovarpcc" -r "$region" run ADDU CLERK >"$demo/addu.out" 2>&1 &
addu=$!
dbg_wait 'QMV104150I' || fail "ADDU did not stop in the debugger: $dbg_seen"
step "gdb, attached to the application server, stopped ADDU: ${dbg_line#*: }"
echo "print total" >&"${DBG[1]}"
dbg_wait '^\$1 = ' || fail "gdb printed nothing: $dbg_seen"
step "print total: $dbg_line"
echo continue >&"${DBG[1]}"
dbg_wait 'QMV104146I' || fail "the server was not let go: $dbg_seen"
wait "$addu" || fail "kovarpcc run ADDU: $(cat "$demo/addu.out")"
grep -q '^result=0' "$demo/addu.out" || fail "kovarpcc run ADDU: $(cat "$demo/addu.out")"
within 10 csmt_has "ADDU: the numbers 1 to 8 add up to 36" || fail "ADDU did not write its sum"
wait "$dbgpid" || fail "kovadbg ended with exit code $?"
dbgpid=
step "continue: the server was let go, ADDU ended normally and wrote '$(csmt | grep -a -o 'ADDU: .*36')'"
stop_a
stop_b
step "both regions stopped normally"

# A third region on the Qolm kind, in the same database: the samples with ACCOUNTS as a table of the Qolm
# dictionary (ACCOUNTQ); PAYS's READ UPDATE and REWRITE run on the read-for-update cursor.
regionq=DEMQ${region#DEMO}
dirq=$("$stage/bin/kovamkrg" --qolm "$demo/data" "$regionq" "$PGDATABASE")
"$stage/samples/add-samples.sh" "$dirq" "$conninfo" ACCOUNTQ
columns=$(psql -X -q -t -A -F ' ' -d "$conninfo" -c "SELECT name, rtrim(coltype), length FROM \
    kova_dict.syscolumns WHERE tbname = 'ACCOUNTQ' ORDER BY colno" | paste -s -d ',' | sed 's/,/, /g')
kind=()
start_region "$regionq" "$dirq" StartType=cold
mainq=$started_main
step "region $regionq runs on the Qolm kind; its ACCOUNTS is table ACCOUNTQ of the Qolm catalogue ($columns)"
rpcregion=$regionq rpcc run PAYS >/dev/null
dir=$dirq within 10 csmt_has "PAYS: moved 25" || fail "PAYS did not run in $regionq: $(dir=$dirq csmt | tail -3)"
step "kovarpcc run PAYS there moved 25 on the Qolm kind; ACCOUNTQ: $(accounts accountq)"
stop_region "$mainq"
mainq=
# Beside the lines the demo causes on purpose (the killed server, the abends and the mirror's end after
# BALANCE's, the refused visitor), the consoles of a normal start and stop hold no error or warning.
unexpected=$(grep -h '^QMV.\{6\}[EW]' "$dir"/console.0* "$dirb"/console.0* "$dirq"/console.0* |
    grep -v -e '^QMV010089E' -e '^QMV014016E' -e '^QMV014001E' -e '^QMV014040E.* CPMI: ' || true)
[ -z "$unexpected" ] || fail "the consoles hold errors or warnings: $unexpected"
"$here/pgcluster.sh" stop "$demo/data/pgcluster"
step "the database cluster stopped; the demo leaves nothing behind"
