#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The first run and the next one, with the real program: environment dialog, settings file,
# main window by its caption; a settings file of another format ends the program at once.
EXE=$1
OUT=$2/first_run
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb

make_world "$EXE"
# The windows alone, as the metainfo shows them to software centres.
SCREENSHOTS=$2/screenshots
mkdir -p "$SCREENSHOTS"
cp "$PROG/datwv01.dat" "$C/WINDOWS/LOGOW.SYS"

step "first run shows the environment dialog"
start_program
wait_window '環境設定'
shot form4
import -window "$WID" "$SCREENSHOTS/first-start.png"
has_icon "$WID" || fail "the environment dialog has no 32 x 32 icon"
click_twips "$WID" $((3120 + 900)) $((600 + 240)) # 完　了
wait_window "$MAIN_CAPTION"
shot form1
import -window "$WID" "$SCREENSHOTS/main-window.png"
has_icon "$WID" || fail "the main window has no 32 x 32 icon"
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$OUT/expected.ini"
same_file "$PROG/cntl.ini" "$OUT/expected.ini"

step "Ctrl+X ends the program"
press "$WID" ctrl+x
for _ in $(seq 50); do kill -0 "$PROGRAM_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PROGRAM_PID" 2>/dev/null && fail "still running after Ctrl+X"
wait "$PROGRAM_PID" || true

step "the next start goes straight to the main window"
start_program
wait_window "$MAIN_CAPTION"
xdotool search --onlyvisible --name '^環境設定$' >/dev/null 2>&1 && fail "environment dialog shown again"
stop_program

step "a settings file of another format ends the program silently"
printf '3\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"
set +e
(cd "$PROG" && timeout 20 ./zephlogo) > "$OUT/wrong.log" 2>&1
status=$?
set -e
[ "$status" -ne 0 ] && [ "$status" -ne 124 ] || fail "exit status $status"
[ "$(wc -l < "$OUT/wrong.log")" -le 2 ] || fail "more than a line of output"

echo "e2e first run: $STEPS steps held"
