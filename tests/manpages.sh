#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The man pages: man and groff read each without a warning, as lintian reads them, and its
# NAME line makes a whatis entry. Arguments: the pages.
set -uo pipefail
[ $# -gt 0 ] || { echo "FAIL: no man pages given" >&2; exit 1; }
failures=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "FAIL: $page:" >&2
        printf '%s\n' "$warnings" | sed 's/^/  /' >&2
        failures=$((failures + 1))
    fi
    # The POSIX locale formats for ASCII: no warning there either, and no name that vanished
    # into empty quotes.
    warnings=$(LC_ALL=C MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$warnings" ]; then
        echo "FAIL: $page in the POSIX locale:" >&2
        printf '%s\n' "$warnings" | sed 's/^/  /' >&2
        failures=$((failures + 1))
    fi
    empty=$(LC_ALL=C MANROFFSEQ='' MANWIDTH=80 man -l "$page" 2>/dev/null | grep -E '""|\(\)')
    if [ -n "$empty" ]; then
        echo "FAIL: $page in the POSIX locale shows empty names:" >&2
        printf '%s\n' "$empty" | sed 's/^/  /' >&2
        failures=$((failures + 1))
    fi
    # In UTF-8 every Japanese name of the source is there as written.
    shown=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=300 man -E UTF-8 -l "$page" 2>/dev/null)
    while IFS= read -r word; do
        [ -z "$word" ] || grep -qF -- "$word" <<<"$shown" || {
            echo "FAIL: $page in UTF-8 does not show $word" >&2
            failures=$((failures + 1))
        }
    done < <(LC_ALL=C.UTF-8 grep -oP '[^\x00-\x7f\x{3000}]+' "$page" | sort -u)
    name=$(basename "$page" .1)
    lexgrog "$page" 2>/dev/null | grep -q "\"$name - " || {
        echo "FAIL: $page has no whatis entry for $name" >&2
        failures=$((failures + 1))
    }
done
[ "$failures" = 0 ] || exit 1
echo "man pages: $# read without a warning, in UTF-8 and in the POSIX locale"
