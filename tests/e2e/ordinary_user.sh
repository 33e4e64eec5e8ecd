#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A qcow2 as an ordinary user has it: FUSE mounts through fusermount3, in the mount namespace
# everybody shares, with no namespace of the program's own to take them away. zephlogo-cli
# installs, chooses and restores, the windows install a logo, and runs killed at random
# moments leave no mount, daemon, guard or folder behind.
#
# Started as root, it runs as the user nobody with /dev/fuse opened to all for its length and
# put back after; as another user it runs as that user when /dev/fuse is usable; otherwise it
# says why it is skipped.
EXE=$1
OUT=$2/ordinary_user
HERE=$(cd "$(dirname "$0")" && pwd)

if [ -z "${ZEPHLOGO_AS_USER:-}" ] && [ "$(id -u)" = 0 ]; then
    if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
        echo "skipped: e2e ordinary_user: no setpriv or no user nobody"; exit 0
    fi
    [ -c /dev/fuse ] || { echo "skipped: e2e ordinary_user: no /dev/fuse"; exit 0; }
    rm -rf "$OUT" && mkdir -p "$OUT" && chown nobody "$OUT"
    mode=$(stat -c %a /dev/fuse)
    # However this ends, /dev/fuse gets its mode back.
    trap 'chmod "$mode" /dev/fuse' EXIT
    chmod 0666 /dev/fuse
    # The program, this script and the output folder reachable by nobody wherever the tree is.
    bash "$HERE/../nobody_reaches.sh" "$EXE" "$HERE" "$OUT" -- \
        setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --inh-caps=-all \
        env ZEPHLOGO_AS_USER=1 HOME="$OUT" XDG_RUNTIME_DIR= bash "$0" "$@"
    status=$?
    [ "$status" = 77 ] && exit 0 # said why already
    exit "$status"
fi
if [ -z "${ZEPHLOGO_AS_USER:-}" ]; then
    if ! [ -r /dev/fuse ] || ! [ -w /dev/fuse ]; then
        echo "skipped: e2e ordinary_user: /dev/fuse cannot be opened by $(id -un)"; exit 0
    fi
    export ZEPHLOGO_AS_USER=1
    rm -rf "$OUT" && mkdir -p "$OUT"
fi

source "$HERE/lib.sh"
run_on_display "$@"
export QT_QPA_PLATFORM=xcb MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8
export TMPDIR=$OUT/tmp
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
echo "as $(id -un), /dev/fuse $(stat -c %a /dev/fuse)"

make_world "$EXE"
CLI=$PROG/zephlogo-cli
make_qcow2_c
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$PROG/cntl.ini"

logo_in_disk() {
    qemu-img convert -U -O raw "$DISK" "$OUT/now.raw"
    mtype -i "$OUT/now.raw@@1048576" "$1" > "$2"
}
# Mounts of ours in the namespace everybody sees, besides the checks of no_export_left.
no_mount_left() {
    no_export_left "$DISK" "${1:-}"
    ! grep -q "$TMPDIR/zephlogo-qemu-" /proc/self/mountinfo || fail "an export is still mounted"
}

step "zephlogo-cli installs the second entry into the qcow2"
"$CLI" install 2 > "$OUT/install.out" 2>&1 || fail "install: $(cat "$OUT/install.out")"
no_mount_left now
logo_in_disk ::/WINDOWS/LOGOW.SYS "$OUT/logow.sys"
same_file "$OUT/logow.sys" "$PROG/datwv02.dat"
same_file "$PROG/logo.sys" "$PROG/datav12.dat"

step "random installs another entry; restore puts the backups back"
"$CLI" random --exclude-current --quiet 2> "$OUT/random.err" || fail "random: $(cat "$OUT/random.err")"
no_mount_left now
"$CLI" restore --quiet 2> "$OUT/restore.err" || fail "restore: $(cat "$OUT/restore.err")"
no_mount_left now
logo_in_disk ::/LOGO.SYS "$OUT/logo.sys"
same_file "$OUT/logo.sys" "$PROG/datav12.dat"

step "runs killed at random moments leave nothing behind"
killed=0
for n in $(seq 20); do
    entry=$((n % 2 + 1))
    "$CLI" install "$entry" --no-backup --quiet > /dev/null 2>&1 &
    pid=$!
    sleep "$(printf "0.%03d" $((RANDOM % 250)))"
    kill -KILL "$pid" 2>/dev/null && killed=$((killed + 1))
    wait "$pid" 2>/dev/null || true
    no_mount_left
    qemu-img check -q "$DISK" || [ $? = 3 ] || fail "run $n: qemu-img check: the disk is damaged"
    logo_in_disk ::/LOGO.SYS "$OUT/logo.sys"
    cmp -s "$OUT/logo.sys" "$PROG/datav01.dat" || cmp -s "$OUT/logo.sys" "$PROG/datav02.dat" ||
        cmp -s "$OUT/logo.sys" "$PROG/datav12.dat" || fail "run $n: LOGO.SYS is neither old nor new"
done
echo "  $killed of 20 runs killed"

step "the windows install a logo into the qcow2"
open_main_window
install_second_entry
for _ in $(seq 100); do
    logo_in_disk ::/LOGO.SYS "$OUT/logo.sys" 2>/dev/null || true
    cmp -s "$OUT/logo.sys" "$PROG/datav02.dat" && break
    sleep 0.1
done
same_file "$OUT/logo.sys" "$PROG/datav02.dat"
shot form1-installed

step "終　了 ends the program, and the disk is free once it has ended"
eval "$(xdotool getwindowgeometry --shell "$MAIN")"
start=$(date +%s%N)
xdotool mousemove $((X + (6000 + 907 + 7) / 15)) $((Y + MENU + (5280 + 187 + 7) / 15)) click 1
for _ in $(seq 1000); do kill -0 "$PROGRAM_PID" 2>/dev/null || break; sleep 0.01; done
kill -0 "$PROGRAM_PID" 2>/dev/null && fail "still running 10 s after 終　了"
wait "$PROGRAM_PID" || fail "the program ended with status $?"
echo "  ended within $(( ($(date +%s%N) - start) / 1000000 )) ms of the click"
PROGRAM_PID=""
no_mount_left now
qemu-img check -q "$DISK" || fail "qemu-img check: the disk is damaged"
rm -f "$OUT/now.raw"
echo "e2e ordinary_user: $STEPS steps held"
