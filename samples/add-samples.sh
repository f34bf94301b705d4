#!/usr/bin/env bash
# Puts the sample programs into the region of directory REGIONDIR before its cold start: the programs into
# its bin directory, the map sets into its maps directory, their program, transaction, transient-data
# queue and file definitions and the SQL runtime's XA definition appended to its stanza files, and the
# ACCOUNTS file's table made afresh in the database of CONNINFO (a libpq connection string) as TABLE
# (default ACCOUNTS), of the region's kind (a table of the Qolm kind in a region made with kovamkrg --qolm).
# Usage: add-samples.sh REGIONDIR CONNINFO [TABLE]
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: add-samples.sh REGIONDIR CONNINFO [TABLE]" >&2
    exit 2
fi
dir=$1 conninfo=$2 table=${3:-ACCOUNTS}
here=$(cd "$(dirname "$0")" && pwd)
install=$(cd "$here/.." && pwd)
region=$(basename "$dir")
# The values go into quoted stanza values and a sed replacement: none may carry a quote, '|', '\' or '&'.
case $table in *[!A-Za-z0-9]* | "") echo "add-samples: invalid table name '$table'" >&2; exit 2 ;; esac
for v in "$conninfo" "$install"; do
    case $v in *[\"\|\\\&]*) echo "add-samples: '$v' cannot go into a definition" >&2; exit 2 ;; esac
done
[ -d "$dir/database" ] || { echo "add-samples: $dir is no region directory" >&2; exit 1; }
umask 077
for so in "$here"/*.so; do
    cp "$so" "$dir/bin/"
done
mkdir -p "$dir/maps"
for map in "$here"/maps/*; do
    [ -f "$map" ] && cp "$map" "$dir/maps/"
done
for cls in PD TD TDD FD XAD; do
    sed -e "s|@TABLE@|$table|g" -e "s|@KOVAPATH@|$install|g" -e "s|@CONNINFO@|$conninfo|g" \
        -e "s|@REGION@|$region|g" "$here/stanzas/$cls.stanza" >>"$dir/database/$cls/$cls.stanza"
done
kind=()
grep -q '^FileSystemType=Qolm$' "$dir/database/RD/RD.stanza" && kind=(-v qolm=1)
psql -X -q -d "$conninfo" -v table="$table" "${kind[@]}" -f "$here/accounts.sql" >/dev/null
