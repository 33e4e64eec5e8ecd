#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every source file says its licence in its first lines, as the package's copyright file says
# it for the whole: GPL-3.0-or-later. Argument: the source tree.
set -uo pipefail
src=${1:?the source tree}
cd "$src" || exit 1
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files '*.cpp' '*.h' '*.sh' '*.cmake' '*CMakeLists.txt')
else
    files=$(find . -name '*.cpp' -o -name '*.h' -o -name '*.sh' -o -name '*.cmake' -o -name CMakeLists.txt | grep -v '^./build')
fi
missing=0
for f in $files; do
    head -n 2 "$f" | grep -q 'SPDX-License-Identifier: GPL-3.0-or-later' || {
        echo "FAIL: $f does not say its licence (SPDX-License-Identifier: GPL-3.0-or-later)" >&2
        missing=$((missing + 1))
    }
done
[ "$missing" = 0 ] || exit 1
echo "licence: $(wc -w <<<"$files") files say GPL-3.0-or-later"
