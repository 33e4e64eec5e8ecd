#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on an Xvfb display of its own. Runs side by side must never start two servers
# on one number, nor disturb a server that runs already: each takes a number under a lock of
# its own (flock), skips any that another X server holds, and keeps the lock while its server
# lives. Arguments: the screen (WxHxD), then the command.
set -uo pipefail
screen=$1
shift
dir=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && { kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }; rm -rf "$dir"
      case ${XDG_RUNTIME_DIR:-} in */zephlogo-e2e-runtime.*) rm -rf "$XDG_RUNTIME_DIR" ;; esac' EXIT
unset XAUTHORITY
display=
for n in $(seq 100 399); do
    exec 8>"/tmp/zephlogo-display-$n.lock" || continue
    flock -n 8 || continue
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
        continue
    fi
    # -noreset: a server resets when its last client leaves, refusing whoever comes meanwhile.
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset >"$dir/xvfb.log" 2>&1 8>&- &
    xvfb=$!
    # Up once it answers a client; a server that ends first lost the number to another.
    for _ in $(seq 300); do
        DISPLAY=":$n" xdpyinfo >/dev/null 2>&1 && { display=":$n"; break 2; }
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.1
    done
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=
done
if [ -z "$display" ]; then
    echo "FAIL: the test's fixture: no Xvfb display could be started: $(tail -n 5 "$dir/xvfb.log" 2>/dev/null)" >&2
    exit 1
fi
export DISPLAY=$display
"$@" 8>&-
