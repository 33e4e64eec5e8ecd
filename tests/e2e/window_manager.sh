#!/usr/bin/env bash
# Under a window manager (openbox): the logo change dialog stays open through Alt+F4 and the
# window manager's close, and closes by 中 止.
EXE=$1
OUT=$2/window_manager
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb

command -v openbox >/dev/null || fail "the test's fixture: openbox is not installed (scripts/setup.sh installs it)"
openbox --sm-disable > "$OUT/openbox.log" 2>&1 &
WM_PID=$!
trap 'kill "$WM_PID" 2>/dev/null' EXIT
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' ||
    fail "the test's fixture: openbox did not start: $(cat "$OUT/openbox.log")"

make_world "$EXE"
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"
step "the logo change dialog opens framed by the window manager"
open_main_window
click_twips "$MAIN" $((2880 + 1100)) $((3120 + 800)) "$MENU"
wait_window 'ロゴの変更'
FORM3=$WID
sleep 0.5
xprop -id "$FORM3" _NET_FRAME_EXTENTS | grep -q '= ' || fail "the window manager framed no dialog"
shot form3-framed

step "Alt+F4 and the window manager's close leave the dialog open"
xdotool windowactivate --sync "$FORM3" 2>/dev/null || true
xdotool key --window "$FORM3" alt+F4 2>/dev/null || true
sleep 0.5
xdotool search --onlyvisible --name '^ロゴの変更$' >/dev/null || fail "Alt+F4 closed the logo change dialog"
# What the close box sends: WM_DELETE_WINDOW, through the window manager's close action.
xdotool windowactivate --sync "$FORM3" 2>/dev/null || true
xdotool key alt+F4 2>/dev/null || true
sleep 0.5
xdotool search --onlyvisible --name '^ロゴの変更$' >/dev/null || fail "the window manager closed the logo change dialog"

step "中 止 still closes it"
# xdotool gives the frame's corner here: the inside starts below the title bar.
eval "$(xdotool getwindowgeometry --shell "$FORM3")"
INSIDE_Y=$(xwininfo -id "$FORM3" | awk '/Absolute upper-left Y/ { print $4 }')
click_twips "$FORM3" $((4800 + 540)) $((2520 + 240)) $((INSIDE_Y - Y)) # 中 止
wait_gone 'ロゴの変更'
stop_program
echo "window_manager: $STEPS steps passed"
