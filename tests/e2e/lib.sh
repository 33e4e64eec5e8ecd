# SPDX-License-Identifier: GPL-3.0-or-later
# Helpers for driving the real zephlogo under Xvfb with xdotool. Sourced by the e2e scripts.
set -euo pipefail

MAIN_CAPTION='ゆめいろのWindows95起動／終了ロゴインストーラ'
STEPS=0

fail() {
    echo "FAIL: $*" >&2
    [ -f "$OUT/zephlogo.log" ] && sed 's/^/  zephlogo: /' "$OUT/zephlogo.log" >&2
    shot "failure" || true
    [ -n "${PROGRAM_PID:-}" ] && kill "$PROGRAM_PID" 2>/dev/null
    exit 1
}

step() {
    STEPS=$((STEPS + 1))
    echo "step $STEPS: $*"
}

# A program directory copied from the build, and a drive map with a Windows 95 tree on C:.
make_world() {
    local exe=$1
    WORLD=$(mktemp -d "$OUT/world.XXXXXX")
    mkdir -p "$WORLD/prog" "$WORLD/prefix/dosdevices" "$WORLD/prefix/drive_c/WINDOWS"
    cp -a "$(dirname "$exe")"/. "$WORLD/prog/"
    rm -rf "$WORLD/prog/cntl.ini" "$WORLD/prog/logo.sys" "$WORLD/prog/logow.sys" "$WORLD/prog/logos.sys" \
        "$WORLD/prog/disk.jsn" "$WORLD/prog/disks"
    printf '[Paths]\r\nWinDir=C:\\WINDOWS\r\n' > "$WORLD/prefix/drive_c/MSDOS.SYS"
    ln -s ../drive_c "$WORLD/prefix/dosdevices/c:"
    export WINEPREFIX="$WORLD/prefix"
    C="$WORLD/prefix/drive_c"
    PROG="$WORLD/prog"
}

start_program() {
    (cd "$PROG" && exec ./zephlogo) > "$OUT/zephlogo.log" 2>&1 &
    PROGRAM_PID=$!
}

stop_program() {
    kill "$PROGRAM_PID" 2>/dev/null || true
    wait "$PROGRAM_PID" 2>/dev/null || true
}

# Waits for a window with exactly this caption; sets WID.
wait_window() {
    local caption=$1 tries=300
    WID=""
    while [ $tries -gt 0 ]; do
        WID=$(xdotool search --onlyvisible --name "^${caption}\$" 2>/dev/null | head -n 1 || true)
        [ -n "$WID" ] && { sleep 0.3; return 0; }
        sleep 0.1
        tries=$((tries - 1))
    done
    fail "no window titled $caption after 30 s; windows: $(xdotool search --name . getwindowname %@ 2>/dev/null | tr '\n' '|')"
}

# Waits for the window's 32 x 32 icon, which the program sets just after the window shows.
has_icon() {
    local tries=100
    while [ $tries -gt 0 ]; do
        xprop -id "$1" _NET_WM_ICON 2>/dev/null | grep -q "Icon (32 x 32)" && return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}

wait_gone() {
    local caption=$1 tries=200
    while [ $tries -gt 0 ]; do
        xdotool search --onlyvisible --name "^${caption}\$" >/dev/null 2>&1 || return 0
        sleep 0.1
        tries=$((tries - 1))
    done
    fail "window $caption did not close within 20 s"
}

# Clicks the point (x, y) in twips of the window's client area. `menu` is the height of a
# menu bar above the client area, in pixels.
click_twips() {
    local wid=$1 x=$2 y=$3 menu=${4:-0}
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove $((X + (x + 7) / 15)) $((Y + menu + (y + 7) / 15)) click 1
    sleep 0.4
}

# The menu bar height of the main window: its height less the client area's 390 pixels.
main_menu_height() {
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo $((HEIGHT - 390))
}

# Keys to a window; there is no window manager to activate it.
press() {
    # A click on the window's bottom left corner, its background, gives it the focus.
    eval "$(xdotool getwindowgeometry --shell "$1")"
    xdotool mousemove $((X + 3)) $((Y + HEIGHT - 3)) click 1
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    sleep 0.2
    xdotool key "$2"
    sleep 0.3
}

shot() {
    import -window root "$OUT/$1.png"
}

