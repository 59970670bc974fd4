#!/usr/bin/env bash
# px80flash without a display: --help and --version print on standard output and exit 0, bad
# arguments print the usage line on standard error and exit 2; none of them needs a window
# system or shows a box.
#
#   startup_without_display.sh PX80FLASH VERSION
set -uo pipefail
program=$1 version=$2
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
work=$(mktemp -d "${TMPDIR:-/tmp}/px80-startup.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
usage='Usage: px80flash [--station JOB | --help | --version]'

run() { # ARGUMENTS...: sets code, out and err
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME="$work/config" \
        timeout 60 "$program" "$@" >"$work/out" 2>"$work/err" </dev/null
    code=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

for help in --help -h; do
    run "$help"
    [ "$code" = 0 ] || fail "$help exits $code: $err"
    [ "$(head -n 1 <<<"$out")" = "$usage" ] || fail "$help does not start with the usage: $out"
    for option in "--station JOB" "-h, --help" "--version"; do
        grep -qF -- "  $option " <<<"$out" || fail "$help lists no $option: $out"
    done
    [ -z "$err" ] || fail "$help writes to standard error: $err"
done

run --version
[ "$code" = 0 ] || fail "--version exits $code: $err"
[ "$out" = "px80flash $version" ] || fail "--version prints '$out'"
[ -z "$err" ] || fail "--version writes to standard error: $err"

while IFS='|' read -r problem arguments; do
    # shellcheck disable=SC2086 # the arguments are words
    run $arguments
    [ "$code" = 2 ] || fail "'$arguments' exits $code, not 2: $err"
    [ -z "$out" ] || fail "'$arguments' writes to standard output: $out"
    [ "$err" = "px80flash: $problem"$'\n'"$usage" ] || fail "'$arguments' says: $err"
done <<'CASES'
unknown option '--bogus'|--bogus
unexpected argument 'stray.hex'|stray.hex
--station needs a job file|--station
--station takes one job file|--station a.px80job b.px80job
unexpected argument 'x'|--help x
unknown option '-platform'|-platform offscreen
CASES

if ((failures)); then
    echo "$failures failures" >&2
    exit 1
fi
echo "px80flash: help, version and bad arguments without a display"
