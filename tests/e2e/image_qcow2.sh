#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drive C: is a qcow2 overlay on a qcow2 base, as QEMU users keep Windows 95: the program
# installs a logo into the overlay through QEMU's block layer; the base stays byte for byte,
# the logo is in the overlay file as soon as the dialog closes, and no daemon or mount
# outlives the program.
EXE=$1
OUT=$2/image_qcow2
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb MTOOLS_SKIP_CHECK=1
# Exports are mounted under here: whatever is left there is ours, not another run's.
export TMPDIR=$OUT/tmp
mkdir -p "$TMPDIR"

make_world "$EXE"
RAW=$WORLD/source.raw
make_mbr_disk "$RAW" 32M
BASE=$WORLD/base.qcow2
DISK=$WORLD/win95-overlay.qcow2
qemu-img convert -O qcow2 "$RAW" "$BASE"
qemu-img create -q -f qcow2 -b "$BASE" -F qcow2 "$DISK"
rm "$RAW"
BASE_SUM=$(sha256sum < "$BASE")
rm "$WINEPREFIX/dosdevices/c:"
ln -s "$DISK" "$WINEPREFIX/dosdevices/c:"
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"

daemons() { pgrep -fc "qemu-storage-daemon.*$DISK" || true; }
# The overlay's raw data as qemu-img reads them now.
logo_in_disk() {
    qemu-img convert -U -O raw "$DISK" "$OUT/now.raw"
    mtype -i "$OUT/now.raw@@1048576" "$1" > "$2"
}

step "the main window shows the overlay's logos"
open_main_window

step "install the second entry with backups"
install_second_entry
# The image work goes on in a worker after the dialog has gone.
for _ in $(seq 100); do
    logo_in_disk ::/WINDOWS/LOGOW.SYS "$OUT/logow.sys" 2>/dev/null || true
    cmp -s "$OUT/logow.sys" "$PROG/datwv02.dat" && break
    sleep 0.1
done
logo_in_disk ::/LOGO.SYS "$OUT/logo.sys"
same_file "$OUT/logo.sys" "$PROG/datav02.dat"
same_file "$OUT/logow.sys" "$PROG/datwv02.dat"
same_file "$PROG/logo.sys" "$PROG/datav12.dat"
shot form1-installed

step "the base image is untouched"
[ "$(sha256sum < "$BASE")" = "$BASE_SUM" ] || fail "the base image changed"

step "no daemon or mount outlives the program"
stop_program
for _ in $(seq 100); do [ "$(daemons)" = 0 ] && break; sleep 0.1; done
[ "$(daemons)" = 0 ] || fail "qemu-storage-daemon still runs: $(pgrep -fa qemu-storage-daemon)"
no_export_left "$DISK"

step "the overlay is consistent and its file system clean"
qemu-img check -q "$DISK" || fail "qemu-img check: the overlay is damaged"
qemu-img convert -O raw "$DISK" "$OUT/final.raw"
dd if="$OUT/final.raw" of="$OUT/part.img" bs=1M skip=1 status=none
fsck.fat -n "$OUT/part.img" > "$OUT/fsck.log" 2>&1 || fail "fsck.fat: $(cat "$OUT/fsck.log")"
rm -f "$OUT/part.img" "$OUT/final.raw" "$OUT/now.raw"
echo "e2e image_qcow2: $STEPS steps held"
