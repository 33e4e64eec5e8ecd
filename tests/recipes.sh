#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every ```sh block of the README and of docs/, run as written, in order, with bash -e, in a
# home of its own: the build installed there by the README's own line, the disks the recipes
# name (~/vms/win95.qcow2 and the others, made from one raw disk with a Windows 95 tree), a
# drive map of its own and a photo. Programs that are not ours and not here stand in on PATH:
# qemu-system-i386 checks that nothing holds the disk and ends, sudo runs the command as root.
# zephlogo-maker play ends after a moment, as if Esc had been pressed. Blocks marked `console`
# (the two commands, which CI runs itself; the package installed for the whole machine, which
# the package test builds and installs with --simulate; the benchmarks, run by hand) are not run.
BUILD=$1
SRC=$(cd "$(dirname "$0")/.." && pwd)
OUT=$2/recipes
source "$(dirname "$0")/e2e/lib.sh"
rm -rf "$OUT" && mkdir -p "$OUT"
export MTOOLS_SKIP_CHECK=1 QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
unset WINEPREFIX LANG LC_MESSAGES
export HOME=$OUT/home
mkdir -p "$HOME"
export TMPDIR=$OUT/tmp
mkdir -p "$TMPDIR"
PROG=$BUILD/zephlogo
ln -s "$BUILD" "$HOME/build"

# The disks, as the recipes name them.
make_mbr_disk "$OUT/win95.img" 32M
mkdir -p "$HOME/vms" "$HOME/86box/win95" "$HOME/dosbox" "$HOME/vbox" "$HOME/vmware" "$HOME/pc98"
cp "$OUT/win95.img" "$HOME/vms/win95.img"
cp "$OUT/win95.img" "$HOME/86box/win95/win95.img"
cp "$OUT/win95.img" "$HOME/dosbox/win95.img"
qemu-img convert -O qcow2 "$OUT/win95.img" "$HOME/vms/win95.qcow2"
qemu-img convert -O vdi "$OUT/win95.img" "$HOME/vbox/win95.vdi"
qemu-img convert -O vmdk "$OUT/win95.img" "$HOME/vmware/win95.vmdk"
make_hdi_disk "$HOME/pc98/win95.hdi" n03
# The drive map of one who has used ZEPHLOGO before, and the settings of its first start.
mkdir -p "$HOME/.wine/dosdevices" "$HOME/.local/share/zephlogo"
ln -s "$HOME/vms/win95.img" "$HOME/.wine/dosdevices/c:"
DOSV_SETTINGS='2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n'
PC98_SETTINGS='2\r\n2\r\n99\r\n"A"\r\n"A:\\WINDOWS"\r\n'
printf "$DOSV_SETTINGS" > "$HOME/.local/share/zephlogo/cntl.ini"
convert -size 800x600 plasma:fractal -seed 7 "$HOME/photo.jpg" 2>/dev/null ||
    convert -size 800x600 gradient:navy-orange "$HOME/photo.jpg"

# Stand-ins for what is not ours.
STANDINS=$OUT/standins
mkdir -p "$STANDINS"
cat > "$STANDINS/qemu-system-i386" <<'EOF'
#!/bin/sh
# A machine that starts: its disk must be free to open for writing, as QEMU opens it.
while [ $# -gt 0 ]; do
    [ "$1" = -hda ] && { qemu-img info "$2" >/dev/null || { echo "the disk $2 is held" >&2; exit 1; }; }
    shift
done
EOF
cat > "$STANDINS/sudo" <<'EOF'
#!/bin/sh
exec "$@"
EOF
cat > "$STANDINS/zephlogo-maker" <<EOF
#!/bin/sh
# play shows its window until Esc: a moment here.
if [ "\$1" = play ]; then
    timeout 3 "$HOME/.local/bin/zephlogo-maker" "\$@"; s=\$?
    [ \$s = 124 ] && exit 0
    exit \$s
fi
exec "$HOME/.local/bin/zephlogo-maker" "\$@"
EOF
chmod +x "$STANDINS"/*
export PATH=$STANDINS:$HOME/.local/bin:$PATH

can_mount_loop() {
    [ "$(id -u)" = 0 ] && unshare --mount --propagation private true 2>/dev/null && losetup -f >/dev/null 2>&1 &&
        grep -qw vfat /proc/filesystems
}

# Each block: its file, its first line, and its text.
blocks=0
run_blocks() {
    local file=$1 n=0 block="" inside=0 line
    while IFS= read -r line || [ -n "$line" ]; do
        if [ $inside = 0 ] && [ "$line" = '```sh' ]; then
            inside=1 block=""
        elif [ $inside = 1 ] && [ "$line" = '```' ]; then
            inside=0 n=$((n + 1))
            run_block "$file" "$n" "$block"
        elif [ $inside = 1 ]; then
            block+="$line"$'\n'
        fi
    done < "$file"
}

run_block() {
    local file=$1 n=$2 text=$3 name
    name="${file#"$SRC"/} block $n"
    blocks=$((blocks + 1))
    # The settings the text asks for: a PC-98 with its boot drive A:, chosen in zephlogo.
    if grep -q -- '--drive A' <<<"$text"; then
        printf "$PC98_SETTINGS" > "$HOME/.local/share/zephlogo/cntl.ini"
    else
        printf "$DOSV_SETTINGS" > "$HOME/.local/share/zephlogo/cntl.ini"
    fi
    step "$name: $(head -n 1 <<<"$text")"
    printf '%s' "$text" > "$OUT/block.sh"
    if grep -q 'mount -o loop' <<<"$text"; then
        if ! can_mount_loop; then
            echo "skipped: $name: a loop mount of FAT needs root, a mount namespace, a loop device and the kernel's vfat"
            return
        fi
        (cd "$HOME" && unshare --mount --propagation private bash -e "$OUT/block.sh") > "$OUT/out.log" 2>&1 ||
            { sed 's/^/  /' "$OUT/out.log" >&2; fail "$name failed"; }
    else
        (cd "$HOME" && bash -e "$OUT/block.sh") > "$OUT/out.log" 2>&1 ||
            { sed 's/^/  /' "$OUT/out.log" >&2; fail "$name failed"; }
    fi
    # The QEMU wrapper put a new start-up logo into the machine's disk before starting it.
    # (Later recipes may choose any entry again, the first one among them.)
    if grep -q 'exec qemu-system-i386' <<<"$text"; then
        qemu-img convert -O raw "$HOME/vms/win95.qcow2" "$OUT/now.raw"
        mtype -i "$OUT/now.raw@@1048576" ::/LOGO.SYS > "$OUT/logo.now"
        rm -f "$OUT/now.raw"
        cmp -s "$OUT/logo.now" "$PROG/datav12.dat" && fail "$name left the old start-up logo"
        wrapper_ran=1
    fi
}
wrapper_ran=0

run_blocks "$SRC/README.md"
for doc in "$SRC"/docs/*.md; do
    run_blocks "$doc"
done

# What the recipes did, seen from outside: every disk whole, the QEMU wrapper run.
for disk in "$HOME/vms/win95.qcow2" "$HOME/vbox/win95.vdi" "$HOME/vmware/win95.vmdk"; do
    qemu-img check -q "$disk" || fail "$disk is not clean after the recipes"
done
[ "$wrapper_ran" = 1 ] || fail "no recipe ran the QEMU wrapper"
[ "$blocks" -ge 8 ] || fail "only $blocks recipe blocks were found"
echo "e2e recipes: $STEPS steps held"
