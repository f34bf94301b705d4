#!/usr/bin/env bash
# Proves the newcomer's path on a fresh Debian 12: a minimal Debian root made with debootstrap (as root), a
# clone of this checkout's HEAD in it, and there, as root, scripts/install-deps.sh and then COMMAND (default
# "make demo"). Services that packages would start in the root are held back (policy-rc.d), so nothing
# but the demo's own private cluster runs. ROOT is removed at the end unless KEEP=1.
# Usage: sudo scripts/fresh-debian.sh ROOT [COMMAND...]
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,6p' "$0" >&2; exit 2; }
root=$1
shift
command=("$@")
[ ${#command[@]} -gt 0 ] || command=(make demo)
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian: debootstrap and chroot need root" >&2; exit 1; }
command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap >/dev/null
here=$(cd "$(dirname "$0")/.." && pwd)
mounted=()
cleanup() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
    [ "${KEEP:-0}" = 1 ] || rm -rf --one-file-system "$root"
}
trap cleanup EXIT
if [ ! -x "$root/bin/bash" ]; then
    mkdir -p "$root"
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >"$root.debootstrap.log" 2>&1 ||
        { tail -20 "$root.debootstrap.log" >&2; exit 1; }
    rm -f "$root.debootstrap.log"
fi
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
rm -rf "$root/root/kova"
git -C "$here" archive --format=tar --prefix=kova/ HEAD | tar -x -C "$root/root"
# debootstrap made the root's device nodes; shared memory gets a tmpfs of the root's own.
mkdir -p "$root/proc" "$root/dev/shm"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount -t tmpfs -o mode=1777 shm "$root/dev/shm" && mounted+=("$root/dev/shm")
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    bash -c 'cd /root/kova && scripts/install-deps.sh && "$@"' bash "${command[@]}"
