#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a bounded time from its
# committed corpus. A crash, a hang (one input over 5 s), an out-of-memory or a sanitizer report
# fails the run. New interesting inputs go to build-fuzz/work/, never into the committed corpus;
# an input that made a target fail is left in build-fuzz/artifacts/<target>/ and belongs in
# fuzz/corpus/<target>/ once the bug is fixed, so every later run replays it.
#
#   scripts/fuzz.sh [seconds per target] [target ...]     (default 25 s, every target)
#   PX80_BUILD_ONLY=1 scripts/fuzz.sh                      builds the targets, runs nothing
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_PER_TARGET=${1:-${PX80_FUZZ_SECONDS:-25}}
shift || true
BUILD=build-fuzz
JOBS=$(($(nproc) < 2 ? $(nproc) : 2))

cmake -S fuzz -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPX80_WERROR=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
[ "${PX80_BUILD_ONLY:-0}" = 1 ] && exit 0

TARGETS=("$@")
if ((${#TARGETS[@]} == 0)); then
    for corpus in fuzz/corpus/*/; do
        name=$(basename "$corpus")
        [ -x "$BUILD/fuzz_$name" ] && TARGETS+=("$name")
    done
fi

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

failed=()
for name in "${TARGETS[@]}"; do
    work="$BUILD/work/$name"
    artifacts="$BUILD/artifacts/$name"
    log="$BUILD/logs/$name.log"
    mkdir -p "$work" "$artifacts" "$(dirname "$log")"
    start=$(date +%s)
    if "$BUILD/fuzz_$name" -max_total_time="$SECONDS_PER_TARGET" -timeout=5 -rss_limit_mb=2048 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
        echo "fuzz: $name passed ($runs runs in $(($(date +%s) - start)) s)"
    else
        echo "fuzz: $name FAILED; input kept in $artifacts/, log in $log" >&2
        grep -E 'ERROR|SUMMARY|disagrees|broke a promise|Test unit written' "$log" | head -20 >&2 || true
        failed+=("$name")
    fi
done

if ((${#failed[@]})); then
    echo "fuzz: failing targets: ${failed[*]}" >&2
    exit 1
fi
