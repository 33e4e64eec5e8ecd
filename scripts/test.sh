#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test through CTest: once in an ordinary
# build, once built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHLOGO_BUILD_DIR:-$top/build}
sanitized=${ZEPHLOGO_SANITIZED_BUILD_DIR:-$top/build-asan}
jobs=$(nproc)

bash "$top/scripts/setup.sh"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
(cd "$build" && ctest --output-on-failure -j "$jobs")

echo "== the same tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake -S "$top" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEPHLOGO_SANITIZE=ON >/dev/null
cmake --build "$sanitized"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$sanitized"
ctest --output-on-failure -j "$jobs"
