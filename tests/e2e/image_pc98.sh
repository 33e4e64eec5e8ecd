#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drive A: is a PC-98 hard disk as Neko Project keeps it (HDI: a 4096-byte header, then the
# disk with its PC-98 partition table), booted as a PC-98 machine: the program installs a
# logo into its FAT volume, and the file system stays clean. With `card`, the disk is a PC-98's
# card in a reader instead: a loop device of the card's image, with no emulator's header, whose
# device the drive list names.
EXE=$1
CARD=${3:-}
OUT=$2/image_pc98${CARD:+_card}
source "$(dirname "$0")/lib.sh"
if [ -n "$CARD" ] && { [ "$(id -u)" != 0 ] || [ ! -e /dev/loop-control ] || ! command -v losetup >/dev/null; }; then
    echo "skipped: e2e image_pc98 card: needs root and loop devices"
    exit 77
fi
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb MTOOLS_SKIP_CHECK=1

make_world "$EXE"
if [ -z "$CARD" ]; then
    DISK=$WORLD/pc98.hdi
    make_hdi_disk "$DISK" n06
else
    make_hdi_disk "$WORLD/card.img" n06 bare
    DISK=$(losetup --show --find "$WORLD/card.img")
    trap 'losetup -d "$DISK"' EXIT
    V="$DISK@@${V##*@@}"
fi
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

if [ -n "$CARD" ]; then
    step "the drive list names the card by its device"
    press "$MAIN" ctrl+d
    wait_window '起動ﾄﾞﾗｲﾌﾞの変更'
    DRIVES=$WID
    click_twips "$DRIVES" $((2400 + 900)) $((480 + 195)) # opens the drive list
    sleep 0.5
    shot form6-drive-list
    xdotool key Escape
    click_twips "$DRIVES" $((1200 + 780)) $((1080 + 240)) # 完　了, the card still the boot drive
    wait_gone '起動ﾄﾞﾗｲﾌﾞの変更'
fi
stop_program

step "the file system is clean"
dd if="$DISK" of="$OUT/part.img" bs=512 skip=$((OFFSET / 512)) status=none
fsck.fat -n "$OUT/part.img" > "$OUT/fsck.log" 2>&1 || fail "fsck.fat: $(cat "$OUT/fsck.log")"
rm -f "$OUT/part.img"
echo "e2e image_pc98${CARD:+ card}: $STEPS steps held"
