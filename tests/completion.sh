#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The bash completions of zephlogo-cli and zephlogo-maker, run as bash runs them: commands,
# options, kinds, and entry numbers asked of the real zephlogo-cli, quietly and bounded.
# Arguments: the folder of the completion files, the built zephlogo-cli.
set -uo pipefail
COMPLETIONS=$1
CLI=$2
library=/usr/share/bash-completion/bash_completion
[ -r "$library" ] || { echo "skipped: completion: no $library (Debian's bash-completion)"; exit 77; }
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
failures=0

# shellcheck source=/dev/null
source "$library"
# shellcheck source=/dev/null
source "$COMPLETIONS/zephlogo-cli"
# shellcheck source=/dev/null
source "$COMPLETIONS/zephlogo-maker"

# What the completion function offers for the line, the cursor at its end; sorted, on one line.
offered() {
    local line=$1 function
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    case ${COMP_WORDS[0]} in
    *maker*) function=_zephlogo_maker ;;
    *) function=_zephlogo_cli ;;
    esac
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}" 2>>"$OUT/stderr"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | xargs
}

expect() {
    local line=$1 wanted=$2 got
    got=$(offered "$line")
    if [ "$got" != "$wanted" ]; then
        echo "FAIL: '$line' offered '$got', not '$wanted'" >&2
        failures=$((failures + 1))
    fi
}

# A busy machine or a sanitized build may take longer than a shell's default bound to list the
# entries; only the hanging program below is held to that bound.
export ZEPHLOGO_COMPLETION_SECONDS=60

# A program directory of three entries, set up as the first start leaves it.
PROG=$OUT/prog
mkdir -p "$PROG"
for n in 01 02 03; do
    cp "$(dirname "$CLI")"/{cntlv$n,datav$n,datwv$n,datsv$n}.dat "$PROG/"
done
cp "$(dirname "$CLI")/doc.ini" "$PROG/"
printf '2\r\n1\r\n99\r\n"C"\r\n"C:\\WINDOWS"\r\n' >"$PROG/cntl.ini"
# A zephlogo-cli that hangs, and one that says much on standard error and nothing of use.
printf '#!/bin/sh\nexec sleep 30\n' >"$OUT/hanging-cli" && chmod +x "$OUT/hanging-cli"
printf '#!/bin/sh\necho noise >&2\nexit 1\n' >"$OUT/failing-cli" && chmod +x "$OUT/failing-cli"

expect "zephlogo-cli " "backups install list random restore rotate setup status"
expect "zephlogo-cli setup " "dosv pc98"
expect "zephlogo-cli b" "backups"
expect "zephlogo-cli restore --u" "--unrecorded"
expect "zephlogo-cli install 2 --u" ""
expect "zephlogo-cli ro" "rotate"
expect "zephlogo-cli rotate " "install remove status"
expect "zephlogo-cli --json rotate st" "status"
expect "zephlogo-cli install 3 --only startup,sh" "startup,shutdown startup,shutting-down"
expect "zephlogo-cli random --only " "shutdown shutting-down startup"
expect "zephlogo-cli restore startup " "shutdown shutting-down"
expect "zephlogo-cli random --e" "--exclude-current"
expect "zephlogo-cli install 3 --no" "--no-backup"
expect "zephlogo-cli list --no" ""
expect "zephlogo-cli rotate install --o" "--only"
expect "zephlogo-cli rotate remove --o" ""
expect "zephlogo-cli --drive c" "C"
expect "$CLI --program-dir $PROG install " "1 2 3"
expect "$CLI --program-dir $PROG install 2 " ""
expect "$CLI --program-dir $PROG --disk $OUT/none rotate install 2 " "1 3"
expect "$OUT/failing-cli --program-dir $PROG install " ""
# Twelve entries: offered as numbers in order, and bash told not to sort them as text. Out of
# a real completion compopt refuses, so it is watched here.
PROG12=$OUT/prog12
mkdir -p "$PROG12"
cp "$(dirname "$CLI")"/{cntlv,datav,datwv,datsv}*.dat "$(dirname "$CLI")/doc.ini" "$PROG/cntl.ini" "$PROG12/"
compopt() { printf '%s\n' "$*" >>"$OUT/compopt"; }
in_order() {
    local line=$1 wanted=$2 got
    rm -f "$OUT/compopt"
    got=$(offered_unsorted "$line")
    [ "$got" = "$wanted" ] || { echo "FAIL: '$line' offered '$got', not '$wanted' in that order" >&2; failures=$((failures + 1)); }
    grep -qx -- '-o nosort' "$OUT/compopt" 2>/dev/null ||
        { echo "FAIL: '$line' lets bash sort the numbers as text" >&2; failures=$((failures + 1)); }
}
offered_unsorted() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zephlogo_cli "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}" 2>>"$OUT/stderr"
    printf '%s\n' "${COMPREPLY[@]}" | xargs
}
in_order "$CLI --program-dir $PROG12 install " "1 2 3 4 5 6 7 8 9 10 11 12"
in_order "$CLI --program-dir $PROG12 install 1" "1 10 11 12"
in_order "$CLI --program-dir $PROG12 --disk $OUT/none rotate install 2 9 " "1 3 4 5 6 7 8 10 11 12"
unset -f compopt
# A program that hangs costs the shell a bounded wait, then nothing is offered.
got=$(ZEPHLOGO_COMPLETION_SECONDS=2 timeout 20 bash -c "$(declare -f offered); $(declare -f _zephlogo_cli _zephlogo_cli_entries _zephlogo_cli_numbers);
    source '$library'; OUT='$OUT'; offered '$OUT/hanging-cli install '") ||
    { echo "FAIL: completion with a hanging zephlogo-cli did not end" >&2; failures=$((failures + 1)); }
[ -z "$got" ] || { echo "FAIL: a hanging zephlogo-cli offered '$got'" >&2; failures=$((failures + 1)); }

expect "zephlogo-maker " "--help add check convert export help play"
expect "zephlogo-maker help c" "check convert"
expect "zephlogo-maker convert --kind s" "shutdown shutting-down startup"
expect "zephlogo-maker add --series " "dosv pc98"
expect "zephlogo-maker convert --an" "--animate-from"
expect "zephlogo-maker add --c" "--convert"
expect "zephlogo-maker export --f" "--force"
mkdir "$OUT/files" "$OUT/files/catalogue" && touch "$OUT/files/photo.jpg"
cd "$OUT/files" || exit 1
expect "zephlogo-maker add " "catalogue"
expect "zephlogo-maker add catalogue --series dosv --title T " "catalogue photo.jpg"
expect "zephlogo-maker check p" "photo.jpg"
# export's OUT: the pictures it writes.
touch "$OUT/files/start.gif" "$OUT/files/start.webp"
expect "zephlogo-maker export photo.jpg " "catalogue start.gif start.webp"

if [ -s "$OUT/stderr" ]; then
    echo "FAIL: the completions wrote to standard error:" >&2
    sed 's/^/  /' "$OUT/stderr" >&2
    failures=$((failures + 1))
fi
[ "$failures" = 0 ] || exit 1
echo "completion: all held"
