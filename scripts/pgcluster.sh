#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests, the benchmarks and the demo; never the machine's cluster.
# The server listens only on a Unix socket in a fresh 0700 directory under /tmp (short: a socket path must
# stay under 108 bytes), with max_prepared_transactions above 0, the dictionary schema and the structured file
# server's catalogue (platform/jorv/sql/kova_jorv.sql) loaded.
# STATE is a directory of ours that records where the cluster lives ("conninfo", "root", "log") and the
# password file ("pgpass") of the role kova_pw, the one login that needs a password.
# Usage:
#   scripts/pgcluster.sh start STATE [--fsync] [--log-statements] [--shared-buffers=SIZE]
#                                            (a cluster left in STATE is stopped first)
#   scripts/pgcluster.sh stop STATE [--leftovers]
#                                            (rolls back every prepared branch "kova:%", stops, removes;
#                                            with --leftovers, first ends what killed tests left, below)
#   scripts/pgcluster.sh conninfo STATE      (the libpq connection string of a started cluster)
#   scripts/pgcluster.sh halt STATE          (an immediate stop, as a crash of the server: the data stays)
#   scripts/pgcluster.sh resume STATE        (starts a halted cluster again on the same socket and port)
#   scripts/pgcluster.sh start-pair STATE [start's options]
#                                            (a primary and a synchronous standby streaming from it, each with
#                                            its own data directory, socket directory and port; conninfo
#                                            names both, for the one that takes writes)
#   scripts/pgcluster.sh start-patroni STATE [--fsync]
#                                            (a pair that patroni manages over an etcd of its own, which
#                                            promotes the standby by itself; exit 3 when patroni or etcd is
#                                            not installed: scripts/install-deps.sh patroni)
#   scripts/pgcluster.sh kill-primary STATE  (kill -9 of the primary's postmaster, as the loss of its machine;
#                                            of patroni's pair, of the leader's manager with it)
#   scripts/pgcluster.sh promote STATE       (the standby becomes the primary; it then runs alone)
#   scripts/pgcluster.sh start-run BASE      (CTest's fixture: a cluster of the calling ctest's own, in the
#                                            state BASE/run.PID of the ctest process; clusters of ctest runs
#                                            that are gone are stopped first)
#   scripts/pgcluster.sh stop-run BASE       (stops the calling ctest's cluster)
# A test that was killed leaves its regions running against the cluster; once the tests are done (stop-run,
# stop --leftovers, a start-run finding a run gone) every process whose environment names the cluster's STATE
# in KOVA_PGCLUSTER, but this script and its callers, is killed before the cluster stops.
set -euo pipefail
umask 077
here=$(cd "$(dirname "$0")" && pwd)
schema="$here/../platform/sqlrt/sql/kova_dict.sql"
jorv_schema="$here/../platform/jorv/sql/kova_jorv.sql"

pgbin() {
    local d
    for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r) /usr/local/pgsql/bin; do
        [ -x "$d/initdb" ] && { echo "$d"; return; }
    done
    command -v initdb >/dev/null && { dirname "$(command -v initdb)"; return; }
    echo "pgcluster: no PostgreSQL server binaries (run scripts/install-deps.sh)" >&2
    exit 2
}

# initdb refuses to run as root: the cluster then belongs to the user postgres.
as_owner() {
    # From / : the caller's directory may be one the user postgres cannot enter (the paths are absolute).
    if [ "$(id -u)" -eq 0 ]; then (cd / && runuser -u postgres -- "$@"); else "$@"; fi
}

superuser() {
    if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi
}

