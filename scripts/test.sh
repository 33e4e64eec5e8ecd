#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test through CTest: once in an ordinary
# build, then the fuzzers for a minute each, then every test again built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHLOGO_BUILD_DIR:-$top/build}
sanitized=${ZEPHLOGO_SANITIZED_BUILD_DIR:-$top/build-asan}
threaded=${ZEPHLOGO_TSAN_BUILD_DIR:-$top/build-tsan}
fuzzing=${ZEPHLOGO_FUZZ_BUILD_DIR:-$top/build-fuzz}
fuzz_seconds=${ZEPHLOGO_FUZZ_SECONDS:-60}
jobs=$(nproc)
# The same sources build alike in any clone.
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1

bash "$top/scripts/setup.sh"

echo "== format check =="
bash "$top/scripts/check-format.sh"

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHLOGO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build"
(cd "$build" && ctest --output-on-failure -j "$jobs")

# The threaded units and the start-up tests built with ThreadSanitizer run meanwhile, beside
# the fuzzers. Qt itself is not built with it: its own synchronisation is invisible, hence the
# suppressions for reports inside Qt's libraries. Programs that fork and exec from threads are
# fine.
(
    export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 second_deadlock_stack=1 suppressions=$top/tests/tsan.supp"
    cmake -S "$top" -B "$threaded" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHLOGO_TSAN=ON \
        -DZEPHLOGO_WARNINGS_AS_ERRORS=ON >/dev/null
    cmake --build "$threaded"
    cd "$threaded"
    ctest --output-on-failure -j "$jobs" -L threads
) >"$build/threads.log" 2>&1 &
threads_pid=$!

echo "== fuzzing, ${fuzz_seconds} s each =="
CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$fuzzing" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEPHLOGO_FUZZ=ON -DZEPHLOGO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$fuzzing"
targets=(records docini paths logo)
pids=()
for t in "${targets[@]}"; do
    corpus="$fuzzing/corpus/$t"
    mkdir -p "$corpus"
    # Paths longer than this add nothing the walk has not seen; freed memory is reused at once
    # so that the minute goes on executions rather than fresh pages.
    extra=()
    [ "$t" = paths ] && extra=(-max_len=128)
    ASAN_OPTIONS=malloc_context_size=0:quarantine_size_mb=1 \
    "$fuzzing/fuzz/fuzz_$t" "${extra[@]}" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$fuzzing/crash-$t-" "$corpus" "$top/fuzz/corpus/$t" >"$fuzzing/fuzz_$t.log" 2>&1 &
    pids+=($!)
done
fuzz_failed=0
fuzz_runs=0
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if ! wait "${pids[$i]}"; then
        echo "fuzz_$t FAILED:"; tail -n 30 "$fuzzing/fuzz_$t.log"
        fuzz_failed=1
    fi
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$fuzzing/fuzz_$t.log" | tail -n 1)
    echo "fuzz_$t: ${runs:-0} executions"
    fuzz_runs=$((fuzz_runs + ${runs:-0}))
done

log="$build/Testing/Temporary/LastTest.log" # every test's output, passed or not
faults=$(sed -n 's/^faults injected: \([0-9]*\).*/\1/p' "$log" | awk '{s += $1} END {print s + 0}')
crashes=$(sed -n 's/^crash runs: \([0-9]*\).*/\1/p' "$log" | awk '{s += $1} END {print s + 0}')
steps=$(sed -n 's/^e2e .*: \([0-9]*\) steps held$/\1/p' "$log" | awk '{s += $1} END {print s + 0}')
# What did not run is said, with why, rather than counted as held.
skips=$(sed -n -e 's/^SKIP   : \([^ ]*\) \(.*\)$/\1: \2/p' -e 's/^skipped: \(.*\)$/\1/p' "$log")
nskips=$(printf '%s' "$skips" | grep -c . || true)
echo "== summary: faults injected ${faults}, crash runs ${crashes}, fuzz executions ${fuzz_runs}," \
     "end-to-end steps ${steps}, skipped ${nskips};" \
     "all that ran held$( [ "$fuzz_failed" = 0 ] || echo ' but a fuzzer FAILED') =="
[ -n "$skips" ] && printf '   skipped: %s\n' "$skips"
[ "$fuzz_failed" = 0 ]

echo "== the threaded units and the start-up tests with ThreadSanitizer =="
wait "$threads_pid" && threads_ok=0 || threads_ok=$?
if [ "$threads_ok" = 0 ]; then
    sed -n '/tests passed/,$p' "$build/threads.log"
else
    cat "$build/threads.log"
    echo "the ThreadSanitizer run FAILED"
    exit 1
fi

echo "== the same tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
cmake -S "$top" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEPHLOGO_SANITIZE=ON \
    -DZEPHLOGO_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$sanitized"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$sanitized"
ctest --output-on-failure -j "$jobs"
