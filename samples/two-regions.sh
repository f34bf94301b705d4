#!/usr/bin/env bash
# Makes two regions with the samples in directory DIR, on the database of CONNINFO (a libpq connection
# string): ISCA, on 127.0.0.1, and ISCB, on 127.0.0.2 as it would be on another machine. Each knows the
# other by a kova_tcp connection (RGB in ISCA, RGA in ISCB) and a wexa_tcp one between their peer-to-peer
# executives (WXB, WXA); the pairs share keys. In ISCA: the TN3270 gateway on 127.0.0.1, the user CLERK
# with a random password, WHER defined as ISCB's (routed there) and WACCOUNT, ISCB's ACCOUNTS over WXB; in
# ISCB the sign-off CSSF that a routing session from ISCA ends with.
# ISCB's ACCOUNTS is table ACCOUNTB, where ACCT0003 holds 750 (500 in ISCA's). It writes DIR/registry, DIR/env (the settings a shell sources to reach
# the regions, the database and the emulator's script port) and DIR/signon.x3270 (CLERK's sign-on as
# emulator actions, 0600), and prints where each region listens.
# Usage: two-regions.sh DIR CONNINFO
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: two-regions.sh DIR CONNINFO" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
install=$(cd "$here/.." && pwd)
top=$(cd "$1" && pwd) conninfo=$2
. "$here/regiondefs.sh"
case $top in *[\"\'\\\ ]*) echo "two-regions: '$top' cannot go into a definition" >&2; exit 2 ;; esac
[ ! -e "$top/data" ] || { echo "two-regions: $top/data exists already" >&2; exit 1; }
umask 077
mkdir -m 0700 "$top/data"
printf '[SOFTWARE\\Xelm\\Morvek-KOVA\\CurrentVersion\\]\nInstallPath=%s\nDataPath=%s\n' "$install" "$top/data" \
    >"$top/registry"
export KOVA_REGISTRY=$top/registry KOVA_NO_SERVICE=1
# libpq's settings, from the connection string's key=value words.
declare -A pg=()
for kv in $conninfo; do pg[${kv%%=*}]=${kv#*=}; done
[ -n "${pg[dbname]:-}" ] || { echo "two-regions: the connection string names no dbname" >&2; exit 2; }

addra=127.0.0.1 addrb=127.0.0.2
porta=$(free_port $addra) portb=$(free_port $addrb)
wexaa=$(free_port $addra) wexab=$(free_port $addrb)
while [ "$wexaa" = "$porta" ]; do wexaa=$(free_port $addra); done
while [ "$wexab" = "$portb" ]; do wexab=$(free_port $addrb); done
tnport=$(free_port $addra)
while [ "$tnport" = "$porta" ] || [ "$tnport" = "$wexaa" ]; do tnport=$(free_port $addra); done
scriptport=$(free_port $addra)

a=$("$install/bin/kovamkrg" "$top/data" ISCA)
b=$("$install/bin/kovamkrg" "$top/data" ISCB)
"$here/add-samples.sh" "$a" "$conninfo" >/dev/null
"$here/add-samples.sh" "$b" "$conninfo" ACCOUNTB >/dev/null
# Grace Hopper's balance differs in ISCB's table, to tell the two apart.
psql -X -q -d "$conninfo" -c "UPDATE kova.accountb SET balance = convert_to('0000000750', 'UTF8') \
    WHERE acctno = convert_to('ACCT0003', 'UTF8')" >/dev/null
# Both on the relational backend in the cluster's database, two application servers each.
for d in "$a" "$b"; do
    sed -i -e 's/^FileSystemType=.*/FileSystemType=Oracle/' -e "s/^RDBMSInstance=.*/RDBMSInstance=\"${pg[dbname]}\"/" \
        -e 's/^MinServer=.*/MinServer=2/' "$d/database/RD/RD.stanza"
done
connect "$a" $addra "$porta" RGB ISCB $addrb "$portb"
connect "$b" $addrb "$portb" RGA ISCA $addra "$porta"
"$install/bin/kovalinkkey" "$a" RGB "$b" RGA
executive "$a" "$wexaa" WXB ISCB $addrb "$wexab" RGB
executive "$b" "$wexab" WXA ISCA $addra "$wexaa" RGA
mirror "$b" "$here"
remote_file "$a" "$here" WACCOUNT WXB "ACCOUNTS of ISCB, over WXB"
# WHER is ISCB's: typed at a terminal of ISCA it is routed there, with the terminal shipped.
set_attr "$a/database/TD/TD.stanza" WHER RemoteSysId '"RGB"'
sed -i 's/^IsShippable=no$/IsShippable=yes/' "$a/database/WD/WD.stanza"
# The sign-off a routing session of ISCA's terminal (CRTE) ends with in ISCB: SGOF's program as CSSF.
copy_stanza "$b/database/TD/TD.stanza" SGOF CSSF
set_attr "$b/database/TD/TD.stanza" CSSF ResourceDescription '"sign-off of a routing session"'
listener "$a" "-a $addra -p $tnport" TN3270 open "TN3270 gateway" kovatnd
clerk=$(password)
printf '%s\n' "$clerk" | "$install/bin/kovauser" --tsl 1 "$a" CLERK >/dev/null
printf 'String("CLERK")\nTab()\nString("%s")\nEnter()\n' "$clerk" >"$top/signon.x3270"

{
    printf 'export KOVA_REGISTRY=%s KOVA_NO_SERVICE=1 KOVA_EPMAP_DIR=%s ORACLE_HOME=%s\n' "$top/registry" "$top/epmap" \
        "$install"
    printf 'export PGHOST=%s PGPORT=%s PGUSER=%s PGDATABASE=%s\n' "${pg[host]:-}" "${pg[port]:-}" "${pg[user]:-}" \
        "${pg[dbname]}"
    printf 'export ISCA=%s ISCB=%s GATEWAY=%s X3270PORT=%s\n' "$a" "$b" "$addra:$tnport" "$scriptport"
} >"$top/env"
echo "ISCA: $a, listener $addra:$porta, executive $addra:$wexaa, TN3270 gateway $addra:$tnport"
echo "ISCB: $b, listener $addrb:$portb, executive $addrb:$wexab"
