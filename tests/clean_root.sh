#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The package in a Debian root of nothing else (mmdebstrap), as a user who has only it and a
# terminal gets it: installed by apt with what it recommends, an ordinary user made, and the
# README's recipe for a disk followed as written, from setup on, into a qcow2; then a logo
# installed and found in the disk. The root has a /dev of its own, so the machine's /dev/fuse keeps
# its mode. Skipped, saying why, without root, mmdebstrap, FUSE or the
# Debian mirror, whose failures are the fixture's. Argument: the build tree.
set -uo pipefail
BUILD=$(cd "${1:?the build tree}" && pwd)
SRC=$(cd "$(dirname "$0")/.." && pwd)
skip() { echo "skipped: clean root: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || skip "a root of its own needs root"
command -v mmdebstrap >/dev/null || skip "no mmdebstrap (scripts/setup.sh installs it)"
[ -c /dev/fuse ] || skip "no /dev/fuse"
mirror=http://deb.debian.org/debian
timeout 20 bash -c 'exec 3<>/dev/tcp/deb.debian.org/80' 2>/dev/null || skip "the Debian mirror cannot be reached"
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
source "$SRC/tests/e2e/lib.sh"

WORK=$(mktemp -d)
ROOT=$WORK/root
trap 'rm -rf "$WORK"' EXIT

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/cpack" >"$WORK/cpack.log" 2>&1 ||
    fail "cpack: $(tail -n 5 "$WORK/cpack.log")"
DEB=$(echo "$WORK"/cpack/zephlogo_*.deb)
mmdebstrap --variant=apt "$suite" "$ROOT" "$mirror" >"$WORK/mmdebstrap.log" 2>&1 ||
    skip "mmdebstrap could not make a root: $(tail -n 3 "$WORK/mmdebstrap.log" | tr '\n' ' ')"
cp /etc/resolv.conf "$ROOT/etc/resolv.conf" 2>/dev/null
cp "$DEB" "$ROOT/tmp/zephlogo.deb"
# The root's own /dev, in a mount namespace of its own: its fuse node open to all, while the
# machine's /dev/fuse keeps its mode.
in_root() {
    unshare --mount bash -c 'mount --make-rprivate / && mount -t tmpfs -o mode=755 none "$0/dev" &&
        for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0 fuse:10:229; do
            IFS=: read -r name major minor <<<"$node" && mknod -m 666 "$0/dev/$name" c "$major" "$minor" || exit 1
        done && ln -s /proc/self/fd "$0/dev/fd" && ln -s fd/0 "$0/dev/stdin" && ln -s fd/1 "$0/dev/stdout" &&
        ln -s fd/2 "$0/dev/stderr" && mkdir "$0/dev/shm" && mount -t proc proc "$0/proc" && exec chroot "$0" "$@"' "$ROOT" "$@"
}
if ! in_root bash -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        -o APT::Install-Recommends=true /tmp/zephlogo.deb' >"$WORK/apt.log" 2>&1; then
    grep -qE 'Failed to fetch|Temporary failure resolving|Could not connect' "$WORK/apt.log" &&
        skip "apt could not fetch from the mirror: $(grep -m1 -E 'Failed|Temporary|Could not' "$WORK/apt.log")"
    fail "apt-get cannot install the package in a clean root: $(tail -n 8 "$WORK/apt.log")"
fi
for tool in zephlogo zephlogo-cli zephlogo-maker qemu-img qemu-storage-daemon fusermount3 mtype; do
    in_root sh -c "command -v $tool" >/dev/null || fail "$tool is not there after installing the package"
done

# An ordinary user with a Windows 95 disk of entry 12's logos, and the README's recipe as written.
in_root useradd -m user || fail "useradd"
OUT=$WORK PROG=$BUILD/zephlogo make_mbr_disk "$WORK/win95.raw" 32M
mkdir -p "$ROOT/home/user/vms"
recipe=$(awk '/^## Your Windows 95 disk/ {s = 1} s && /^```sh/ {r = 1; next} r && /^```/ {exit} r {print}' "$SRC/README.md")
grep -q 'zephlogo-cli setup' <<<"$recipe" || fail "the README's recipe for a disk does not set up: $recipe"
printf '%s\n' "set -e" "qemu-img convert -O qcow2 ~/win95.raw ~/vms/win95.qcow2" "$recipe" \
    'WINEPREFIX=~/win95-prefix zephlogo-cli install 2' >"$ROOT/home/user/recipe.sh"
cp "$WORK/win95.raw" "$ROOT/home/user/win95.raw"
in_root chown -R user:user /home/user
in_root su - user -c 'LC_ALL=C.UTF-8 bash ~/recipe.sh' >"$WORK/recipe.log" 2>&1 ||
    fail "the README's recipe as a user in a clean root: $(tail -n 12 "$WORK/recipe.log")"
in_root sh -c 'qemu-img convert -O raw /home/user/vms/win95.qcow2 /tmp/now.raw && mtype -i /tmp/now.raw@@1048576 ::/LOGO.SYS' \
    >"$WORK/logo.sys" 2>"$WORK/mtype.log" || fail "reading the logo back: $(cat "$WORK/mtype.log")"
cmp -s "$WORK/logo.sys" "$ROOT/usr/share/zephlogo/datav02.dat" || fail "the disk's LOGO.SYS is not entry 2's"
echo "clean root: the package installed by apt in a $suite root; the README's recipe as a user put entry 2 into a qcow2"
