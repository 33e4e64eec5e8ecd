#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command (after --) where the user nobody can reach each path given before it. A
# folder on the way that nobody may not pass (a clone in a private temporary folder, a home of
# mode 0700) is opened for the command alone: in a mount namespace of its own, a tmpfs of mode
# 0755 goes over that folder and its entries are bound back into it, so nothing changes
# outside. That takes root; without it, exits 77 saying why.
set -euo pipefail
paths=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    paths+=("$1")
    shift
done
shift
as_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)

# The first folder on the way to $1 that nobody cannot pass, if any.
blocked() {
    local dir="" part parts
    IFS=/ read -ra parts <<<"${1#/}"
    for part in "${parts[@]}"; do
        [ -n "$part" ] || continue
        dir="$dir/$part"
        [ -d "$dir" ] || return 1
        "${as_nobody[@]}" test -x "$dir" || { echo "$dir"; return 0; }
    done
    return 1
}

any_blocked() {
    local p
    for p in "${paths[@]}"; do
        blocked "$p" >/dev/null && return 0
    done
    return 1
}

any_blocked || exec "$@"
if [ -z "${ZEPHLOGO_WAY_OPENED:-}" ]; then
    if [ "$(id -u)" != 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
        echo "skipped: nobody cannot reach ${paths[*]}, and no mount namespace can be had to open the way"
        exit 77
    fi
    ZEPHLOGO_WAY_OPENED=1 exec unshare --mount --propagation private bash "$0" "${paths[@]}" -- "$@"
fi
shopt -s dotglob nullglob
side=$(mktemp -d)
for p in "${paths[@]}"; do
    last=""
    while dir=$(blocked "$p"); do
        [ "$dir" != "$last" ] || { echo "FAIL: the test's fixture: $dir could not be opened for nobody" >&2; exit 1; }
        last=$dir
        kept=$(mktemp -d -p "$side")
        mount --bind "$dir" "$kept"
        mount -t tmpfs -o mode=0755 tmpfs "$dir"
        for entry in "$kept"/*; do
            name=${entry##*/}
            if [ -L "$entry" ]; then
                cp -P "$entry" "$dir/$name"
            elif [ -d "$entry" ]; then
                mkdir "$dir/$name" && mount --bind "$entry" "$dir/$name"
            else
                touch "$dir/$name" && mount --bind "$entry" "$dir/$name"
            fi
        done
    done
done
unset ZEPHLOGO_WAY_OPENED
exec "$@"
