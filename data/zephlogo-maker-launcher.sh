#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# zephlogo-maker, from ZEPHLOGO's program directory; the working directory stays yours.
dir="$(dirname "$(readlink -f "$0")")/../share/zephlogo"
if [ ! -x "$dir/zephlogo-maker" ]; then
    echo "zephlogo-maker: the program is missing from $dir; install it again" >&2
    exit 1
fi
exec "$dir/zephlogo-maker" "$@"
