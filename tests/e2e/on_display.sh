#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own. The server picks a free display number itself
# (-displayfd), so that any number of these start at once without racing for one. Arguments:
# the screen (WxHxD), then the command.
set -uo pipefail
screen=$1
shift
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"
      case ${XDG_RUNTIME_DIR:-} in */zephlogo-e2e-runtime.*) rm -rf "$XDG_RUNTIME_DIR" ;; esac' EXIT
# The number and a newline are written once the server takes clients.
for _ in $(seq 600); do
    grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; then
    echo "FAIL: the test's fixture: Xvfb did not start: $(tail -n 5 "$dir/xvfb.log")" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"
unset XAUTHORITY
# And answers a client.
for _ in $(seq 300); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
done
xdpyinfo >/dev/null 2>"$dir/xdpyinfo.log" || {
    echo "FAIL: the test's fixture: Xvfb on $DISPLAY takes no client: $(cat "$dir/xdpyinfo.log")" \
        "$(tail -n 5 "$dir/xvfb.log")" >&2
    exit 1
}
"$@"
