#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The per-user install: layout, launchers from any directory, and a re-install that keeps
# what the user put into the program directory. Any user installs from any build tree: as
# nobody (see as_nobody.sh) it installs from root's.
set -euo pipefail
BUILD=$1
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
PFX=$OUT/pfx
DIR=$PFX/share/zephlogo
fail() { echo "FAIL: $*" >&2; exit 1; }
touch "$OUT/stamp"

# Without a prefix: the installing user's ~/.local, whoever configured the tree.
HOME=$OUT/home cmake --install "$BUILD" >/dev/null || fail "cmake --install without a prefix as $(id -un)"
[ -x "$OUT/home/.local/bin/zephlogo-cli" ] && [ -x "$OUT/home/.local/share/zephlogo/zephlogo-cli" ] ||
    fail "not installed into the installing user's ~/.local"
grep -qx "Exec=$OUT/home/.local/bin/zephlogo" "$OUT/home/.local/share/applications/zephlogo.desktop" ||
    fail "desktop entry Exec without a prefix"

cmake --install "$BUILD" --prefix "$PFX" >/dev/null
for f in bin/zephlogo bin/zephlogo-maker bin/zephlogo-cli share/zephlogo/zephlogo share/zephlogo/zephlogo-maker \
         share/zephlogo/zephlogo-cli share/zephlogo/zephlogo-guard; do
    [ -x "$PFX/$f" ] || fail "$f is not there or not executable"
done
for f in share/zephlogo/doc.ini share/zephlogo/cntlv01.dat share/zephlogo/default.dat share/zephlogo/nf.dat \
         share/zephlogo/modules/zephlogo-maker-pictures.so \
         share/zephlogo/zephlogo.html share/icons/hicolor/32x32/apps/zephlogo.png \
         share/icons/hicolor/256x256/apps/zephlogo.png share/applications/zephlogo.desktop \
         share/man/man1/zephlogo.1 share/man/man1/zephlogo-cli.1 share/man/man1/zephlogo-maker.1 \
         share/bash-completion/completions/zephlogo-cli share/bash-completion/completions/zephlogo-maker; do
    [ -f "$PFX/$f" ] || fail "$f is missing"
