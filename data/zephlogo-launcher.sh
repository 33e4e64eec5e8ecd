#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts ZEPHLOGO from its program directory, which holds its catalogue, settings and backups.
dir="$(dirname "$(readlink -f "$0")")/../share/zephlogo"
if [ ! -x "$dir/zephlogo" ]; then
    echo "zephlogo: the program is missing from $dir; install it again" >&2
    exit 1
fi
cd "$dir" || exit 1
exec ./zephlogo "$@"