stop_cluster() {
    local state=$1 root bin conn
    [ -f "$state/root" ] || return 0
    root=$(cat "$state/root")
    bin=$(pgbin)
    case "$root" in /tmp/kpg.*) ;; *) echo "pgcluster: refusing to remove $root" >&2; return 1 ;; esac
    if [ -f "$state/conninfo" ] && ls "$root"/{data,d1,d2}/postmaster.pid >/dev/null 2>&1; then
        conn=$(cat "$state/conninfo")
        # A prepared branch keeps its row locks for ever: whatever a test left goes before the stop.
        psql -X -q -t -A -d "$conn" -c \
            "SELECT gid FROM pg_prepared_xacts WHERE gid LIKE 'kova:%'" 2>/dev/null |
            while read -r gid; do
                [ -n "$gid" ] && psql -X -q -d "$conn" -c "ROLLBACK PREPARED '${gid//\'/\'\'}'" >/dev/null 2>&1
            done || true
    fi
    [ -f "$root/etcd.pid" ] && stop_patroni "$root"
    # A server process of a cluster that test programs share that crashed made the postmaster end every session
    # of every test on it: which one it was and what it ran is kept where the caller asks
    # (KOVA_PGCLUSTER_CRASHES), before the log goes. A test's own cluster is left out: its kills are its test.
    if [ "${2:-}" = shared ] && [ -n "${KOVA_PGCLUSTER_CRASHES:-}" ]; then
        grep -h -A1 -E 'process \(PID [0-9]+\) (was terminated by|exited with exit code [1-9])' \
            "$root"/server.log "$root"/*/server.log 2>/dev/null | cut -c1-300 | head -40 | sed "s|^|    ${state##*/}: |" >>"$KOVA_PGCLUSTER_CRASHES" || true
    fi
    local d seg
    for d in "$root/data" "$root/standby" "$root/d1" "$root/d2"; do
        [ -f "$d/postmaster.pid" ] || continue
        seg=$(sed -n 7p "$d/postmaster.pid" | awk '{print $2}')
        as_owner "$bin/pg_ctl" stop -s -m fast -w -t 30 -D "$d" >/dev/null 2>&1 ||
            as_owner "$bin/pg_ctl" stop -s -m immediate -w -t 30 -D "$d" >/dev/null 2>&1 || true
        # A killed postmaster leaves its interlock segment, which nothing removes once the directory goes; one
        # that no process has attached is not a live cluster's.
        case "$seg" in '' | *[!0-9]*) continue ;; esac
        ipcs -m -i "$seg" 2>/dev/null | grep -q 'nattch=0' && as_owner ipcrm -m "$seg" 2>/dev/null || true
    done
    [ -f "$state/primary.pids" ] && end_orphans "$state/primary.pids"
    rm -rf "$root"
    rm -f "$state/root" "$state/conninfo" "$state/log" "$state/pgpass" "$state/primary.pids"
}

# The start time of process $1 (in clock ticks since boot), which tells it from a later process of the pid.
started_at() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }

# The server processes of a killed postmaster (lines "PID START" in FILE) that have not noticed its end yet
# are killed too: the machine they stand for is gone. A pid counts only with its start time: pids come round
# again soon on a busy machine, and a later process of that pid may be a server of another cluster.
end_orphans() {
    local p start
    while read -r p start; do
        [ -n "$start" ] && [ "$(started_at "$p")" = "$start" ] &&
            [ "$(cat "/proc/$p/comm" 2>/dev/null)" = postgres ] && kill -9 "$p" 2>/dev/null || true
    done <"$1"
}