done
grep -qx "Exec=$PFX/bin/zephlogo" "$PFX/share/applications/zephlogo.desktop" || fail "desktop entry Exec"
grep -qx "Icon=zephlogo" "$PFX/share/applications/zephlogo.desktop" || fail "desktop entry Icon"
ls "$PFX"/share/metainfo/*.metainfo.xml >/dev/null 2>&1 || fail "no metainfo"

# What the user adds: settings, a backup, an entry of their own, a changed shipped logo.
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' > "$DIR/cntl.ini"
cp "$DIR/datav02.dat" "$DIR/logo.sys"
cd "$OUT"
"$PFX/bin/zephlogo-maker" add "$DIR" --series dosv --title "自作" "$DIR/datav03.dat" "$DIR/datwv03.dat" \
    "$DIR/datsv03.dat" >/dev/null || fail "zephlogo-maker add through the launcher"
cp "$DIR/datav05.dat" "$DIR/datav01.dat"
cp "$DIR/cntl.ini" "$OUT/cntl.ini.before"
cp "$DIR/doc.ini" "$OUT/doc.ini.before"

cmake --install "$BUILD" --prefix "$PFX" >/dev/null 2>"$OUT/reinstall.log"
cmp -s "$DIR/cntl.ini" "$OUT/cntl.ini.before" || fail "cntl.ini changed"
cmp -s "$DIR/logo.sys" "$DIR/datav02.dat" || fail "the backup changed"
[ -f "$DIR/cntlv13.dat" ] && [ -f "$DIR/datav13.dat" ] || fail "the user's entry is gone"
[ "$(grep -a cntlv13 "$DIR/doc.ini")" = "$(grep -a cntlv13 "$OUT/doc.ini.before")" ] ||
    fail "the user's title is gone from doc.ini or changed"
[ "$(grep -c '"cntlv01.dat"' "$DIR/doc.ini")" = 1 ] || fail "shipped titles doubled"
cmp -s "$DIR/datav01.dat" "$DIR/datav05.dat" || fail "a changed shipped logo was overwritten"
[ -f "$DIR/datav01.dat.new" ] || fail "the new shipped logo was not put beside it"
grep -q "kept your" "$OUT/reinstall.log" || fail "no word about the kept file"

# The launcher runs the program in its own directory, from anywhere.
printf '3\r\n' > "$DIR/cntl.ini"
set +e
(cd / && QT_QPA_PLATFORM=offscreen timeout 30 "$PFX/bin/zephlogo") 2>"$OUT/run.log"
status=$?
set -e
[ "$status" = 1 ] && grep -q "cntl.ini" "$OUT/run.log" || fail "launcher did not run in the program directory ($status)"
cp "$OUT/cntl.ini.before" "$DIR/cntl.ini"

# zephlogo-cli through its launcher, from anywhere, works on the installed program directory.
(cd / && WINEPREFIX="$OUT/no-prefix" LC_ALL=C.UTF-8 "$PFX/bin/zephlogo-cli" list --json) >"$OUT/cli.json" ||
    fail "zephlogo-cli list through the launcher: $(cat "$OUT/cli.json")"
grep -q "\"program_dir\": \"$DIR\"" "$OUT/cli.json" || fail "zephlogo-cli did not use $DIR: $(cat "$OUT/cli.json")"
grep -q '"file": "cntlv13.dat"' "$OUT/cli.json" || fail "zephlogo-cli does not list the user's entry"

# The installed zephlogo-cli on a qcow2: its export runs under the guard installed beside it.
# An ordinary user needs /dev/fuse for it (e2e_ordinary_user opens it to nobody).
if [ "$(id -u)" = 0 ] || { [ -r /dev/fuse ] && [ -w /dev/fuse ]; }; then
    export MTOOLS_SKIP_CHECK=1
    truncate -s 16M "$OUT/win95.raw"
    echo 'start=2048, type=6, bootable' | sfdisk -q "$OUT/win95.raw"
    mkfs.fat -F 16 --offset 2048 "$OUT/win95.raw" >/dev/null
    mcopy -i "$OUT/win95.raw@@1048576" "$DIR/datav01.dat" ::/LOGO.SYS
    qemu-img convert -O qcow2 "$OUT/win95.raw" "$OUT/win95.qcow2"
    (cd / && LC_ALL=C.UTF-8 "$PFX/bin/zephlogo-cli" install 4 --only startup --no-backup --disk "$OUT/win95.qcow2") \
        >"$OUT/qcow2.log" 2>&1 || fail "zephlogo-cli on a qcow2 through the launcher: $(cat "$OUT/qcow2.log")"
    qemu-img convert -O raw "$OUT/win95.qcow2" "$OUT/after.raw"
    mtype -i "$OUT/after.raw@@1048576" ::/LOGO.SYS | cmp -s - "$DIR/datav04.dat" || fail "the qcow2 holds no new logo"
    ! pgrep -fa "zephlogo-guard.*$OUT" >/dev/null || fail "a guard outlived zephlogo-cli"
else
    echo "skipped: install as $(id -un): the qcow2 through the installed guard, /dev/fuse cannot be opened"
fi

# A prefix that cannot be written: a clear message, nothing changed.
touch "$OUT/a-file"
if cmake --install "$BUILD" --prefix "$OUT/a-file/sub" >/dev/null 2>"$OUT/bad.log"; then
    fail "install into a file succeeded"
fi
grep -q "zephlogo: cannot install into" "$OUT/bad.log" || fail "no clear message: $(cat "$OUT/bad.log")"

# The installed maker converts through its module for pictures; without the module it still
# checks, and a conversion says what to install.
(cd / && "$PFX/bin/zephlogo-maker" convert --series pc98 --kind shutdown "$DIR/datav01.dat" "$OUT/converted.sys") \
    >/dev/null 2>"$OUT/convert.log" || fail "zephlogo-maker convert installed: $(cat "$OUT/convert.log")"
mv "$DIR/modules/zephlogo-maker-pictures.so" "$OUT/"
"$PFX/bin/zephlogo-maker" check "$OUT/converted.sys" >/dev/null || fail "zephlogo-maker check without its module"
if "$PFX/bin/zephlogo-maker" convert --series pc98 --kind shutdown "$DIR/datav01.dat" "$OUT/again.sys" \
    2>"$OUT/module.log"; then fail "zephlogo-maker convert without its module succeeded"; fi
grep -q "install ZEPHLOGO again" "$OUT/module.log" || fail "no clear message for a missing module: $(cat "$OUT/module.log")"
mv "$OUT/zephlogo-maker-pictures.so" "$DIR/modules/"

# A launcher whose program is gone says so.
rm "$DIR/zephlogo"
if "$PFX/bin/zephlogo" 2>"$OUT/gone.log"; then fail "launcher without a program succeeded"; fi
grep -q "install it again" "$OUT/gone.log" || fail "no clear message for a missing program"
rm "$DIR/zephlogo-cli"
if "$PFX/bin/zephlogo-cli" list 2>"$OUT/cli-gone.log"; then fail "zephlogo-cli launcher without a program succeeded"; fi
grep -q "install it again" "$OUT/cli-gone.log" || fail "no clear message for a missing zephlogo-cli"

# A user who has the package and started it: the launcher's links into the package's read-only
# folder, and a shipped entry the user deleted. Installing for that user alone replaces each
# link with its file, never writes through one, and leaves the deleted entry deleted.
SHIPPED=$OUT/usr/share/zephlogo
PFX2=$OUT/pfx2
DIR2=$PFX2/share/zephlogo
mkdir -p "$SHIPPED" "$DIR2"
cp "$BUILD"/zephlogo/cntl?*.dat "$BUILD"/zephlogo/dat??*.dat "$BUILD"/zephlogo/default.dat "$BUILD"/zephlogo/nf.dat \
    "$BUILD"/zephlogo/doc.ini "$SHIPPED/"
names=
for f in "$SHIPPED"/*; do
    names="$names ${f##*/}"
    [ "${f##*/}" = doc.ini ] || ln -s "$f" "$DIR2/${f##*/}"
