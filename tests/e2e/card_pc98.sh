#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drive A: is a PC-98's card in a reader, as a loop device of the card's image (no emulator's
# header): the windows show its logos, install one onto it, and its file system stays clean.
EXE=$1
OUT=$2/card_pc98
source "$(dirname "$0")/lib.sh"
if [ "$(id -u)" != 0 ] || [ ! -e /dev/loop-control ] || ! command -v losetup >/dev/null; then
    echo "skipped: e2e card_pc98: needs root and loop devices"
    exit 77
fi
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb MTOOLS_SKIP_CHECK=1

make_world "$EXE"
CARD=$WORLD/card.img
make_hdi_disk "$CARD" n06 bare
OFFSET=${V##*@@}
LOOP=$(losetup --show --find "$CARD")
trap 'losetup -d "$LOOP"' EXIT
V="$LOOP@@$OFFSET"
rm "$WINEPREFIX/dosdevices/c:"
ln -s "$LOOP" "$WINEPREFIX/dosdevices/a:"
printf '2\r\n2\r\n99\r\n"A"\r\n"A:\\WINDOWS"\r\n' > "$PROG/cntl.ini"

step "the main window shows the card's logos"
open_main_window

step "install the second entry with backups"
install_second_entry install-dialog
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
stop_program

step "the file system is clean"
dd if="$LOOP" of="$OUT/part.img" bs=512 skip=$((OFFSET / 512)) status=none
fsck.fat -n "$OUT/part.img" > "$OUT/fsck.log" 2>&1 || fail "fsck.fat: $(cat "$OUT/fsck.log")"
rm -f "$OUT/part.img"
echo "e2e card_pc98: $STEPS steps held"
