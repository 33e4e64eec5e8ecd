#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Under a window manager (openbox), whose title bar and borders the program learns of only
# once its windows are up: the main window and a dialog are centred by their outer size,
# frame included; the logo change dialog stays open through Alt+F4 and the window manager's
# close, and closes by 中 止.
EXE=$1
OUT=$2/window_manager
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb

command -v openbox >/dev/null || fail "the test's fixture: openbox is not installed (scripts/setup.sh installs it)"
WM_PID=
trap 'kill "$WM_PID" 2>/dev/null' EXIT
# A few tries: once, on a loaded machine, openbox could not open a display Xvfb had announced.
for try in 1 2 3; do
    openbox --sm-disable > "$OUT/openbox-$try.log" 2>&1 &
    WM_PID=$!
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break 2
        kill -0 "$WM_PID" 2>/dev/null || break
        sleep 0.1
    done
    kill "$WM_PID" 2>/dev/null
    wait "$WM_PID" 2>/dev/null
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' ||
    fail "the test's fixture: openbox did not start on $DISPLAY: $(cat "$OUT"/openbox-*.log)"

make_world "$EXE"
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"
SCREEN_W=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[1] }')
SCREEN_H=$(xdpyinfo | awk '/dimensions:/ { split($2, d, "x"); print d[2] }')

# How far below the corner xdotool gives the window's inside starts (it gives the frame's).
inside_offset() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo $(($(xwininfo -id "$1" | awk '/Absolute upper-left Y/ { print $4 }') - Y))
}

# The gaps above and below, left and right of the window $1 with its frame, and its title
# bar's height: "above below before after top".
gaps() {
    local wid=$1 left right top bottom x y w h
    read -r left right top bottom < <(xprop -id "$wid" _NET_FRAME_EXTENTS |
        sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)$/\1 \2 \3 \4/p')
    read -r x y w h < <(xwininfo -id "$wid" | awk '/Absolute upper-left X/ { x = $4 }
        /Absolute upper-left Y/ { y = $4 } /Width:/ { w = $2 } /Height:/ { h = $2 }
        END { print x, y, w, h }')
    echo "$((y - ${top:-0})) $((SCREEN_H - y - h - ${bottom:-0})) $((x - ${left:-0})) $((SCREEN_W - x - w - ${right:-0})) ${top:-0}"
}

# Equal to a pixel, once the window has been placed again for its frame: looked at for up to
# 10 s, since that placing comes after the window shows.
centred() {
    local wid=$1 name=$2 above below before after top
    for _ in $(seq 50); do
        read -r above below before after top < <(gaps "$wid")
        [ "$top" -gt 0 ] && [ $((above - below)) -le 1 ] && [ $((below - above)) -le 1 ] &&
            [ $((before - after)) -le 1 ] && [ $((after - before)) -le 1 ] && break
        sleep 0.2
    done
    echo "  $name: $above px above, $below below, $before left, $after right"
    [ "$top" -gt 0 ] || fail "the window manager gave $name no title bar"
    [ $((above - below)) -le 1 ] && [ $((below - above)) -le 1 ] ||
        fail "$name is not centred: $above px above its frame, $below px below"
    [ $((before - after)) -le 1 ] && [ $((after - before)) -le 1 ] ||
        fail "$name is not centred: $before px left of its frame, $after px right"
}

step "the main window is centred with its title bar"
open_main_window
sleep 0.5
centred "$MAIN" "the main window"

step "the logo change dialog is centred with its title bar"
click_twips "$MAIN" $((2880 + 1100)) $((3120 + 800)) $(($(inside_offset "$MAIN") + MENU))
wait_window 'ロゴの変更'
FORM3=$WID
sleep 0.5
centred "$FORM3" "the logo change dialog"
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
click_twips "$FORM3" $((4800 + 540)) $((2520 + 240)) "$(inside_offset "$FORM3")" # 中 止
wait_gone 'ロゴの変更'
stop_program
echo "window_manager: $STEPS steps passed"
