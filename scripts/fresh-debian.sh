#!/usr/bin/env bash
# Proves the newcomer's path on a fresh Debian 12: a minimal Debian root made with debootstrap (as root), a
# clone of this checkout's HEAD in it, and there, as root, COMMAND (default "make demo"): a make command
# through scripts/bootstrap.sh, as the README says, which installs make and the rest first; another after
# scripts/install-deps.sh. Services that packages would start in the root are held back (policy-rc.d), so
# nothing but the demo's own private cluster runs. ROOT is removed at the end unless KEEP=1.
# With AS_USER=NAME the make command runs as NAME, a plain user without sudo made in the root, in a clone in
# NAME's home, after root has run scripts/install-deps.sh once (as the README tells such a user); the
# compiler cache of the root's users is emptied first, so that each run builds from nothing.
# Usage: sudo [AS_USER=NAME] [KEEP=1] scripts/fresh-debian.sh ROOT [COMMAND...]
set -euo pipefail
[ $# -ge 1 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
root=$1
shift
command=("$@")
[ ${#command[@]} -gt 0 ] || command=(make demo)
[ "$(id -u)" -eq 0 ] || { echo "fresh-debian: debootstrap and chroot need root" >&2; exit 1; }
if ! command -v debootstrap >/dev/null; then
    apt-get update -qq
    apt-get install -y -qq debootstrap >/dev/null
fi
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
user=${AS_USER:-}
case "$user" in
'' | [a-z]*) ;;
*) echo "fresh-debian: AS_USER must be a plain user name" >&2; exit 2 ;;
esac
home=/root
if [ -n "$user" ]; then
    home=/home/$user
    chroot "$root" id -u "$user" >/dev/null 2>&1 || chroot "$root" useradd -m -s /bin/bash "$user"
fi
rm -rf "$root/root/kova" "$root$home/kova" "$root/root/.cache/ccache" "$root$home/.cache/ccache"
git -C "$here" archive --format=tar --prefix=kova/ HEAD | tar -x -C "$root$home"
[ -z "$user" ] || chroot "$root" chown -R "$user:" "$home/kova"
# debootstrap made the root's device nodes; shared memory gets a tmpfs of the root's own, terminals (openpty)
# a devpts of its own, whose ptmx the root's /dev/ptmx is.
mkdir -p "$root/proc" "$root/dev/shm" "$root/dev/pts"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount -t tmpfs -o mode=1777 shm "$root/dev/shm" && mounted+=("$root/dev/shm")
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts" && mounted+=("$root/dev/pts")
if [ ! -L "$root/dev/ptmx" ]; then
    [ -e "$root/dev/ptmx" ] || touch "$root/dev/ptmx"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx" && mounted+=("$root/dev/ptmx")
fi
inroot=(chroot "$root")
if [ -n "$user" ]; then
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        "$home/kova/scripts/install-deps.sh"
    inroot=(chroot --userspec="$user:$user" "$root")
fi
"${inroot[@]}" /usr/bin/env -i HOME="$home" USER="${user:-root}" PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    bash -c '
    cd "$HOME/kova"
    if [ "$1" = make ]; then shift; exec scripts/bootstrap.sh "$@"; fi
    scripts/install-deps.sh && exec "$@"' bash "${command[@]}"
