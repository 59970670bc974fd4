#!/usr/bin/env bash
# Runs the image benchmarks, which end with their own whole-process comparison against
# srec_cat (fork/exec + wait4), then times both programs on the full-range file once more
# with /usr/bin/time -v, when it is installed, as a second opinion.
#     bench/image/compare.sh [build folder]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
BENCH="$BUILD/bin/image_bench"
[ -x "$BENCH" ] || { echo "build $BENCH first (./test, or cmake --build $BUILD)" >&2; exit 1; }
"$BENCH" --benchmark_min_time=0.5s --compare-runs=25

[ -x /usr/bin/time ] || exit 0
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
"$BENCH" --write-full-range "$TMP/full_range.hex"
echo
echo "/usr/bin/time -v, full range file, one run each:"
for who in ours srec_cat; do
    if [ $who = ours ]; then
        cmd=("$BENCH" --load-hex "$TMP/full_range.hex")
    else
        cmd=(srec_cat "$TMP/full_range.hex" -intel -offset -0xA0000 -o "$TMP/out.bin" -binary)
    fi
    /usr/bin/time -v "${cmd[@]}" 2>"$TMP/time.txt" >/dev/null
    printf '%-9s wall %s, user %s s, system %s s, peak %s KiB\n' "$who" \
        "$(sed -n 's/.*Elapsed (wall clock) time.*: //p' "$TMP/time.txt")" \
        "$(sed -n 's/.*User time (seconds): //p' "$TMP/time.txt")" \
        "$(sed -n 's/.*System time (seconds): //p' "$TMP/time.txt")" \
        "$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$TMP/time.txt")"
done