end_leftovers() {
    local want="KOVA_PGCLUSTER=$1" keep=" " q=$$ p
    while [ -n "$q" ] && [ "$q" -gt 1 ]; do
        keep+="$q "
        q=$(ps -o ppid= -p "$q" 2>/dev/null | tr -d ' ')
    done
    for p in /proc/[0-9]*; do
        p=${p#/proc/}
        case "$keep" in *" $p "*) continue ;; esac
        { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qxF -- "$want" || continue
        kill -9 "$p" 2>/dev/null || true
    done
}

halt_cluster() {
    local root
    root=$(cat "$1/root")
    as_owner "$(pgbin)/pg_ctl" stop -s -m immediate -w -t 30 -D "$root/data" >/dev/null
}

resume_cluster() {
    local root
    root=$(cat "$1/root")
    as_owner "$(pgbin)/pg_ctl" start -s -w -t 60 -D "$root/data" -l "$root/server.log" >/dev/null
}

# The database kova of a started primary at CONN (its dbname kova, made here): the dictionary schema, the
# structured file server's catalogue and the role kova_pw. Its password is made here and kept in a password
# file of the state (owner only), never in a command.
fill_cluster() {
    local state=$1 conn=$2 pw
    psql -X -q -d "${conn% dbname=kova} dbname=postgres" -c "CREATE DATABASE kova" >/dev/null
    psql -X -q -v ON_ERROR_STOP=1 -d "$conn" -f "$schema" >/dev/null
    psql -X -q -v ON_ERROR_STOP=1 -d "$conn" -f "$jorv_schema" >/dev/null
    pw=$(secret)
    printf '*:*:*:kova_pw:%s\n' "$pw" >"$state/pgpass"
    psql -X -q -v ON_ERROR_STOP=1 -d "$conn" >/dev/null <<SQL
\\set pw '$pw'
SET password_encryption = 'scram-sha-256';
CREATE ROLE kova_pw LOGIN PASSWORD :'pw';
GRANT USAGE ON SCHEMA kova, kova_dict TO kova_pw;
SQL
}

secret() { od -An -tx1 -N16 /dev/urandom | tr -d ' \n'; }

# A new root for STATE's cluster, in place of the one it had, recorded first so that a failed start is still
# cleaned up by stop; sets the caller's bin, root and user.
fresh_root() {
    bin=$(pgbin)
    [ -f "$schema" ] || { echo "pgcluster: no dictionary schema at $schema" >&2; exit 2; }
    mkdir -p -m 0700 "$1"
    stop_cluster "$1"
    root=$(mktemp -d /tmp/kpg.XXXXXX)
    chmod 0700 "$root"
    echo "$root" >"$1/root"
    user=$(superuser)
}

start_cluster() {
    local state=$1 fsync=off logstmt=none buffers=128MB pair=0 bin root port user conn
    shift
    for a in "$@"; do
        case "$a" in
        --pair) pair=1 ;;
        --fsync) fsync=on ;;
        --log-statements) logstmt=all ;;
        --shared-buffers=[0-9]*[kMG]B) buffers=${a#*=} ;;
        *) echo "pgcluster: unknown option $a" >&2; exit 2 ;;
        esac
    done
    fresh_root "$state"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$root"
    as_owner "$bin/initdb" -D "$root/data" -U "$user" -A trust -E UTF8 --locale=C.UTF-8 --no-instructions \
        >"$root/initdb.log" 2>&1 || { cat "$root/initdb.log" >&2; exit 1; }
    # The socket lives in its own directory, so any port number is free there; a random one keeps two
    # clusters' lock files apart in the log.
    port=$((20000 + RANDOM % 30000))
    # Each application server may hold two sessions: its unit of work's and the one apart from it.
    cat >>"$root/data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$root'
unix_socket_permissions = 0700
port = $port
max_prepared_transactions = 32
max_connections = 200
shared_buffers = $buffers
fsync = $fsync
synchronous_commit = on
log_statement = '$logstmt'
log_min_messages = warning
logging_collector = off
# A test run's cluster writes far more than it keeps: checkpoints recycle its WAL before it outgrows /tmp.
max_wal_size = 128MB
min_wal_size = 32MB
# Dynamic shared memory in files of the data directory: a postmaster killed as a lost machine's leaves its
# segments there, gone with the cluster, rather than in /dev/shm for ever.
dynamic_shared_memory_type = mmap
EOF
    if [ $pair -eq 1 ]; then
        cat >>"$root/data/postgresql.conf" <<EOF
wal_level = replica
max_wal_senders = 4
wal_keep_size = 256MB
hot_standby = on
EOF
    fi
    # A role that must log in with a password, for the tests of password handling; every other local login
    # is trusted (the socket directory is the owner's only).
    printf 'local all kova_pw scram-sha-256\n%s\n' "$(cat "$root/data/pg_hba.conf")" >"$root/data/pg_hba.conf.new"
    mv "$root/data/pg_hba.conf.new" "$root/data/pg_hba.conf"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$root/data/pg_hba.conf"
    as_owner "$bin/pg_ctl" start -s -w -t 60 -D "$root/data" -l "$root/server.log" >/dev/null ||
        { cat "$root/server.log" >&2; exit 1; }
    conn="host=$root port=$port user=$user dbname=kova"
    fill_cluster "$state" "$conn"
    [ $pair -eq 1 ] && conn=$(start_standby "$state" "$root" "$port" "$user")
    echo "$conn" >"$state/conninfo"
    echo "$root/server.log" >"$state/log"
    echo "$conn"
}

