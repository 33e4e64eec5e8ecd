#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package as a user gets it: made by cpack, checked by lintian and apt-get, then
# unpacked into a temporary root and run from there with a fresh home: zephlogo-cli, the
# first start of zephlogo, and what the launcher keeps of the user's when a newer package
# comes. Argument: the build tree.
BUILD=$1
BUILD=$(cd "$BUILD" && pwd)
OUT=$BUILD/e2e/package
for tool in lintian dpkg-deb apt-get xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "skipped: package: no $tool (scripts/setup.sh installs it)"; exit 77; }
done
source "$(dirname "$0")/e2e/lib.sh"
run_on_display "$@"
rm -rf "$OUT" && mkdir -p "$OUT"
export QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8
WORK=$(mktemp -d)
PROGRAM_PID=
trap 'stop_program; rm -rf "$WORK"' EXIT

step "cpack makes the package"
cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/cpack" >"$OUT/cpack.log" 2>&1 ||
    fail "cpack: $(tail -n 20 "$OUT/cpack.log")"
DEB=$(echo "$WORK"/cpack/zephlogo_*.deb)
[ -f "$DEB" ] || fail "no package in $WORK/cpack"
dpkg-deb -f "$DEB" Depends | tr -d ' ' | tr , '\n' >"$OUT/depends"
for p in mtools libqt6widgets6 libimagequant0; do
    grep -q "^$p\b" "$OUT/depends" || fail "Depends lacks $p: $(dpkg-deb -f "$DEB" Depends)"
done
# A Japanese font, any of several; QEMU's tools and FUSE only for containers.
grep -q "^fonts-noto-cjk|fonts-ipafont-gothic|" "$OUT/depends" || fail "Depends names no Japanese font"
for p in qemu-utils qemu-system-common fuse3; do
    ! grep -q "^$p\b" "$OUT/depends" || fail "$p is a dependency, though folders and raw images need none"
done
[ "$(dpkg-deb -f "$DEB" Recommends)" = "qemu-utils, qemu-system-common, fuse3, qt6-image-formats-plugins" ] ||
    fail "Recommends: $(dpkg-deb -f "$DEB" Recommends)"
# Nothing runs at install or removal: the users' folders are theirs alone.
[ "$(dpkg-deb --ctrl-tarfile "$DEB" | tar -t | sort | xargs)" = "./control ./md5sums" ] ||
    fail "maintainer scripts in the package: $(dpkg-deb --ctrl-tarfile "$DEB" | tar -t | xargs)"

step "lintian shows no error"
lintian --fail-on error "$DEB" >"$OUT/lintian.log" 2>&1 || fail "lintian: $(cat "$OUT/lintian.log")"
# Nothing pedantic either; what remains at --display-info is explained in the overrides or is
# the catalogue's size.
lintian --pedantic --fail-on pedantic "$DEB" >"$OUT/lintian-pedantic.log" 2>&1 ||
    fail "lintian --pedantic: $(cat "$OUT/lintian-pedantic.log")"
hardening=$(lintian --display-info --tags hardening-no-bindnow,hardening-no-fortify-functions,hardening-no-relro \
    "$DEB" 2>/dev/null)
[ -z "$hardening" ] || fail "built without Debian's hardening: $hardening"
# Each source of the programs compiled with it, whatever lintian can see in the binaries.
unfortified=$(grep -E '"command": .*/(app|cli|core|hostfs|logo|maker|ui|windows)/' "$BUILD/compile_commands.json" |
    grep -vc -- '-D_FORTIFY_SOURCE=2' || true)
[ "$unfortified" = 0 ] || fail "$unfortified sources compiled without _FORTIFY_SOURCE"

step "apt-get would install it"
# --reinstall: the same answer where a ZEPHLOGO package is installed already.
apt-get install --simulate --reinstall "$DEB" >"$OUT/apt.log" 2>&1 || fail "apt-get: $(tail -n 20 "$OUT/apt.log")"
grep -q "^Inst zephlogo " "$OUT/apt.log" || fail "apt-get would not install zephlogo: $(tail -n 5 "$OUT/apt.log")"

step "the files in their places"
ROOT=$WORK/root
dpkg-deb -x "$DEB" "$ROOT"
for name in zephlogo zephlogo-cli zephlogo-maker; do
    [ "$(readlink "$ROOT/usr/bin/$name")" = ../lib/zephlogo/launcher ] || fail "/usr/bin/$name is no link to the launcher"
    [ -f "$ROOT/usr/share/man/man1/$name.1.gz" ] || fail "no man page $name(1)"
    zcat "$ROOT/usr/share/man/man1/$name.1.gz" | head -n 1 | grep -q "\"ZEPHLOGO $(dpkg-deb -f "$DEB" Version)\"" ||
        fail "$name(1) is not of version $(dpkg-deb -f "$DEB" Version): $(zcat "$ROOT/usr/share/man/man1/$name.1.gz" | head -n 1)"
