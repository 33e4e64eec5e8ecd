#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The boot drive and Windows directory dialogs with the real program: a drive without its
# disk is refused and the list goes back; a ready drive and another directory are written.
EXE=$1
OUT=$2/environment
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb

make_world "$EXE"
ln -s "$WORLD/no-floppy" "$WINEPREFIX/dosdevices/a:"
mkdir -p "$WORLD/prefix/drive_d" "$C/WIN98"
ln -s ../drive_d "$WINEPREFIX/dosdevices/d:"
cp "$PROG/datan03.dat" "$WORLD/prefix/drive_d/LOGO.SYS"
cp "$PROG/datwn03.dat" "$C/WIN98/LOGOW.SYS"
printf '2\r\n2\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"
start_program
wait_window "$MAIN_CAPTION"
MAIN=$WID

step "a drive without its disk is refused"
press "$MAIN" ctrl+d
wait_window '起動ﾄﾞﾗｲﾌﾞの変更'
DRIVES=$WID
shot form6
click_twips "$DRIVES" $((2400 + 900)) $((480 + 195)) # opens the drive list
xdotool key Home Return              # a:, no disk
wait_window 'ｴﾗｰﾒｯｾｰｼﾞ'
shot form6-not-ready
xdotool key Return
wait_gone 'ｴﾗｰﾒｯｾｰｼﾞ'

step "the next ready drive is taken and written, its letter as the list spells it"
click_twips "$DRIVES" $((2400 + 900)) $((480 + 195))
xdotool key Home Down Down Return    # d:
sleep 0.5
click_twips "$DRIVES" $((1200 + 780)) $((1080 + 240)) # 完　了
wait_gone '起動ﾄﾞﾗｲﾌﾞの変更'
printf '2\r\n2\r\n99\r\n"d"\r\n"C:\\WINDOWS"\r\n' > "$OUT/expected-drive.ini"
wait_same "$PROG/cntl.ini" "$OUT/expected-drive.ini"
shot form1-drive-d

step "another Windows directory, opened in the list, is taken"
press "$MAIN" ctrl+r
wait_window 'インストールディレクトリの変更'
DIRS=$WID
shot form2
click_twips "$DIRS" $((3120 + 600)) $((1800 + 100)) # the list's first entry, C:\
xdotool key Return
sleep 0.5
xdotool key Down Return              # WIN98
sleep 0.5
shot form2-win98
click_twips "$DIRS" $((2760 + 600)) $((2880 + 240)) # 完了
wait_gone 'インストールディレクトリの変更'
printf '2\r\n2\r\n99\r\n"d"\r\n"C:\\WIN98"\r\n' > "$OUT/expected-dir.ini"
wait_same "$PROG/cntl.ini" "$OUT/expected-dir.ini"
shot form1-win98
stop_program
echo "e2e environment: $STEPS steps held"
