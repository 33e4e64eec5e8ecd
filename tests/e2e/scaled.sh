#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The windows on a screen scaled to 200 %: twice the size, and pictures drawn at the screen's
# own resolution rather than doubled.
EXE=$1
OUT=$2/scaled
export E2E_SCREEN=2400x1600x24
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2

make_world "$EXE"
cp "$PROG/datav03.dat" "$C/LOGO.SYS"
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"
start_program

step "the main window at twice its size"
wait_window "$MAIN_CAPTION"
MAIN=$WID
eval "$(xdotool getwindowgeometry --shell "$MAIN")"
[ "$WIDTH" = 1070 ] || fail "main window is $WIDTH wide, not 1070"
MENU=$((HEIGHT - 780))
[ "$MENU" -gt 30 ] || fail "menu bar of $MENU pixels"
shot main-200
# The start-up picture, Image1(0): 150 x 112 at 100 %, 300 x 224 device pixels here.
convert "$OUT/main-200.png" -crop 290x214+$((X + 50))+$((Y + MENU + 69)) +repage "$OUT/image1.png"
convert "$OUT/image1.png" -sample 50% -sample 200% "$OUT/image1-doubled.png"
differ=$(compare -metric AE "$OUT/image1.png" "$OUT/image1-doubled.png" null: 2>&1 || true)
[ "${differ%%.*}" -gt 1000 ] || fail "the picture is only doubled ($differ pixels differ)"

step "a dialog at twice its size"
press "$MAIN" ctrl+b
wait_window 'バックアップファイルの操作'
eval "$(xdotool getwindowgeometry --shell "$WID")"
[ "$WIDTH" = 1038 ] || fail "backup window is $WIDTH wide, not 1038"
shot form11-200
stop_program
echo "e2e scaled: $STEPS steps held"