# Waits until the file has the expected contents: a copy may finish after its box has gone.
wait_same() {
    for _ in $(seq 200); do
        cmp -s "$1" "$2" && return 0
        sleep 0.1
    done
    fail "$1 differs from $2"
}

same_file() {
    cmp -s "$1" "$2" || fail "$1 differs from $2"
}

# Runs the script's main function on a display of its own.
run_on_display() {
    if [ -z "${ZEPHLOGO_E2E_DISPLAY:-}" ]; then
        export ZEPHLOGO_E2E_DISPLAY=1
        # A runtime folder of its own: the accessibility bus keeps its socket there (else in
        # ~/.cache), and the runs side by side must not share one.
        XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/zephlogo-e2e-runtime.XXXXXX")
        export XDG_RUNTIME_DIR
        # A session bus of its own, as a desktop has: without one, Qt's accessibility bridge
        # has D-Bus start a bus by forking, and under AddressSanitizer such a child can hang
        # and the window with it.
        exec dbus-run-session -- bash "$(dirname "${BASH_SOURCE[0]}")/on_display.sh" "${E2E_SCREEN:-1024x768x24}" \
            bash "$0" "$@"
    fi
}

# Starts the program and waits for its main window: MAIN is the window, MENU its menu bar's
# height; the screenshot form1 shows it.
open_main_window() {
    start_program
    wait_window "$MAIN_CAPTION"
    MAIN=$WID
    MENU=$(main_menu_height "$MAIN")
    shot form1
}

# Installs the second catalogue entry with the logo change dialog's presets: a click on the
# second preview, then 実 行. With a name, a screenshot of the dialog is kept under it.
install_second_entry() {
    click_twips "$MAIN" $((2880 + 1100)) $((3120 + 800)) "$MENU"
    wait_window 'ロゴの変更'
    if [ -n "${1:-}" ]; then shot "$1"; fi
    click_twips "$WID" $((3120 + 780)) $((2520 + 240)) # 実 行
    wait_gone 'ロゴの変更'
}

# A raw disk of SIZE with an MBR and one FAT16 partition from sector 2048 (V names it for
# mtools), holding a Windows 95 tree: MSDOS.SYS naming C:\WINDOWS and entry 12's logos.
make_mbr_disk() {
    local image=$1 size=$2
    V="$image@@1048576"
    truncate -s "$size" "$image"
    echo 'start=2048, type=6, bootable' | sfdisk -q "$image"
    mkfs.fat -F 16 --offset 2048 "$image" >/dev/null
    put_windows_tree "$V" C v12
}

# A Windows 95 tree on the mtools volume VOLUME: MSDOS.SYS naming DRIVE:\WINDOWS, and the logos
# of catalogue entry ENTRY ("v12": datav12.dat, datwv12.dat, datsv12.dat).
put_windows_tree() {
    local volume=$1 drive=$2 entry=$3
    mmd -i "$volume" ::/WINDOWS
    printf '[Paths]\r\nWinDir=%s:\\WINDOWS\r\n' "$drive" > "$OUT/msdos.sys"
    mcopy -i "$volume" "$OUT/msdos.sys" ::/MSDOS.SYS
    mcopy -i "$volume" "$PROG/data$entry.dat" ::/LOGO.SYS
    mcopy -i "$volume" "$PROG/datw$entry.dat" ::/WINDOWS/LOGOW.SYS
    mcopy -i "$volume" "$PROG/dats$entry.dat" ::/WINDOWS/LOGOS.SYS
}

