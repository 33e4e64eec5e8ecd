#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The README's recipes for a new logo at every boot, run as written with --disk: the QEMU
# wrapper with a real machine on a qcow2 (a new logo before the machine starts, the disk
# refused in English and Japanese while it runs, a new one after it stops and QEMU free to
# open it at once), then the zephlogo-cli lines for a raw .img and a PC-98 .hdi.
EXE=$1
OUT=$2/qemu_recipe
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export MTOOLS_SKIP_CHECK=1
# Exports are mounted under here: whatever is left there is ours.
export TMPDIR=$OUT/tmp
mkdir -p "$TMPDIR"
unset LC_ALL LC_MESSAGES
export LANG=C.UTF-8

trap stop_vm EXIT

make_world "$EXE"
CLI=$PROG/zephlogo-cli
# No drive map: --disk gives drive C: for each run.
rm "$WINEPREFIX/dosdevices/c:"
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"
RAW=$WORLD/source.raw
make_mbr_disk "$RAW" 32M
DISK=$WORLD/win95.qcow2
qemu-img convert -O qcow2 "$RAW" "$DISK"
rm "$RAW"

# The catalogue entry (two digits) whose start-up logo of series $2 ("v", "n") file $1 is.
entry_of() {
    local f
    for f in "$PROG"/data"$2"??.dat; do
        cmp -s "$1" "$f" && { basename "$f" .dat | tail -c 3; return 0; }
    done
    echo own
}

# The start-up logo inside the qcow2 as qemu-img reads it now, running machine or not: $OUT/$1.
qcow2_logo() {
    qemu-img convert -U -O raw "$DISK" "$OUT/now.raw"
    mtype -i "$OUT/now.raw@@1048576" ::/LOGO.SYS > "$OUT/$1"
    rm -f "$OUT/now.raw"
}

WRAPPER=$WORLD/win95
cat > "$WRAPPER" <<EOF
#!/bin/sh
# win95: a new start-up logo, then the machine.
export WINEPREFIX="$WINEPREFIX"          # no drive map: --disk names the machine's disk
"$CLI" random --exclude-current --quiet --disk "$DISK" --program-dir "$PROG" || echo "win95: logo unchanged" >&2
exec qemu-system-i386 -display none -m 16 -hda "$DISK" "\$@"
EOF
chmod +x "$WRAPPER"

step "the wrapper installs a new start-up logo, then starts the machine"
"$WRAPPER" > "$OUT/vm.log" 2> "$OUT/vm.err" &
VM_PID=$!
# The wrapper becomes QEMU once zephlogo-cli has ended.
# (Debian's qemu-system-i386 is a shell script that execs the real one.)
is_qemu() { [ "$(tr '\0' '\n' 2>/dev/null < "/proc/$VM_PID/cmdline" | head -n 1 | xargs -r basename)" = qemu-system-i386 ]; }
for _ in $(seq 100); do
    is_qemu && break
    kill -0 "$VM_PID" 2>/dev/null || fail "the wrapper ended: $(cat "$OUT/vm.err")"
    sleep 0.1
done
is_qemu || fail "no QEMU 10 s after the wrapper started: $(cat "$OUT/vm.err")"
no_export_left "$DISK" now
wait_held "$DISK" "$VM_PID" "$OUT/vm.err"
grep -q 'logo unchanged' "$OUT/vm.err" && fail "the wrapper's zephlogo-cli failed: $(cat "$OUT/vm.err")"
[ -s "$OUT/vm.err" ] && fail "the wrapper said: $(cat "$OUT/vm.err")"
qcow2_logo boot1.sys
FIRST=$(entry_of "$OUT/boot1.sys" v)
echo "  the machine starts with entry $FIRST"
[ "$FIRST" != own ] || fail "the disk's start-up logo is no catalogue entry's"
[ "$FIRST" != 12 ] || fail "the start-up logo is still entry 12's"
same_file "$PROG/logo.sys" "$PROG/datav12.dat" # the first logo's backup

step "while the machine runs, random is refused and writes nothing"
SUM=$(sha256sum < "$DISK")
set +e
"$CLI" random --exclude-current --disk "$DISK" --program-dir "$PROG" > "$OUT/held.out" 2> "$OUT/held.err"
status=$?
set -e
no_export_left "$DISK" now
[ "$status" = 1 ] || fail "exit status $status while the machine runs: $(cat "$OUT/held.err")"
grep -qF "in use by a running virtual machine" "$OUT/held.err" || fail "stderr: $(cat "$OUT/held.err")"
grep -qF "$DISK" "$OUT/held.err" || fail "stderr does not name the disk: $(cat "$OUT/held.err")"
[ "$(sha256sum < "$DISK")" = "$SUM" ] || fail "the disk changed"
qcow2_logo held.sys
same_file "$OUT/held.sys" "$OUT/boot1.sys"

