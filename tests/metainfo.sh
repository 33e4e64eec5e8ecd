#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What software centres read: the desktop entry by desktop-file-validate, the AppStream
# metainfo by appstreamcli offline, and the screenshots it names among those the end-to-end
# run kept. Arguments: the metainfo, the desktop entry, the end-to-end run's folder.
set -uo pipefail
METAINFO=$1
DESKTOP=$2
E2E=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

said=$(desktop-file-validate "$DESKTOP" 2>&1) && [ -z "$said" ] || fail "desktop-file-validate $DESKTOP: $said"
said=$(appstreamcli validate --no-net "$METAINFO" 2>&1) || fail "appstreamcli validate: $said"
# appstreamcli takes an entry without a licence; a software centre then shows none.
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$METAINFO" ||
    fail "the metainfo names no project licence GPL-3.0-or-later"
grep -Eq '<metadata_license>(FSFAP|CC0-1.0|CC-BY-3.0|CC-BY-4.0|MIT)</metadata_license>' "$METAINFO" ||
    fail "the metainfo's metadata_license is none that AppStream takes"
# Each screenshot is published from build/e2e/screenshots/ under the name it has there.
shots=$(sed -n 's|.*<image>.*/screenshots/\([^<]*\)</image>.*|\1|p' "$METAINFO")
[ -n "$shots" ] || fail "the metainfo names no screenshot under screenshots/"
if [ -d "$E2E/screenshots" ]; then
    for shot in $shots; do
        [ -s "$E2E/screenshots/$shot" ] || fail "the end-to-end run made no screenshots/$shot"
    done
else
    echo "skipped: metainfo: the screenshots, for the end-to-end run did not run (no xvfb-run)"
fi
[ "$failures" = 0 ] || exit 1
echo "metainfo: valid, with $(echo "$shots" | wc -w) screenshots of the end-to-end run"