# A PC-98 hard disk as Neko Project keeps it (HDI: a 4096-byte header, then the disk with its
# PC-98 partition table): 8 heads, 17 sectors of 512 bytes, 60 cylinders, one bootable MS-DOS
# entry over cylinders 1 to 59 with a FAT16 volume holding a Windows 95 tree on drive A: and
# entry ENTRY's logos. V names the volume for mtools.
make_hdi_disk() {
    local disk=$1 entry=$2 bare=${3:-}
    local heads=8 sectors=17 cyls=60 header=4096
    local cyl_bytes=$((heads * sectors * 512)) volume=$OUT/volume.img
    # bare: the disk as it is on a PC-98's card, with no emulator's header.
    if [ -n "$bare" ]; then header=0; fi
    mkfs.fat -C -F 16 -s 1 -h $((heads * sectors)) "$volume" $(((cyls - 1) * cyl_bytes / 1024)) >/dev/null
    put_windows_tree "$volume" A "$entry"
    : > "$disk"
    if [ -z "$bare" ]; then
        {
            le32 0; le32 0; le32 4096; le32 $((cyls * cyl_bytes)); le32 512; le32 $sectors; le32 $heads; le32 $cyls
        } > "$disk"
    fi
    truncate -s $((header + cyls * cyl_bytes)) "$disk"
    # IPL and start at cylinder 1, end at the last one.
    {
        printf '\xa0\xa1\x00\x00'; printf '\x00\x00'; le16 1; printf '\x00\x00'; le16 1
        printf "\\x$(printf %02x $((sectors - 1)))\\x$(printf %02x $((heads - 1)))"; le16 $((cyls - 1))
        printf 'MS-DOS 6.20     '
    } | dd of="$disk" bs=1 seek=$((header + 512)) conv=notrunc status=none
    dd if="$volume" of="$disk" bs=512 seek=$(((header + cyl_bytes) / 512)) conv=notrunc,sparse status=none
    rm "$volume"
    V="$disk@@$((header + cyl_bytes))"
}

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }

# Whether a process holds QEMU's lock for writing on the disk file (byte 101, which QEMU locks
# on an image it opens for writing), as a running machine does. Read from /proc/locks: a probe
# that opened the image itself could take the lock from under a machine that is starting.
disk_locked() {
    local inode
    inode=$(stat -L -c %i "$1")
    awk -v inode="$inode" '$0 ~ ":" inode " " && $(NF - 1) <= 101 && $NF >= 101 { found = 1 }
                           END { exit !found }' /proc/locks
}

# Waits until the machine PID holds the disk; its log is LOG.
wait_held() {
    local disk=$1 pid=$2 log=$3
    for _ in $(seq 100); do
        disk_locked "$disk" && return 0
        kill -0 "$pid" 2>/dev/null || fail "QEMU ended: $(cat "$log")"
        sleep 0.1
    done
    fail "QEMU does not hold $disk after 10 s: $(cat "$log")"
}

# Neither qemu-storage-daemon nor zephlogo-guard runs for the disk, and no export of ours is
# mounted in any mount namespace or left as a folder. Exports are made under TMPDIR, which
# the script sets to a folder of its own. With "now", nothing is waited for.
no_export_left() {
    local disk=$1 pattern="(qemu-storage-daemon|zephlogo-guard).*$1"
    if [ "${2:-}" != now ]; then
        for _ in $(seq 50); do pgrep -f "$pattern" >/dev/null || break; sleep 0.1; done
    fi
    local running
    running=$(pgrep -fa "$pattern" || true)
    [ -z "$running" ] || fail "still running for $disk: $running"
    local mounted
    # A mount goes with the last process of its namespace, which may end just after the guard.
    if [ "${2:-}" != now ]; then
        for _ in $(seq 50); do
            grep -qs "$TMPDIR/zephlogo-qemu-" /proc/[0-9]*/mountinfo || break
            sleep 0.1
        done
    fi
    mounted=$(grep -ls "$TMPDIR/zephlogo-qemu-" /proc/[0-9]*/mountinfo || true)
    [ -z "$mounted" ] || fail "an export is still mounted, seen in $mounted"
    local left
    left=$(find "$TMPDIR" -maxdepth 1 -name 'zephlogo-qemu-*' | head -n 3)
    [ -z "$left" ] || fail "an export's folder is left: $left"
}

# A qcow2 made from a Windows 95 disk (entry 12's logos) as drive C: of the world: DISK.
make_qcow2_c() {
    local raw=$WORLD/source.raw
    make_mbr_disk "$raw" 32M
    DISK=$WORLD/win95.qcow2
    qemu-img convert -O qcow2 "$raw" "$DISK"
    rm "$raw"
    rm "$WINEPREFIX/dosdevices/c:"
    ln -s "$DISK" "$WINEPREFIX/dosdevices/c:"
}

# The virtual machine a script started, VM_PID, is stopped; at the script's end too.
VM_PID=""
stop_vm() {
    [ -n "$VM_PID" ] || return 0
    kill "$VM_PID" 2>/dev/null || true
    wait "$VM_PID" 2>/dev/null || true
    VM_PID=""
}