step "the same in Japanese"
set +e
LANG=ja_JP.UTF-8 "$CLI" random --exclude-current --disk "$DISK" --program-dir "$PROG" > "$OUT/held-ja.out" 2> "$OUT/held-ja.err"
status=$?
set -e
no_export_left "$DISK" now
[ "$status" = 1 ] || fail "exit status $status while the machine runs: $(cat "$OUT/held-ja.err")"
grep -qF "ディスクイメージ $DISK は実行中の仮想マシンが使用中です" "$OUT/held-ja.err" ||
    fail "stderr: $(cat "$OUT/held-ja.err")"
grep -qF "何も書き込んでいません" "$OUT/held-ja.err" || fail "stderr: $(cat "$OUT/held-ja.err")"
[ "$(sha256sum < "$DISK")" = "$SUM" ] || fail "the disk changed"
qcow2_logo held.sys
same_file "$OUT/held.sys" "$OUT/boot1.sys"
kill -0 "$VM_PID" 2>/dev/null || fail "the machine ended: $(cat "$OUT/vm.err")"

step "after the machine stops, random installs another logo"
stop_vm
"$CLI" random --exclude-current --disk "$DISK" --program-dir "$PROG" --json > "$OUT/after.json" 2> "$OUT/after.err" ||
    fail "zephlogo-cli random: $(cat "$OUT/after.err")"
# At once, as the wrapper's exec does.
qemu-system-i386 -display none -m 16 -hda "$DISK" > "$OUT/vm2.log" 2> "$OUT/vm2.err" &
VM_PID=$!
no_export_left "$DISK" now
entry=$(grep -o '"number": [0-9]*' "$OUT/after.json" | head -n 1 | grep -o '[0-9]*$')
NN=$(printf '%02d' "$entry")
[ "$NN" != "$FIRST" ] || fail "entry $NN is the one installed before"
qcow2_logo boot2.sys
same_file "$OUT/boot2.sys" "$PROG/datav$NN.dat"

step "QEMU opens the disk for writing right after zephlogo-cli"
sleep 1
kill -0 "$VM_PID" 2>/dev/null || fail "QEMU ended: $(cat "$OUT/vm2.err")"
grep -q 'Failed to get "write" lock' "$OUT/vm2.err" && fail "QEMU: $(cat "$OUT/vm2.err")"
wait_held "$DISK" "$VM_PID" "$OUT/vm2.err"
stop_vm
qemu-img check -q "$DISK" || fail "qemu-img check: the disk is damaged"
qemu-img convert -O raw "$DISK" "$OUT/final.raw"
dd if="$OUT/final.raw" of="$OUT/part.img" bs=1M skip=1 status=none
fsck.fat -n "$OUT/part.img" > "$OUT/fsck.log" 2>&1 || fail "fsck.fat: $(cat "$OUT/fsck.log")"
rm -f "$OUT/part.img" "$OUT/final.raw"

step "a machine running on an overlay: its base is only read, and the overlay is in use"
OVERLAY=$WORLD/today.qcow2
qemu-img create -q -f qcow2 -b win95.qcow2 -F qcow2 "$OVERLAY"
SUM=$(sha256sum < "$DISK")
qemu-system-i386 -display none -m 16 -hda "$OVERLAY" > "$OUT/vm4.log" 2> "$OUT/vm4.err" &
VM_PID=$!
wait_held "$OVERLAY" "$VM_PID" "$OUT/vm4.err"
set +e
"$CLI" random --exclude-current --quiet --disk "$DISK" --program-dir "$PROG" 2> "$OUT/base.err"
status=$?
"$CLI" random --exclude-current --quiet --disk "$OVERLAY" --program-dir "$PROG" 2> "$OUT/overlay-held.err"
held=$?
set -e
[ "$status" = 1 ] || fail "exit status $status for the base: $(cat "$OUT/base.err")"
grep -qF "$DISK is the base of the overlay $OVERLAY" "$OUT/base.err" || fail "stderr: $(cat "$OUT/base.err")"
grep -qF "map the newest overlay instead" "$OUT/base.err" || fail "stderr: $(cat "$OUT/base.err")"
[ "$held" = 1 ] || fail "exit status $held for the overlay in use: $(cat "$OUT/overlay-held.err")"
grep -qF "in use by a running virtual machine" "$OUT/overlay-held.err" || fail "stderr: $(cat "$OUT/overlay-held.err")"
stop_vm
"$CLI" random --exclude-current --quiet --disk "$OVERLAY" --program-dir "$PROG" 2> "$OUT/overlay.err" ||
    fail "zephlogo-cli random on the overlay: $(cat "$OUT/overlay.err")"
