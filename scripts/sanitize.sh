#!/usr/bin/env bash
# Builds the project with a sanitizer in a build folder of its own and runs tests there.
#
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, every test, the
#                              window's included (build-asan/)
#   scripts/sanitize.sh tsan   ThreadSanitizer, the tests in which threads meet: the flash
#                              worker and controller, the receiver thread and message window,
#                              the simulated panel, the command line's sessions (one panel and
#                              several), the fault matrix, the backups and the records of
#                              sessions (build-tsan/); not the unit-data tests of two
#                              stations on one PostgreSQL server, which take minutes there
#                              and add no thread of their own (the unit data's station
#                              threads meet in the other unit-data tests).
#
# Any sanitizer report fails the test it happens in (halt_on_error, no recovery), and so the
# run. Extra arguments go to ctest (e.g. -R FaultMatrix). PX80_TSAN_TESTS replaces the TSan
# test selection (a ctest regular expression), PX80_TSAN_EXCLUDE the tests it leaves out. PX80_BUILD_ONLY=1 builds and runs nothing (./test
# builds ahead this way while earlier stages run their tests).
set -euo pipefail
cd "$(dirname "$0")/.."

MODE=${1:?usage: scripts/sanitize.sh asan|tsan [ctest arguments]}
shift
JOBS=$(($(nproc) < 2 ? $(nproc) : 2))

# Sanitizer builds are about finding faults, not speed: -O1 keeps them quick to compile and
# still readable in a report.
COMMON=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
        -DPX80_BUILD_BENCH=OFF -DPX80_WERROR=ON)

# The protocol pauses are scaled down by the tests themselves (the engine's pacing scale),
# so a sanitizer run costs build time more than test time.

case "$MODE" in
asan)
    BUILD=build-asan
    # The window's tests too, on Qt's offscreen platform (Qt itself is not instrumented).
    cmake -S . -B "$BUILD" "${COMMON[@]}" -DPX80_BUILD_APP=ON -DPX80_SANITIZE=address,undefined \
        >/dev/null
    cmake --build "$BUILD" -j "$JOBS"
    export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1
    export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
    SELECT=()
    ;;
tsan)
    BUILD=build-tsan
    # Not the window: Qt's own locks are invisible to an uninstrumented Qt, so every blocking
    # call into the GUI thread shows up as a race inside Qt.
    cmake -S . -B "$BUILD" "${COMMON[@]}" -DPX80_BUILD_APP=OFF -DPX80_SANITIZE=thread >/dev/null
    # Only the programs the selected tests run; the others would cost build time for nothing.
    WANTED=(flash_tests serial_tests sim_tests cli_tests faults_tests store_tests
            store_record_tests m16c-bootsim px80flash-cli px80flash-cli-fast)
    AVAILABLE=$(ninja -C "$BUILD" -t targets all | sed -n 's/^\([^:/]*\): phony$/\1/p')
    TARGETS=()
    for t in "${WANTED[@]}"; do
        if grep -qx "$t" <<<"$AVAILABLE"; then TARGETS+=("$t"); fi
    done
    cmake --build "$BUILD" -j "$JOBS" --target "${TARGETS[@]}"
    # Tests also run the programs as another user, who may not enter the checkout: the
    # suppressions go where every user can read them.
    SUPPRESSIONS=$(mktemp "${TMPDIR:-/tmp}/px80-tsan-supp.XXXXXX")
    trap 'rm -f "$SUPPRESSIONS"' EXIT
    cp scripts/tsan.supp "$SUPPRESSIONS"
    chmod 644 "$SUPPRESSIONS"
    export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$SUPPRESSIONS"
    SELECT=(-R "${PX80_TSAN_TESTS:-^(FlashSession|FlashController|M16CFlash|ReceiverThread|EventLoopMessageClient|MessageHost|MessageClient|SerialComms|SimulatedPanel|BootSimProgram|Cli|Faults/Cli|FaultMatrix|ChipRules|BackupFiles|store\\.DownloadRecorder|store\\.RecordAppend)}" -E "${PX80_TSAN_EXCLUDE:-^CliUnitDataPg\\.}")
    ;;
*)
    echo "scripts/sanitize.sh: unknown mode $MODE (asan or tsan)" >&2
    exit 2
    ;;
esac

[ "${PX80_BUILD_ONLY:-0}" = 1 ] && exit 0
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 900 "${SELECT[@]}" "$@"
