#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Install a catalogue entry with backups, restore a backup and delete it, with the real program.
EXE=$1
OUT=$2/backups
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb

make_world "$EXE"
cp "$PROG/datav12.dat" "$C/LOGO.SYS"
cp "$PROG/datwv12.dat" "$C/WINDOWS/LOGOW.SYS"
cp "$PROG/datsv12.dat" "$C/WINDOWS/LOGOS.SYS"
cp "$C/LOGO.SYS" "$OUT/old-logo.sys"
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"

start_program
wait_window "$MAIN_CAPTION"
MAIN=$WID
MENU=$(main_menu_height "$MAIN")

step "a click on the second preview opens the logo change dialog"
install_second_entry form3
same_file "$C/LOGO.SYS" "$PROG/datav02.dat"
same_file "$C/WINDOWS/LOGOW.SYS" "$PROG/datwv02.dat"
same_file "$C/WINDOWS/LOGOS.SYS" "$PROG/datsv02.dat"
same_file "$PROG/logo.sys" "$OUT/old-logo.sys"
same_file "$PROG/logos.sys" "$PROG/datsv12.dat"
shot form1-installed

step "Ctrl+B opens the backups; restore the start-up logo"
press "$MAIN" ctrl+b
wait_window 'バックアップファイルの操作'
BACKUPS=$WID
shot form11
click_twips "$BACKUPS" $((240 + 1080)) $((2880 + 180)) # Rest(0)
wait_window 'ﾊﾞｯｸｱｯﾌﾟから回復'
shot restore-confirm
xdotool key Return
wait_gone 'ﾊﾞｯｸｱｯﾌﾟから回復'
wait_same "$C/LOGO.SYS" "$OUT/old-logo.sys"
same_file "$PROG/logo.sys" "$OUT/old-logo.sys"

step "cancel a delete, then delete the backup"
click_twips "$BACKUPS" $((240 + 1080)) $((3360 + 180)) # BK_Kill(0)
wait_window 'ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの削除'
xdotool key Escape
wait_gone 'ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの削除'
[ -f "$PROG/logo.sys" ] || fail "cancel deleted the backup"
click_twips "$BACKUPS" $((240 + 1080)) $((3360 + 180))
wait_window 'ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの削除'
xdotool key Return
wait_gone 'ﾊﾞｯｸｱｯﾌﾟﾌｧｲﾙの削除'
for _ in $(seq 50); do [ -e "$PROG/logo.sys" ] || break; sleep 0.1; done
[ ! -e "$PROG/logo.sys" ] || fail "backup not deleted"
[ -f "$C/LOGO.SYS" ] || fail "installed logo gone"
shot form11-deleted

step "終　了 closes the backup window"
click_twips "$BACKUPS" $((5640 + 900)) $((3960 + 240))
wait_gone 'バックアップファイルの操作'
stop_program
echo "e2e backups: $STEPS steps held"
