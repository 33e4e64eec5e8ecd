#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A new logo at every boot: zephlogo-cli random before each start, and the real program shows
# the entry it installed as the current start-up logo.
EXE=$1
OUT=$2/cli
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8

make_world "$EXE"
CLI=$PROG/zephlogo-cli
cp "$PROG/datav12.dat" "$C/LOGO.SYS"
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"
ENTRIES=$(ls "$PROG"/cntlv*.dat | wc -l)

# The start-up picture of the main window, Image1(0): 150 x 112 pixels at (24, 32) of the client
# area, a few pixels in from its edges.
shown_logo() {
    eval "$(xdotool getwindowgeometry --shell "$MAIN")"
    convert "$OUT/$1.png" -crop 142x104+$((X + 28))+$((Y + MENU + 36)) +repage "$OUT/$1-logo.png"
}

# The entry whose start-up logo is nearest the picture shown.
nearest_entry() {
    local best="" best_error=""
    for n in $(seq -w 1 "$ENTRIES"); do
        convert "$PROG/datav$n.dat" -sample '150x112!' -crop 142x104+4+4 +repage "$OUT/datav$n.png"
        error=$(compare -metric RMSE "$1" "$OUT/datav$n.png" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/' || true)
        if [ -z "$best" ] || awk "BEGIN { exit !($error < $best_error) }"; then
            best=$n best_error=$error
        fi
    done
    echo "$best $best_error"
}

previous=12
for boot in 1 2; do
    step "boot $boot: zephlogo-cli random --exclude-current installs another entry"
    "$CLI" random --exclude-current --json > "$OUT/random-$boot.json" 2> "$OUT/random-$boot.err" ||
        fail "zephlogo-cli random: $(cat "$OUT/random-$boot.err")"
    entry=$(grep -o '"number": [0-9]*' "$OUT/random-$boot.json" | head -n 1 | grep -o '[0-9]*$')
    [ -n "$entry" ] || fail "no entry in $(cat "$OUT/random-$boot.json")"
    NN=$(printf '%02d' "$entry")
    [ "$NN" != "$previous" ] || fail "entry $NN is the one installed before"
    same_file "$C/LOGO.SYS" "$PROG/datav$NN.dat"
    same_file "$PROG/logo.sys" "$PROG/datav12.dat" # the first logo's backup, kept

    step "boot $boot: zephlogo shows entry $NN as the current start-up logo"
    start_program
    wait_window "$MAIN_CAPTION"
    MAIN=$WID
    MENU=$(main_menu_height "$MAIN")
    # The logos are read after the window shows: looked at again until they are there.
    for _ in $(seq 40); do
        shot "main-$boot"
        shown_logo "main-$boot"
        read -r nearest error <<< "$(nearest_entry "$OUT/main-$boot-logo.png")"
        [ "$nearest" = "$NN" ] && awk "BEGIN { exit !($error < 0.1) }" && break
        sleep 0.5
    done
    [ "$nearest" = "$NN" ] || fail "the main window shows entry $nearest (error $error), not $NN"
    awk "BEGIN { exit !($error < 0.1) }" || fail "the shown logo is far from entry $NN's (error $error)"
    stop_program
    previous=$NN
done

step "zephlogo-cli status names the entry last installed"
"$CLI" status --json > "$OUT/status.json"
grep -A4 '"kind": "startup"' "$OUT/status.json" >/dev/null || fail "no start-up logo in status"
tr -d ' \n' < "$OUT/status.json" | grep -q "\"logos\":\[{\"entry\":{\"file\":\"cntlv$NN.dat\",\"number\":$((10#$NN))," ||
    fail "status does not name entry $NN: $(cat "$OUT/status.json")"
echo "e2e cli: $STEPS steps held"
