#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drive C: is a disk image: the program reads its Windows tree, installs a logo into it with
# backups in the program directory, and restores a backup into it; the file system stays clean.
EXE=$1
OUT=$2/image
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb MTOOLS_SKIP_CHECK=1

make_world "$EXE"
IMG=$WORLD/win95.img
make_mbr_disk "$IMG" 64M
rm "$WINEPREFIX/dosdevices/c:"
ln -s "$IMG" "$WINEPREFIX/dosdevices/c:"
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"

step "the main window shows the image's logos"
open_main_window

step "install the second entry with backups"
install_second_entry
# The image work goes on in a worker after the dialog has gone.
for _ in $(seq 300); do
    mtype -i "$V" ::/LOGO.SYS > "$OUT/logo.sys" 2>/dev/null || true
    mtype -i "$V" ::/WINDOWS/LOGOW.SYS > "$OUT/logow.sys" 2>/dev/null || true
    cmp -s "$OUT/logo.sys" "$PROG/datav02.dat" && cmp -s "$OUT/logow.sys" "$PROG/datwv02.dat" && break
    sleep 0.1
done
same_file "$OUT/logo.sys" "$PROG/datav02.dat"
same_file "$OUT/logow.sys" "$PROG/datwv02.dat"
same_file "$PROG/logo.sys" "$PROG/datav12.dat"
shot form1-installed

step "restore the start-up logo into the image"
press "$MAIN" ctrl+b
wait_window 'バックアップファイルの操作'
click_twips "$WID" $((240 + 1080)) $((2880 + 180))
wait_window 'ﾊﾞｯｸｱｯﾌﾟから回復'
xdotool key Return
wait_gone 'ﾊﾞｯｸｱｯﾌﾟから回復'
# The copy into the image runs after the box has gone.
for _ in $(seq 300); do
    mtype -i "$V" ::/LOGO.SYS > "$OUT/restored.sys" 2>/dev/null || true
    cmp -s "$OUT/restored.sys" "$PROG/datav12.dat" && break
    sleep 0.1
done
same_file "$OUT/restored.sys" "$PROG/datav12.dat"
stop_program

step "the file system is clean"
dd if="$IMG" of="$OUT/part.img" bs=1M skip=1 status=none
fsck.fat -n "$OUT/part.img" > "$OUT/fsck.log" 2>&1 || fail "fsck.fat: $(cat "$OUT/fsck.log")"
rm -f "$OUT/part.img"
echo "e2e image: $STEPS steps held"