done
printf '%s\n' "$names" >"$DIR2/.zephlogo-linked"
cp "$SHIPPED/doc.ini" "$DIR2/doc.ini"
chmod -R a-w "$SHIPPED"
rm "$DIR2/cntlv05.dat"
(cd "$SHIPPED" && sha256sum ./*) >"$OUT/shipped.sums"
cmake --install "$BUILD" --prefix "$PFX2" >"$OUT/over-package.log" 2>&1 ||
    fail "cmake --install over the package's links: $(tail -n 5 "$OUT/over-package.log")"
(cd "$SHIPPED" && sha256sum -c --quiet "$OUT/shipped.sums") || fail "the package's own files were written"
chmod -R u+w "$SHIPPED"
[ -f "$DIR2/cntlv01.dat" ] && [ ! -L "$DIR2/cntlv01.dat" ] || fail "the link cntlv01.dat was not replaced by its file"
[ -z "$(find "$DIR2" -type l)" ] || fail "links left: $(find "$DIR2" -type l | head -n 3)"
[ ! -e "$DIR2/cntlv05.dat" ] || fail "the entry the user deleted came back"
[ -z "$(find "$DIR2" -name '*.new')" ] || fail "files beside the shipped ones: $(find "$DIR2" -name '*.new' | head -n 3)"

# Nothing was written into the build tree.
[ -z "$(find "$BUILD" -maxdepth 1 -name 'install_manifest*' -newer "$OUT/stamp")" ] ||
    fail "installing wrote into the build tree"

echo "install: 1 passed, 0 failed"