# A standby of the primary at socket directory ROOT and PORT, streaming over the primary's private socket
# (trusted there: no password travels), in ROOT/standby with its socket in ROOT/s2; once it streams, the
# primary's commits wait for it. Prints the connection string of the pair.
start_standby() {
    local state=$1 root=$2 port=$3 user=$4 bin port2 i
    bin=$(pgbin)
    mkdir -m 0700 "$root/s2"
    [ "$(id -u)" -eq 0 ] && chown postgres: "$root/s2"
    as_owner "$bin/pg_basebackup" -D "$root/standby" -h "$root" -p "$port" -U "$user" -X stream -c fast \
        >"$root/basebackup.log" 2>&1 || { cat "$root/basebackup.log" >&2; exit 1; }
    port2=$((20000 + RANDOM % 30000))
    [ "$port2" -eq "$port" ] && port2=$((port2 + 1))
    # Promoted, it runs alone: its commits wait for no standby.
    cat >>"$root/standby/postgresql.conf" <<EOF
unix_socket_directories = '$root/s2'
port = $port2
primary_conninfo = 'host=$root port=$port user=$user application_name=kova_standby'
synchronous_standby_names = ''
EOF
    as_owner touch "$root/standby/standby.signal"
    as_owner "$bin/pg_ctl" start -s -w -t 60 -D "$root/standby" -l "$root/standby.log" >/dev/null ||
        { cat "$root/standby.log" >&2; exit 1; }
    local primary="host=$root port=$port user=$user dbname=postgres"
    psql -X -q -d "$primary" -c "ALTER SYSTEM SET synchronous_standby_names = 'kova_standby'" \
        -c "SELECT pg_reload_conf()" >/dev/null
    for i in $(seq 600); do
        [ "$(psql -X -q -t -A -d "$primary" -c \
            "SELECT sync_state FROM pg_stat_replication WHERE application_name = 'kova_standby'")" = sync ] &&
            break
        [ "$i" -eq 600 ] && { echo "pgcluster: the standby does not stream synchronously" >&2; exit 1; }
        sleep 0.1
    done
    echo "host=$root,$root/s2 port=$port,$port2 user=$user dbname=kova target_session_attrs=read-write"
}

# Free TCP ports on 127.0.0.1, N of them, held together while they are chosen so that no two are the same.
free_ports() {
    python3 -c 'import socket,sys
s=[socket.socket() for _ in range(int(sys.argv[1]))]
[x.bind(("127.0.0.1",0)) for x in s]
print(" ".join(str(x.getsockname()[1]) for x in s))' "$1"
}

# A POST of the JSON on standard input to etcd's v3 gateway at URL; the answer on standard output.
etcd_post() {
    python3 -c 'import sys,urllib.request
r=urllib.request.Request(sys.argv[1],data=sys.stdin.buffer.read(),method="POST")
print(urllib.request.urlopen(r,timeout=10).read().decode())' "$1"
}

# Starts COMMAND as the cluster's owner in the background, its output in BASE.log and its own pid (not
# runuser's) in BASE.pid once it runs.
run_owned() {
    local base=$1 i
    shift
    (cd / && as_owner bash -c 'echo $$ >"$1"; shift; exec "$@"' bash "$base.pid" "$@" >"$base.log" 2>&1 &)
    for i in $(seq 100); do [ -s "$base.pid" ] && return; sleep 0.05; done
    echo "pgcluster: $1 did not start" >&2
    exit 1
}

