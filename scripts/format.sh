#!/usr/bin/env bash
# The project's formatting (.clang-format) over the tracked C++ sources.
#   scripts/format.sh          formats them in place (make format)
#   scripts/format.sh --check  changes nothing; lists the files that differ and fails when there are any
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "format: clang-format is not installed" >&2; exit 2; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
else # an exported tree: every C++ source but the build directories
    mapfile -d '' files < <(find . -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
fi
[ ${#files[@]} -gt 0 ] || exit 0
if [ "${1:-}" != "--check" ]; then
    printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i
    exit 0
fi
# One clang-format for many files (a process for each file cost a minute of CI on 2 cores); each file that
# differs is named in its findings.
findings=$(printf '%s\0' "${files[@]}" | xargs -0 -n 200 -P "$(nproc)" clang-format --dry-run --Werror 2>&1) && rc=0 || rc=$?
mapfile -t bad < <(sed -nE 's/^(.*):[0-9]+:[0-9]+: (error|warning): code should be clang-formatted.*/\1/p' <<<"$findings" |
    sort -u)
for f in "${bad[@]}"; do
    echo "format: $f differs from .clang-format (make format)"
done
if [ "$rc" -ne 0 ] && [ ${#bad[@]} -eq 0 ]; then
    echo "$findings" >&2
    echo "format: clang-format failed (exit $rc)" >&2
    exit 2
fi
echo "format: ${#files[@]} files checked, ${#bad[@]} not formatted"
[ ${#bad[@]} -eq 0 ]
