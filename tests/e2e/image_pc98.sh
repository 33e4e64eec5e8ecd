#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drive A: is a PC-98 hard disk as Neko Project keeps it (HDI: a 4096-byte header, then the
# disk with its PC-98 partition table), booted as a PC-98 machine: the program installs a
# logo into its FAT volume, and the file system stays clean.
EXE=$1
OUT=$2/image_pc98
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb MTOOLS_SKIP_CHECK=1

make_world "$EXE"
DISK=$WORLD/pc98.hdi
make_hdi_disk "$DISK" n06
OFFSET=${V##*@@}
# The PC-98 disk is the only drive.
rm "$WINEPREFIX/dosdevices/c:"
ln -s "$DISK" "$WINEPREFIX/dosdevices/a:"
printf '2\r\n2\r\n99\r\n"A"\r\n"A:\\WINDOWS"\r\n' > "$PROG/cntl.ini"

step "the main window shows the PC-98 disk's logos"
open_main_window

step "install the second entry with backups"
install_second_entry install-dialog
# The image work goes on in a worker after the dialog has gone.
for _ in $(seq 100); do
    mtype -i "$V" ::/WINDOWS/LOGOW.SYS > "$OUT/logow.sys" 2>/dev/null || true
    cmp -s "$OUT/logow.sys" "$PROG/datwn02.dat" && break
    sleep 0.1
done
mtype -i "$V" ::/LOGO.SYS > "$OUT/logo.sys"
same_file "$OUT/logo.sys" "$PROG/datan02.dat"
same_file "$OUT/logow.sys" "$PROG/datwn02.dat"
same_file "$PROG/logo.sys" "$PROG/datan06.dat"
shot form1-installed
stop_program

step "the file system is clean"
dd if="$DISK" of="$OUT/part.img" bs=512 skip=$((OFFSET / 512)) status=none
fsck.fat -n "$OUT/part.img" > "$OUT/fsck.log" 2>&1 || fail "fsck.fat: $(cat "$OUT/fsck.log")"
rm -f "$OUT/part.img"
echo "e2e image_pc98: $STEPS steps held"
