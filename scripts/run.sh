#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds, and starts ZEPHLOGO from its program directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHLOGO_BUILD_DIR:-$top/build}
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1

bash "$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only what the program needs to start: itself, the guard of its disk exports, and the
# catalogue, help and demo prefix drawn at build time; the tests are test.sh's.
cmake --build "$build" --target zephlogo zephlogo-guard assets

# Without a drive map of the user's own, the demo Windows 95 tree stands in for drive C:.
if [ -z "${WINEPREFIX:-}" ] && [ ! -d "$HOME/.wine/dosdevices" ]; then
    export WINEPREFIX="$build/demo-prefix"
    echo "zephlogo: no drive map of your own; using the demo prefix $WINEPREFIX"
fi
cd "$build/zephlogo"
exec ./zephlogo "$@"
