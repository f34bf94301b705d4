#!/usr/bin/env bash
# Makes a demo region, starts it, shows its processes and console lines, and stops it with SIGHUP. The
# region's database is a private cluster recorded in the demo's data path (scripts/pgcluster.sh), found by
# the region through the libpq environment, and stopped after the region.
set -euo pipefail
build=${1:-build}
stage=$(cd "$build/stage" && pwd)
demo=$(mktemp -d /tmp/kovademo.XXXXXX)
region=DEMO$(printf '%04X' $((RANDOM & 0xFFFF)))
main=
here=$(cd "$(dirname "$0")" && pwd)
cleanup() {
    # The region runs in a session of its own: whatever is left of it goes with the demo.
    if [ -n "$main" ]; then kill -KILL -- "-$main" 2>/dev/null || true; fi
    for f in /dev/shm/*"$region"*; do [ -e "$f" ] && rm -f "$f"; done
    "$here/pgcluster.sh" stop "$demo/data/pgcluster" || true
    rm -rf "$demo"
}
trap cleanup EXIT
printf '[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nInstallPath=%s\nDataPath=%s\n' "$stage" "$demo/data" \
    > "$demo/registry"
export KOVA_REGISTRY="$demo/registry" KOVA_NO_SERVICE=1
mkdir -p -m 0700 "$demo/data"
conninfo=$("$here/pgcluster.sh" start "$demo/data/pgcluster" --fsync)
# libpq's environment names the database for every process of the region.
for kv in $conninfo; do
    case "$kv" in
    host=*) export PGHOST=${kv#host=} ;;
    port=*) export PGPORT=${kv#port=} ;;
    user=*) export PGUSER=${kv#user=} ;;
    dbname=*) export PGDATABASE=${kv#dbname=} ORACLE_SID=${kv#dbname=} ;;
    esac
done
echo "== database: private cluster on $PGHOST, port $PGPORT"
dir=$("$stage/bin/kovamkrg" "$demo/data" "$region")
echo "== demo region $region in $dir"
setsid "$stage/bin/kova" -r "$region" StartType=cold FileSystemType=Jorv >"$demo/kova.out" 2>&1 &
main=$!
for _ in $(seq 1 300); do
    state=$(od -An -tu4 "$dir/region.Dynamicinfo" 2>/dev/null | tr -d ' ' || true)
    [ "$state" = 1 ] && break
    kill -0 "$main" 2>/dev/null || break
    sleep 0.2
done
if [ "${state:-}" != 1 ]; then
    echo "== the region did not reach running"; cat "$dir"/console.0* 2>/dev/null || true; exit 1
fi
echo "== running; region_lock holds $(cat "$dir/region_lock")"
ps -o pid,args --sid "$main"
echo "== console"
grep -h '^QMV' "$dir"/console.0* | cut -c1-150
echo "== stopping with SIGHUP"
kill -HUP "$main"
rc=0
wait "$main" || rc=$?
main=
echo "== kova ended with exit code $rc (666 mod 256 = 154)"
grep -h '^QMV0100\(17\|07\|40\|43\)' "$dir"/console.0* | cut -c1-150 || true
ls "$dir"
