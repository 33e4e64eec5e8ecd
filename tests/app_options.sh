#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# zephlogo's options work without a display, and without one the program says why it cannot
# open its window instead of aborting. Argument: the program.
set -uo pipefail
program=${1:?the program}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

for platform in "" xcb; do
    run() {
        if [ -n "$platform" ]; then
            env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
                QT_QPA_PLATFORM="$platform" timeout 20 "$program" "$@"
        else
            env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$home" \
                XDG_CONFIG_HOME="$home/.config" timeout 20 "$program" "$@"
        fi
    }
    what="QT_QPA_PLATFORM=${platform:-unset}"
    out=$(run --help 2>"$home/err"); rc=$?
    [ "$rc" = 0 ] || fail "$what: --help exits $rc: $(cat "$home/err")"
    grep -q '^Usage: zephlogo' <<<"$out" || fail "$what: --help prints no usage: $out"
    out=$(run --version 2>"$home/err"); rc=$?
    [ "$rc" = 0 ] || fail "$what: --version exits $rc: $(cat "$home/err")"
    grep -Eq '^zephlogo [0-9]+\.[0-9]+' <<<"$out" || fail "$what: --version prints: $out"
    out=$(run 2>"$home/err"); rc=$?
    [ "$rc" = 1 ] || fail "$what: with no display it exits $rc, not 1"
    [ -z "$out" ] || fail "$what: with no display it prints on standard output: $out"
    lines=$(wc -l <"$home/err")
    [ "$lines" = 1 ] || fail "$what: with no display $lines lines on standard error: $(cat "$home/err")"
    grep -q 'no display' "$home/err" || fail "$what: the line does not say why: $(cat "$home/err")"
done
# Without any Japanese font the windows would show empty boxes: one line says so, in both
# languages. A settings file of another format ends the start at once, after the fonts were
# looked at; with the machine's fonts nothing is said about them.
prog=$(mktemp -d)
printf '3\r\n' >"$prog/cntl.ini"
mkdir -p "$prog/fc"
printf '<?xml version="1.0"?>\n<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>%s/fc</cachedir></fontconfig>\n' \
    "$prog" >"$prog/latin.conf"
for fonts in latin machine; do
    extra=()
    [ "$fonts" = latin ] && extra=(FONTCONFIG_FILE="$prog/latin.conf")
    (cd "$prog" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        QT_QPA_PLATFORM=offscreen ZEPHLOGO_PROGRAM_DIR="$prog" "${extra[@]}" timeout 60 "$program") \
        >/dev/null 2>"$home/err"
    said=$(grep -c 'no Japanese font' "$home/err")
    if [ "$fonts" = latin ]; then
        [ "$said" = 1 ] && grep -q 'fonts-noto-cjk' "$home/err" && grep -q '日本語のフォント' "$home/err" ||
            fail "without a Japanese font: $(cat "$home/err")"
    elif [ "$said" != 0 ] && fc-list :lang=ja | grep -q .; then
        fail "with the machine's Japanese fonts it still says: $(cat "$home/err")"
    fi
done
rm -rf "$prog" "$home/err"
# Nothing was set up for a start that never opened a window.
[ -z "$(find "$home" -mindepth 1 ! -name err)" ] || fail "files made without a window: $(find "$home" -mindepth 1)"
[ "$failures" = 0 ] || exit 1
echo "zephlogo options: --help and --version without a display; no display said in one line"
