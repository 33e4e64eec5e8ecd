#!/usr/bin/env bash
# Drive A: is a PC-98 hard disk as Neko Project keeps it (HDI: a 4096-byte header, then the
# disk with its PC-98 partition table), booted as a PC-98 machine: the program installs a
# logo into its FAT volume, and the file system stays clean.
EXE=$1
OUT=$2/image_pc98
source "$(dirname "$0")/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb MTOOLS_SKIP_CHECK=1

le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }

make_world "$EXE"
# 8 heads, 17 sectors of 512 bytes, 60 cylinders; the FAT volume on cylinders 1 to 59.
HEADS=8 SECTORS=17 CYLS=60
CYL_BYTES=$((HEADS * SECTORS * 512))
VOL=$OUT/volume.img
mkfs.fat -C -F 16 -s 1 -h $((HEADS * SECTORS)) "$VOL" $(((CYLS - 1) * CYL_BYTES / 1024)) >/dev/null
put_windows_tree "$VOL" A n06
DISK=$WORLD/pc98.hdi
{
    le32 0; le32 0; le32 4096; le32 $((CYLS * CYL_BYTES)); le32 512; le32 $SECTORS; le32 $HEADS; le32 $CYLS
} > "$DISK"
truncate -s $((4096 + CYLS * CYL_BYTES)) "$DISK"
# One entry: bootable MS-DOS, active FAT; IPL and start at cylinder 1, end at the last one.
{
    printf '\xa0\xa1\x00\x00'; printf '\x00\x00'; le16 1; printf '\x00\x00'; le16 1
    printf "\\x$(printf %02x $((SECTORS - 1)))\\x$(printf %02x $((HEADS - 1)))"; le16 $((CYLS - 1))
    printf 'MS-DOS 6.20     '
} | dd of="$DISK" bs=1 seek=$((4096 + 512)) conv=notrunc status=none
dd if="$VOL" of="$DISK" bs=512 seek=$(((4096 + CYL_BYTES) / 512)) conv=notrunc,sparse status=none
rm "$VOL"
V="$DISK@@$((4096 + CYL_BYTES))"
# The PC-98 disk is the only drive.
rm "$WINEPREFIX/dosdevices/c:"
ln -s "$DISK" "$WINEPREFIX/dosdevices/a:"
printf '2\r\n2\r\n99\r\n"A"\r\n"A:\\WINDOWS"\r\n' > "$PROG/cntl.ini"

step "the main window shows the PC-98 disk's logos"
open_main_window

step "install the second entry with backups"
install_second_entry install-dialog
# The image work goes on in a worker after the dialog has gone.
for _ in $(seq 100); do
    mtype -i "$V" ::/WINDOWS/LOGOW.SYS > "$OUT/logow.sys" 2>/dev/null || true
    cmp -s "$OUT/logow.sys" "$PROG/datwn02.dat" && break
    sleep 0.1
done
mtype -i "$V" ::/LOGO.SYS > "$OUT/logo.sys"
same_file "$OUT/logo.sys" "$PROG/datan02.dat"
same_file "$OUT/logow.sys" "$PROG/datwn02.dat"
same_file "$PROG/logo.sys" "$PROG/datan06.dat"
shot form1-installed
stop_program

step "the file system is clean"
dd if="$DISK" of="$OUT/part.img" bs=512 skip=$(((4096 + CYL_BYTES) / 512)) status=none
fsck.fat -n "$OUT/part.img" > "$OUT/fsck.log" 2>&1 || fail "fsck.fat: $(cat "$OUT/fsck.log")"
rm -f "$OUT/part.img"
echo "e2e image_pc98: $STEPS steps held"
