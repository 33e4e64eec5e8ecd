#!/usr/bin/env bash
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
    name=$(basename "$page" .1)
    lexgrog "$page" 2>/dev/null | grep -q "\"$name - " || {
        echo "FAIL: $page has no whatis entry for $name" >&2
        failures=$((failures + 1))
    }
done
[ "$failures" = 0 ] || exit 1
echo "man pages: $# read without a warning"