# A two-node cluster managed by patroni over an etcd of its own: etcd with authentication on, each node's
# REST interface answering changes only with its password, replication over 127.0.0.1 with a password; the
# passwords are made here and kept only in the root's owner-only files. Every listener binds 127.0.0.1; the
# database sockets are in ROOT/s1 and ROOT/s2. Patroni promotes the synchronous standby once the leader's
# key expires (10 s).
start_patroni() {
    local state=$1 fsync=off bin root user etcdc etcdp pg1 pg2 api1 api2 pw_etcd pw_api pw_repl n i conn
    shift
    for a in "$@"; do
        case "$a" in
        --fsync) fsync=on ;;
        *) echo "pgcluster: unknown option $a" >&2; exit 2 ;;
        esac
    done
    command -v patroni >/dev/null && command -v etcd >/dev/null ||
        { echo "pgcluster: patroni and etcd are not installed (scripts/install-deps.sh patroni)" >&2; exit 3; }
    fresh_root "$state"
    read -r etcdc etcdp pg1 pg2 api1 api2 <<<"$(free_ports 6)"
    printf '%s\n%s\n' "$pg1" "$pg2" >"$root/ports"
    pw_etcd=$(secret) pw_api=$(secret) pw_repl=$(secret)
    mkdir -m 0700 "$root/etcd" "$root/s1" "$root/s2"
    [ "$(id -u)" -eq 0 ] && chown -R postgres: "$root"
    run_owned "$root/etcd" etcd --name kova --data-dir "$root/etcd/data" \
        --listen-client-urls "http://127.0.0.1:$etcdc" --advertise-client-urls "http://127.0.0.1:$etcdc" \
        --listen-peer-urls "http://127.0.0.1:$etcdp" --initial-advertise-peer-urls "http://127.0.0.1:$etcdp" \
        --initial-cluster "kova=http://127.0.0.1:$etcdp"
    for i in $(seq 300); do
        etcd_post "http://127.0.0.1:$etcdc/v3/maintenance/status" <<<'{}' >/dev/null 2>&1 && break
        [ "$i" -eq 300 ] && { echo "pgcluster: etcd did not start" >&2; cat "$root/etcd.log" >&2; exit 1; }
        sleep 0.1
    done
    printf '{"name":"root","password":"%s"}' "$pw_etcd" | etcd_post "http://127.0.0.1:$etcdc/v3/auth/user/add" >/dev/null
    etcd_post "http://127.0.0.1:$etcdc/v3/auth/user/grant" <<<'{"user":"root","role":"root"}' >/dev/null
    etcd_post "http://127.0.0.1:$etcdc/v3/auth/enable" <<<'{}' >/dev/null
    for n in 1 2; do
        local pg api
        [ $n -eq 1 ] && pg=$pg1 api=$api1 || pg=$pg2 api=$api2
        as_owner tee "$root/node$n.yml" >/dev/null <<YML
scope: kova
name: node$n
log:
  level: WARNING
restapi:
  listen: 127.0.0.1:$api
  connect_address: 127.0.0.1:$api
  authentication:
    username: kova_api
    password: $pw_api
etcd3:
  hosts: 127.0.0.1:$etcdc
  username: root
  password: $pw_etcd
bootstrap:
  dcs:
    ttl: 10
    loop_wait: 1
    retry_timeout: 4
    synchronous_mode: true
    postgresql:
      use_pg_rewind: false
      parameters:
        max_prepared_transactions: 32
        max_connections: 200
        wal_level: replica
        hot_standby: "on"
        max_wal_senders: 4
        wal_keep_size: 256MB
  initdb:
    - encoding: UTF8
    - locale: C.UTF-8
  pg_hba:
    - local all kova_pw scram-sha-256
    - local all all trust
    - host replication kova_repl 127.0.0.1/32 scram-sha-256
postgresql:
  listen: 127.0.0.1:$pg
  connect_address: 127.0.0.1:$pg
  use_unix_socket: true
  data_dir: $root/d$n
  bin_dir: $bin
  pgpass: $root/pgpass$n
  basebackup:
    - checkpoint: fast
  parameters:
    unix_socket_directories: $root/s$n
    unix_socket_permissions: "0700"
    shared_buffers: 128MB
    dynamic_shared_memory_type: mmap
    fsync: "$fsync"
    synchronous_commit: "on"
    log_min_messages: warning
  authentication:
    superuser:
      username: $user
    replication:
      username: kova_repl
      password: $pw_repl
YML
        run_owned "$root/node$n" patroni "$root/node$n.yml"
        # The first node bootstraps the cluster and leads; the database is filled before the standby copies it.
        if [ $n -eq 1 ]; then
            for i in $(seq 600); do
                [ "$(psql -X -q -t -A -d "host=$root/s1 port=$pg1 user=$user dbname=postgres" \
                    -c "SELECT pg_is_in_recovery()" 2>/dev/null)" = f ] && break
                [ "$i" -eq 600 ] && { echo "pgcluster: patroni's first node does not lead" >&2; cat "$root/node1.log" >&2; exit 1; }
                sleep 0.1
            done
            fill_cluster "$state" "host=$root/s1 port=$pg1 user=$user dbname=kova"
        fi
    done
    for i in $(seq 1200); do
        [ "$(psql -X -q -t -A -d "host=$root/s1 port=$pg1 user=$user dbname=postgres" -c \
            "SELECT sync_state FROM pg_stat_replication WHERE application_name = 'node2'" 2>/dev/null)" = sync ] &&
            break
        [ "$i" -eq 1200 ] && { echo "pgcluster: patroni's standby does not stream synchronously" >&2; cat "$root/node2.log" >&2; exit 1; }
        sleep 0.1
    done
    conn="host=$root/s1,$root/s2 port=$pg1,$pg2 user=$user dbname=kova target_session_attrs=read-write"
    echo "$conn" >"$state/conninfo"
    echo "$root/node1.log" >"$state/log"
    echo "$conn"
}