[ "$(sha256sum < "$DISK")" = "$SUM" ] || fail "the base changed"
no_export_left "$OVERLAY" now
rm "$OVERLAY"

step "86Box and DOSBox-X: random on a raw .img"
# Each machine has a program directory of its own, for its backups.
IMG=$WORLD/win95.img
IMGPROG=$WORLD/86box-prog
cp -a "$PROG" "$IMGPROG"
rm -rf "$IMGPROG"/logo.sys "$IMGPROG"/logow.sys "$IMGPROG"/logos.sys "$IMGPROG"/disk.jsn "$IMGPROG"/disks
make_mbr_disk "$IMG" 32M
"$CLI" random --exclude-current --quiet --disk "$IMG" --program-dir "$IMGPROG" > "$OUT/img.out" 2> "$OUT/img.err" ||
    fail "zephlogo-cli random: $(cat "$OUT/img.err")"
[ -s "$OUT/img.out" ] && fail "--quiet printed: $(cat "$OUT/img.out")"
mtype -i "$V" ::/LOGO.SYS > "$OUT/img.sys"
IMG_ENTRY=$(entry_of "$OUT/img.sys" v)
[ "$IMG_ENTRY" != own ] && [ "$IMG_ENTRY" != 12 ] || fail "the image's start-up logo is entry $IMG_ENTRY's"
mtype -i "$V" ::/WINDOWS/LOGOW.SYS | cmp -s - "$PROG/datwv$IMG_ENTRY.dat" || fail "the shutting-down logo is not entry $IMG_ENTRY's"
same_file "$IMGPROG/logo.sys" "$PROG/datav12.dat"

step "a machine that holds the raw .img keeps it as it is"
SUM=$(sha256sum < "$IMG")
qemu-system-i386 -display none -m 16 -drive "file=$IMG,format=raw" > "$OUT/vm3.log" 2> "$OUT/vm3.err" &
VM_PID=$!
wait_held "$IMG" "$VM_PID" "$OUT/vm3.err"
set +e
"$CLI" random --exclude-current --quiet --disk "$IMG" --program-dir "$IMGPROG" 2> "$OUT/img-held.err"
status=$?
set -e
[ "$status" = 1 ] || fail "exit status $status while the machine runs: $(cat "$OUT/img-held.err")"
grep -qF "in use by a running virtual machine" "$OUT/img-held.err" || fail "stderr: $(cat "$OUT/img-held.err")"
grep -qF "$IMG" "$OUT/img-held.err" || fail "stderr does not name the image: $(cat "$OUT/img-held.err")"
[ "$(sha256sum < "$IMG")" = "$SUM" ] || fail "the image changed"
stop_vm
dd if="$IMG" of="$OUT/part.img" bs=1M skip=1 status=none
fsck.fat -n "$OUT/part.img" > "$OUT/fsck.log" 2>&1 || fail "fsck.fat: $(cat "$OUT/fsck.log")"
rm -f "$OUT/part.img"

step "a PC-98 emulator: random on an .hdi as drive A:"
HDI=$WORLD/pc98.hdi
PC98=$WORLD/pc98-prog
cp -a "$PROG" "$PC98"
rm -rf "$PC98"/logo.sys "$PC98"/logow.sys "$PC98"/logos.sys "$PC98"/disk.jsn "$PC98"/disks
printf '2\r\n2\r\n99\r\n"A"\r\n"A:\\WINDOWS"\r\n' > "$PC98/cntl.ini"
PROG=$PC98 make_hdi_disk "$HDI" n06
"$PC98/zephlogo-cli" random --exclude-current --quiet --drive A --disk "$HDI" --program-dir "$PC98" \
    > "$OUT/hdi.out" 2> "$OUT/hdi.err" || fail "zephlogo-cli random: $(cat "$OUT/hdi.err")"
mtype -i "$V" ::/LOGO.SYS > "$OUT/hdi.sys"
HDI_ENTRY=$(PROG=$PC98 entry_of "$OUT/hdi.sys" n)
[ "$HDI_ENTRY" != own ] && [ "$HDI_ENTRY" != 06 ] || fail "the PC-98 disk's start-up logo is entry $HDI_ENTRY's"
same_file "$PC98/logo.sys" "$PC98/datan06.dat"
dd if="$HDI" of="$OUT/part.img" bs=512 skip=$((${V##*@@} / 512)) status=none
fsck.fat -n "$OUT/part.img" > "$OUT/fsck.log" 2>&1 || fail "fsck.fat: $(cat "$OUT/fsck.log")"
rm -f "$OUT/part.img"
echo "e2e qemu_recipe: $STEPS steps held"