done
for f in usr/lib/zephlogo/zephlogo usr/lib/zephlogo/zephlogo-cli usr/lib/zephlogo/zephlogo-maker \
         usr/lib/zephlogo/zephlogo-guard usr/lib/zephlogo/launcher; do
    [ -x "$ROOT/$f" ] || fail "$f is missing or not executable"
done
for f in usr/share/zephlogo/doc.ini usr/share/zephlogo/cntlv01.dat usr/share/zephlogo/zephlogo.html \
         usr/lib/zephlogo/modules/zephlogo-maker-pictures.so \
         usr/share/applications/zephlogo.desktop usr/share/icons/hicolor/256x256/apps/zephlogo.png \
         usr/share/bash-completion/completions/zephlogo-cli usr/share/bash-completion/completions/zephlogo-maker \
         usr/share/doc/zephlogo/copyright; do
    [ -f "$ROOT/$f" ] || fail "$f is missing"
done
# The licence in the form Debian reads: DEP-5, one licence for every file, its paragraph
# pointing at the full text, which is the LICENSE of the source tree.
COPYRIGHT=$ROOT/usr/share/doc/zephlogo/copyright
head -n 1 "$COPYRIGHT" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright is not in DEP-5 form: $(head -n 1 "$COPYRIGHT")"
[ "$(sed -n '/^Files: \*$/,/^$/s/^License: //p' "$COPYRIGHT")" = GPL-3.0-or-later ] ||
    fail "the copyright's Files: * paragraph names no GPL-3.0-or-later"
[ "$(grep -c '^License: GPL-3.0-or-later$' "$COPYRIGHT")" = 2 ] &&
    grep -q '/usr/share/common-licenses/GPL-3\.$' "$COPYRIGHT" || fail "the copyright has no licence paragraph pointing at GPL-3"
cmp -s "$(dirname "$0")/../LICENSE" /usr/share/common-licenses/GPL-3 || fail "LICENSE is not the GPL-3 text"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$ROOT"/usr/share/metainfo/*.metainfo.xml ||
    fail "the installed metainfo names no licence"
