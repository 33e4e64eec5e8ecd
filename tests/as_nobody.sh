#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test, with its arguments, as the unprivileged user nobody when started as root, so
# that file modes hold; exits 77 (skipped) with the reason when that user cannot be had.
test=$1
shift
if [ "$(id -u)" != 0 ]; then
    exec "$test" "$@"
fi
if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
    echo "skipped: the tests as nobody: no setpriv or no user nobody"; exit 77
fi
run=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --inh-caps=-all)
# The test and the folders it is given, reachable by nobody wherever the tree is.
paths=("$test")
for arg in "$@"; do
    [ -e "$arg" ] && paths+=("$arg")
done
exec bash "$(dirname "$0")/nobody_reaches.sh" "${paths[@]}" -- "${run[@]}" env HOME=/tmp TMPDIR=/tmp "$test" "$@"
