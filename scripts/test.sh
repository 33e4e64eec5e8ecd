#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds, and runs every test through CTest: once in an ordinary
# build, then the fuzzers for a minute each, then the threaded tests built with
# ThreadSanitizer and every test again built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Every stage runs whatever an earlier one did; the summary of all
# of them comes last, and the command fails when any stage failed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZEPHLOGO_BUILD_DIR:-$top/build}
sanitized=${ZEPHLOGO_SANITIZED_BUILD_DIR:-$top/build-asan}
threaded=${ZEPHLOGO_TSAN_BUILD_DIR:-$top/build-tsan}
fuzzing=${ZEPHLOGO_FUZZ_BUILD_DIR:-$top/build-fuzz}
fuzz_seconds=${ZEPHLOGO_FUZZ_SECONDS:-60}
jobs=$(nproc)
# The same sources build alike in any clone.
export CCACHE_BASEDIR=$top CCACHE_NOHASHDIR=1

bash "$top/scripts/setup.sh" || { echo "the packages could not be installed"; exit 1; }
mkdir -p "$build"

failed_stages=()
passed=0
failed=0
skipped=0
# Adds one CTest run's counts, from its log, to the totals; a run that never reached its
# closing lines counts as one failure.
count_ctest() {
    local stage=$1 log=$2 line total bad notrun
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
    if [ -z "$line" ]; then
        failed=$((failed + 1))
        failed_stages+=("$stage")
        return
    fi
    bad=$(sed -E 's/.* ([0-9]+) tests? failed out of .*/\1/' <<<"$line")
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
    notrun=$(grep -cE '^[[:space:]]+[0-9]+ - .* \(Skipped\)$' "$log" || true)
    passed=$((passed + total - bad - notrun))
    failed=$((failed + bad))
    skipped=$((skipped + notrun))
    [ "$bad" = 0 ] || failed_stages+=("$stage")
}

echo "== format check =="
if bash "$top/scripts/check-format.sh"; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    failed_stages+=("format check")
fi

echo "== the tests =="
ordinary_log=$build/ordinary.log
if cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHLOGO_WARNINGS_AS_ERRORS=ON >/dev/null &&
    cmake --build "$build"; then
    (cd "$build" && ctest --output-on-failure -j "$jobs") 2>&1 | tee "$ordinary_log"
else
    echo "the ordinary build FAILED" >"$ordinary_log"
fi
count_ctest "the tests" "$ordinary_log"

# The threaded units and the start-up tests built with ThreadSanitizer run meanwhile, beside
# the fuzzers. Qt itself is not built with it: its own synchronisation is invisible, hence the
# suppressions for reports inside Qt's libraries. Programs that fork and exec from threads are
# fine.
threads_log=$build/threads.log
(
    export TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 second_deadlock_stack=1 suppressions=$top/tests/tsan.supp"
    cmake -S "$top" -B "$threaded" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPHLOGO_TSAN=ON \
        -DZEPHLOGO_WARNINGS_AS_ERRORS=ON >/dev/null || exit 1
    cmake --build "$threaded" || exit 1
    cd "$threaded"
    ctest --output-on-failure -j "$jobs" -L threads
) >"$threads_log" 2>&1 &
threads_pid=$!

echo "== fuzzing, ${fuzz_seconds} s each =="
targets=(records docini paths logo)
fuzz_runs=0
if CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$fuzzing" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEPHLOGO_FUZZ=ON -DZEPHLOGO_WARNINGS_AS_ERRORS=ON >/dev/null && cmake --build "$fuzzing"; then
    pids=()
    for t in "${targets[@]}"; do
        corpus="$fuzzing/corpus/$t"
        mkdir -p "$corpus"
        # Paths longer than this add nothing the walk has not seen; freed memory is reused at
        # once so that the minute goes on executions rather than fresh pages.
        extra=()
        [ "$t" = paths ] && extra=(-max_len=128)
        ASAN_OPTIONS=malloc_context_size=0:quarantine_size_mb=1 \
        "$fuzzing/fuzz/fuzz_$t" "${extra[@]}" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
            -artifact_prefix="$fuzzing/crash-$t-" "$corpus" "$top/fuzz/corpus/$t" >"$fuzzing/fuzz_$t.log" 2>&1 &
        pids+=($!)
    done
    for i in "${!targets[@]}"; do
        t=${targets[$i]}
        if wait "${pids[$i]}"; then
            passed=$((passed + 1))
        else
            echo "fuzz_$t FAILED:"; tail -n 30 "$fuzzing/fuzz_$t.log"
            failed=$((failed + 1))
            failed_stages+=("fuzz_$t")
        fi
        runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$fuzzing/fuzz_$t.log" | tail -n 1)
        echo "fuzz_$t: ${runs:-0} executions"
        fuzz_runs=$((fuzz_runs + ${runs:-0}))
    done
else
    echo "the fuzzers' build FAILED"
    failed=$((failed + ${#targets[@]}))
    failed_stages+=("the fuzzers' build")
fi

echo "== the threaded units and the start-up tests with ThreadSanitizer =="
wait "$threads_pid"
if grep -qE '^100% tests passed' "$threads_log"; then
    sed -n '/tests passed/,$p' "$threads_log"
else
    cat "$threads_log"
    echo "the ThreadSanitizer run FAILED"
fi
count_ctest "ThreadSanitizer" "$threads_log"

echo "== the same tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
sanitized_log=$build/sanitized.log
if cmake -S "$top" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEPHLOGO_SANITIZE=ON \
    -DZEPHLOGO_WARNINGS_AS_ERRORS=ON >/dev/null && cmake --build "$sanitized"; then
    (
        export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
        export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
        cd "$sanitized" && ctest --output-on-failure -j "$jobs"
    ) 2>&1 | tee "$sanitized_log"
else
    echo "the sanitized build FAILED" >"$sanitized_log"
fi
count_ctest "AddressSanitizer" "$sanitized_log"

# The figures of the ordinary run; what did not run there is said, with why, rather than
# counted as held.
log="$build/Testing/Temporary/LastTest.log" # every test's output, passed or not
figure() { [ -f "$log" ] && sed -n "$1" "$log" | awk '{s += $1} END {print s + 0}' || echo 0; }
faults=$(figure 's/^faults injected: \([0-9]*\).*/\1/p')
crashes=$(figure 's/^crash runs: \([0-9]*\).*/\1/p')
steps=$(figure 's/^e2e .*: \([0-9]*\) steps held$/\1/p')
skips=$([ -f "$log" ] && sed -n -e 's/^SKIP   : \([^ ]*\) \(.*\)$/\1: \2/p' -e 's/^skipped: \(.*\)$/\1/p' "$log")
echo "== faults injected ${faults}, crash runs ${crashes}, fuzz executions ${fuzz_runs}," \
     "end-to-end steps ${steps}, skipped within tests $(printf '%s' "$skips" | grep -c . || true) =="
[ -n "$skips" ] && printf '   skipped: %s\n' "$skips"
if [ ${#failed_stages[@]} -gt 0 ]; then
    printf '== FAILED: %s ==\n' "$(IFS=,; echo "${failed_stages[*]}" | sed 's/,/, /g')"
fi
# The format check, every CTest entry of the three runs and each fuzzer.
echo "summary: ${passed} passed, ${failed} failed, ${skipped} skipped"
[ "$failed" = 0 ]