ls "$ROOT"/usr/share/metainfo/*.metainfo.xml >/dev/null 2>&1 || fail "no metainfo"
[ -z "$(find "$ROOT/usr/share/zephlogo" -type f ! -perm 644)" ] || fail "shipped files not 0644"
cp "$ROOT/usr/share/zephlogo/doc.ini" "$OUT/shipped-doc.ini"

# A fresh home, no drive map, nothing of ours in the environment.
export HOME=$WORK/home WINEPREFIX=$WORK/no-prefix
unset XDG_DATA_HOME ZEPHLOGO_PROGRAM_DIR
mkdir -p "$HOME"
USERDIR=$HOME/.local/share/zephlogo
cd "$WORK" || fail "no $WORK"

step "zephlogo-cli --version from the unpacked root"
[ "$("$ROOT/usr/bin/zephlogo-cli" --version)" = "zephlogo-cli $(dpkg-deb -f "$DEB" Version)" ] ||
    fail "zephlogo-cli --version: $("$ROOT/usr/bin/zephlogo-cli" --version 2>&1)"

step "zephlogo-cli list before the first start: the user's folder, and no settings yet"
set +e
"$ROOT/usr/bin/zephlogo-cli" list >"$OUT/list0.log" 2>&1
status=$?
set -e
[ "$status" = 1 ] && grep -q "$USERDIR/cntl.ini is missing: choose the kind of PC with zephlogo-cli setup dosv" "$OUT/list0.log" ||
    fail "list before the first start ($status): $(cat "$OUT/list0.log")"
[ "$(readlink "$USERDIR/cntlv01.dat")" = "$ROOT/usr/share/zephlogo/cntlv01.dat" ] || fail "cntlv01.dat is not linked"
[ -f "$USERDIR/doc.ini" ] && [ ! -L "$USERDIR/doc.ini" ] || fail "doc.ini is no file of the user's own"
cmp -s "$USERDIR/doc.ini" "$OUT/shipped-doc.ini" || fail "doc.ini is not the shipped one"

step "zephlogo-cli setup writes the settings from a terminal, and list then works"
"$ROOT/usr/bin/zephlogo-cli" setup dosv >"$OUT/setup.log" 2>&1 || fail "setup: $(cat "$OUT/setup.log")"
printf '2\r\n1\r\n99\r\n"C"\r\n""\r\n' >"$OUT/setup.ini"
cmp -s "$USERDIR/cntl.ini" "$OUT/setup.ini" || fail "setup wrote $(od -c "$USERDIR/cntl.ini" | head -3)"
"$ROOT/usr/bin/zephlogo-cli" list >"$OUT/list-setup.log" 2>&1 || fail "list after setup: $(cat "$OUT/list-setup.log")"
rm "$USERDIR/cntl.ini" # the first start of the windows asks again

step "the first start of zephlogo shows 環境設定, and 完　了 writes the settings"
(cd / && exec "$ROOT/usr/bin/zephlogo") >"$OUT/zephlogo.log" 2>&1 &
PROGRAM_PID=$!
wait_window '環境設定'
shot first-start
click_twips "$WID" $((3120 + 900)) $((600 + 240)) # 完　了
wait_window "$MAIN_CAPTION"
shot main-window
stop_program
[ -f "$USERDIR/cntl.ini" ] || fail "no cntl.ini in $USERDIR"

step "zephlogo-cli list lists the shipped catalogue from the user's folder"
"$ROOT/usr/bin/zephlogo-cli" list --json >"$OUT/list.json" 2>"$OUT/list.log" || fail "list: $(cat "$OUT/list.log")"
grep -q "\"program_dir\": \"$USERDIR\"" "$OUT/list.json" || fail "not the user's folder: $(head -c 400 "$OUT/list.json")"
[ "$(grep -c '"number":' "$OUT/list.json")" = "$(ls "$ROOT"/usr/share/zephlogo/cntlv*.dat | wc -l)" ] ||
    fail "not every shipped entry listed"

step "what the user changes and adds stays the user's when a newer package comes"
rm "$USERDIR/datav01.dat" && cp "$ROOT/usr/share/zephlogo/datav05.dat" "$USERDIR/datav01.dat"
rm "$USERDIR/cntlv02.dat"
"$ROOT/usr/bin/zephlogo-maker" add "$USERDIR" --series dosv --title "自作" "$ROOT"/usr/share/zephlogo/dat{a,w,s}v03.dat \
    >"$OUT/add.log" 2>&1 || fail "zephlogo-maker add: $(cat "$OUT/add.log")"
mine=$(sed -n 's/^added \(cntlv[0-9]*\.dat\)$/\1/p' "$OUT/add.log")
[ -n "$mine" ] || fail "zephlogo-maker add said: $(cat "$OUT/add.log")"
cmp -s "$ROOT/usr/share/zephlogo/doc.ini" "$OUT/shipped-doc.ini" || fail "the shipped doc.ini was written"
# The newer package ships an entry under the user's number and one under the next.
next=cntlv$(printf '%02d' $((10#${mine:5:2} + 1))).dat
for entry in "$mine" "$next"; do
    for kind in a w s; do cp "$ROOT/usr/share/zephlogo/dat${kind}v04.dat" "$ROOT/usr/share/zephlogo/dat${kind}${entry:4}"; done
    cp "$ROOT/usr/share/zephlogo/cntlv04.dat" "$ROOT/usr/share/zephlogo/$entry"
    printf '"%s","New %s"\r\n' "$entry" "$entry" >>"$ROOT/usr/share/zephlogo/doc.ini"
done
"$ROOT/usr/bin/zephlogo-cli" list --json >"$OUT/list2.json" 2>"$OUT/list2.log" || fail "list: $(cat "$OUT/list2.log")"
grep -q "\"title\": \"New $next\"" "$OUT/list2.json" || fail "the newer package's entry $next is not listed with its title"
grep -q "\"title\": \"自作\"" "$OUT/list2.json" || fail "the user's entry $mine lost its title"
[ "$(grep -c "New $mine" "$USERDIR/doc.ini")" = 1 ] && ! grep -q "\"$mine\",\"New $mine\"" "$USERDIR/doc.ini" ||
    fail "the shipped $mine's title went over the user's entry, or its own is missing"
# The newer package's entry under the user's number comes under the first free number.
moved=$(sed -n "s/^\"\(cntlv[0-9]*\.dat\)\",\"New $mine\".*/\1/p" "$USERDIR/doc.ini")
[ -n "$moved" ] && [ "$(readlink "$USERDIR/$moved")" = "$ROOT/usr/share/zephlogo/$mine" ] &&
    [ "$(readlink "$USERDIR/data${moved:4}")" = "$ROOT/usr/share/zephlogo/data${mine:4}" ] ||
    fail "the newer package's $mine is not offered under a free number ($moved)"
grep -q "\"title\": \"New $mine\"" "$OUT/list2.json" || fail "the newer package's $mine is not listed"
[ ! -L "$USERDIR/data${mine:4}" ] || fail "a shipped logo joined the user's entry $mine"
[ ! -L "$USERDIR/datav01.dat" ] && cmp -s "$USERDIR/datav01.dat" "$ROOT/usr/share/zephlogo/datav05.dat" ||
    fail "the user's datav01.dat was overwritten"
[ ! -e "$USERDIR/cntlv02.dat" ] || fail "the entry the user removed came back"
[ "$(grep -c "\"$mine\"" "$USERDIR/doc.ini")" = 1 ] || fail "the user's title for $mine doubled or gone"

echo "e2e package: $STEPS steps held"