# The node of a patroni cluster at ROOT whose server takes writes: 1 or 2.
patroni_leader() {
    local root=$1 n port
    for n in 1 2; do
        port=$(sed -n "${n}p" "$root/ports")
        [ "$(psql -X -q -t -A -d "host=$root/s$n port=$port user=$(superuser) dbname=postgres" \
            -c "SELECT pg_is_in_recovery()" 2>/dev/null)" = f ] && { echo $n; return; }
    done
    return 1
}

# Ends a patroni cluster's managers and etcd before its servers are stopped (a manager would start them again).
stop_patroni() {
    local root=$1 n p i
    for n in 1 2; do
        [ -f "$root/node$n.pid" ] || continue
        p=$(cat "$root/node$n.pid")
        kill "$p" 2>/dev/null || continue
        for i in $(seq 300); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$p" 2>/dev/null || true
    done
    [ -f "$root/etcd.pid" ] && kill -9 "$(cat "$root/etcd.pid")" 2>/dev/null || true
}

# kill -9 of the primary's postmaster; its server processes are remembered, so a stop waits for their end.
# Of a patroni cluster, the leader's manager goes with it.
kill_primary() {
    local root pm data n
    root=$(cat "$1/root")
    data=$root/data
    if [ -f "$root/etcd.pid" ]; then
        n=$(patroni_leader "$root") || { echo "pgcluster: no node leads" >&2; exit 1; }
        kill -9 "$(cat "$root/node$n.pid")"
        data=$root/d$n
    fi
    pm=$(head -1 "$data/postmaster.pid")
    local p
    for p in $(pgrep -P "$pm" || true); do echo "$p $(started_at "$p")"; done >"$1/primary.pids"
    kill -9 "$pm"
}

promote_standby() {
    local root
    root=$(cat "$1/root")
    as_owner "$(pgbin)/pg_ctl" promote -s -w -t 60 -D "$root/standby" >/dev/null
}

# The state of the ctest run that runs this script (its parent), under BASE: two ctest copies over one build
# tree never share a cluster, and a test program finds its own run's (test/support/pgcluster.cpp).
run_state() {
    local base=$1 pid
    pid=$PPID
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = ctest ] || { echo "pgcluster: $2 runs under ctest only" >&2; exit 2; }
    echo "$base/run.$pid"
}

# What ctest runs killed before their fixture's cleanup left behind.
stop_gone_runs() {
    local d pid
    for d in "$1"/run.*; do
        [ -d "$d" ] || continue
        pid=${d##*/run.}
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = ctest ] && continue
        end_leftovers "$d"
        stop_cluster "$d" && rmdir "$d" 2>/dev/null || true
    done
}

usage() { sed -n '2,33p' "$0" >&2; exit 2; }
cmd=${1:-}
state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || usage
case "$cmd" in
start) shift 2; start_cluster "$state" "$@" ;;
start-run)
    mkdir -p -m 0700 "$state"
    stop_gone_runs "$state"
    start_cluster "$(run_state "$state" "$cmd")" ;;
stop-run)
    run=$(run_state "$state" "$cmd")
    end_leftovers "$run"
    stop_cluster "$run" shared
    rmdir "$run" 2>/dev/null || true ;;
stop)
    if [ "${3:-}" = --leftovers ]; then
        end_leftovers "$state"
        stop_cluster "$state" shared
    else
        stop_cluster "$state"
    fi ;;
conninfo) cat "$state/conninfo" ;;
start-pair) shift 2; start_cluster "$state" --pair "$@" ;;
start-patroni) shift 2; start_patroni "$state" "$@" ;;
kill-primary) kill_primary "$state" ;;
promote) promote_standby "$state" ;;
halt) halt_cluster "$state" ;;
resume) resume_cluster "$state" ;;
*) usage ;;
esac
