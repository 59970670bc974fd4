#!/usr/bin/env bash
# The Windows command line under Wine against the Linux simulated panel: cross-builds with
# scripts/windows.sh, starts a wineserver of its own (log in the work folder; Wine's prefix in
# the build folder, made afresh each run), and runs px80flash-cli.exe on pseudo-terminals given
# by their Z: paths. Everything it makes stays in build-windows/wine-test, apart from Wine's
# socket folder under /tmp; its wineserver is stopped at the end, whatever happens.
#
# The whole download runs the program itself at the boot loader's real pacing (minutes), beside
# the other cases, which run px80flash-cli-fast.exe: the same program with the pauses cut short,
# as the Linux tests' own. Each case prints its time.
#
#   tests/windows/run.sh        (from ./test's windows stage)
#   PX80_BUILD_ONLY=1 tests/windows/run.sh    builds what the cases run, and runs nothing
set -uo pipefail
# In a process group of its own: a stop (Ctrl-C, a time-out of the caller) reaches every program
# it started at once, not only after the one running now has finished.
if [ -z "${PX80_WINE_TEST_GROUP:-}" ]; then
    PX80_WINE_TEST_GROUP=1 setsid "$0" "$@" &
    group=$!
    trap 'kill -TERM -- "-$group" 2>/dev/null' INT TERM HUP
    while :; do
        wait "$group"
        code=$?
        kill -0 "$group" 2>/dev/null || exit "$code"
    done
fi
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX_BUILD=${LINUX_BUILD:-$ROOT/build}
WINDOWS_BUILD=${BUILD:-$ROOT/build-windows}
export BUILD=$WINDOWS_BUILD

"$ROOT/scripts/windows.sh" >/dev/null || exit 1
cmake --build "$WINDOWS_BUILD" -j "$(nproc)" --target px80flash-cli-fast px80-raise-end-session \
    px80flash-fast px80-window-probe px80-menu-dump >/dev/null || exit 1
[ "${PX80_BUILD_ONLY:-0}" = 1 ] && exit 0
SIM=$LINUX_BUILD/bin/m16c-bootsim
LINUX_CLI=$LINUX_BUILD/bin/px80flash-cli
if [ ! -x "$SIM" ] || [ ! -x "$LINUX_CLI" ]; then
    [ -f "$LINUX_BUILD/build.ninja" ] ||
        cmake -S "$ROOT" -B "$LINUX_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DPX80_WERROR=ON >/dev/null || exit 1
    cmake --build "$LINUX_BUILD" -j "$(nproc)" --target m16c-bootsim px80flash-cli || exit 1
fi

W=$WINDOWS_BUILD/wine-test
rm -rf "$W"
mkdir -p "$W/bin" "$W/home" "$W/tmp"
cp "$WINDOWS_BUILD/px80flash-cli.exe" "$WINDOWS_BUILD/bin/px80flash-cli-fast.exe" \
    "$WINDOWS_BUILD/bin/px80-raise-end-session.exe" "$W/bin/"
export WINEPREFIX=$W/prefix WINEDEBUG=-all WINEARCH=win64
# No menu entries, desktop files, Mono or Gecko: nothing of Wine's outside the build folder.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export HOME=$W/home XDG_CONFIG_HOME=$W/home/.config XDG_DATA_HOME=$W/home/.local/share
export XDG_CACHE_HOME=$W/home/.cache TMPDIR=$W/tmp
unset DISPLAY WAYLAND_DISPLAY

PIDS=()
WINESERVER_PID=
cleanup() {
    # The server first, while it is there to end every Wine process of the prefix (its device
    # services too: without their server they would linger).
    if [ -n "$WINESERVER_PID" ]; then
        wineserver -k 2>/dev/null
        wineserver -w 2>/dev/null
        kill "$WINESERVER_PID" 2>/dev/null
    fi
    # The whole download's panel was started in its own subshell.
    [ ! -s "$W/whole-sim.pid" ] || PIDS+=("$(cat "$W/whole-sim.pid")")
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

failures=0
# Each case starts its clock with begin; pass and fail print the seconds since.
begin() { CASE_START=$(date +%s); }
took() { echo "($(($(date +%s) - CASE_START)) s)"; }
pass() { echo "ok   $1 $(took)"; }
fail() {
    echo "FAIL $1 $(took)" >&2
    [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/     /' >&2
    failures=$((failures + 1))
}

# Wine's own server, its chatter (a pseudo-terminal that closes makes a long dump) in a log.
wineserver -f -p >"$W/wineserver.log" 2>&1 &
WINESERVER_PID=$!
# The desktop (explorer) is left to the first program that needs it, once Wine's display
# driver without a display is set: then the program's hidden window, which hears of the
# session's end, can be made and sent that end.
WINEDLLOVERRIDES="$WINEDLLOVERRIDES;explorer.exe=d" wineboot -i >"$W/wineboot.log" 2>&1 || {
    echo "wineboot failed: $(tail -5 "$W/wineboot.log")" >&2
    exit 1
}
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >"$W/reg.log" 2>&1 ||
    echo "warning: Wine's null display driver not set: $(tail -2 "$W/reg.log")" >&2
# The desktop keeps the output of the program that started it: started here, with a log, it
# holds open no pipe that a case reads the program's output through.
wine "$W/bin/px80-raise-end-session.exe" desktop >"$W/desktop.log" 2>&1 </dev/null ||
    echo "warning: Wine's desktop did not start: $(tail -2 "$W/desktop.log")" >&2

winpath() { printf 'Z:%s' "${1//\//\\}"; }
EXE="$W/bin/px80flash-cli-fast.exe"
cli() { timeout --foreground 180 wine "$EXE" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }

# Starts a simulated panel (or several, with --count); SIM_PID is its process. Waits for the
# link the programmer opens.
start_sim() {
    local link=$1
    shift
    "$SIM" "$@" >"$W/sim-$(basename "$link").out" 2>&1 &
    SIM_PID=$!
    PIDS+=("$SIM_PID")
    for _ in $(seq 100); do
        [ -e "$link" ] && return 0
        kill -0 "$SIM_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "m16c-bootsim did not start: $(cat "$W/sim-$(basename "$link").out")" >&2
    return 1
}
stop_sim() {
    kill "$SIM_PID" 2>/dev/null
    wait "$SIM_PID" 2>/dev/null
}
# Restarts the CPU of the simulated panel behind the FIFO (started with --control): a boot
# loader left mid-dialogue, or at another speed, waits for that, as a real one.
restart_panel() {
    echo "restart 1" >"$1"
    sleep 0.5
}
# Waits up to 60 s for a file matching the pattern; prints its name.
wait_for() {
    for _ in $(seq 600); do
        for f in $1; do [ -e "$f" ] && echo "$f" && return 0; done
        sleep 0.1
    done
    return 1
}

EX=$ROOT/examples
# The program file under a name that is not ASCII: arguments and file names are UTF-8.
PROGRAM="$W/prögram-ü.hex"
cp "$EX/program.hex" "$PROGRAM"
"$LINUX_CLI" build "$EX/program.hex" "$EX/english.hex" -o "$W/expected.hex" >/dev/null ||
    fail "the Linux build of the expected image"
# One page at 0xFE000: the rest of its 16 KB block is read back, kept in a backup, and restored.
python3 - "$W/page.hex" <<'PY'
import sys
out = [":02000004000FEB"]
for off in range(0, 256, 16):
    rec = bytes([16, (0xE000 + off) >> 8, (0xE000 + off) & 0xFF, 0]) + bytes((off + i) % 256 for i in range(16))
    out.append(":" + rec.hex().upper() + "%02X" % ((256 - sum(rec) % 256) % 256))
out.append(":00000001FF")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
PY

echo "=== px80flash-cli.exe under $(wine --version 2>/dev/null)"

. "$ROOT/tests/windows/end-session.sh"
. "$ROOT/tests/windows/idle-port.sh"
# PX80_WINE_CASES="end-session idle-port": only these groups of cases, for a quick run.
if [ -n "${PX80_WINE_CASES:-}" ]; then
    for group in $PX80_WINE_CASES; do "${group//-/_}_cases"; done
    echo "windows: $failures failed"
    [ $failures -eq 0 ]
    exit
fi

# 1. A whole download through COM3, mapped by the settings file beside the program, by the
#    program itself at the real pacing; the simulator's saved flash holds the image. It runs in
#    the background while the other cases run; its result comes at the end.
whole_download() {
    begin
    local sim out code
    "$SIM" --link "$W/whole" --save "$W/saved.hex" >"$W/sim-whole.out" 2>&1 &
    sim=$!
    echo "$sim" >"$W/whole-sim.pid"
    for _ in $(seq 100); do
        [ -e "$W/whole" ] && break
        sleep 0.1
    done
    mkdir -p "$W/bin-whole"
    cp "$W/bin/px80flash-cli.exe" "$W/bin-whole/"
    printf '[Ports]\r\nCOM3=%s\r\n' "$(winpath "$W/whole")" >"$W/bin-whole/px80flash.ini"
    out=$(timeout --foreground 480 wine "$W/bin-whole/px80flash-cli.exe" flash --port COM3 --baud 57600 \
        "$(winpath "$PROGRAM")" "$(winpath "$EX/english.hex")" 2>&1 | tr -d '\r')
    code=${PIPESTATUS[0]}
    kill "$sim" 2>/dev/null
    wait "$sim" 2>/dev/null
    if [ "$code" -ne 0 ]; then
        fail "whole download (exit $code; 124 is a hang)" "$out"
    elif ! grep -qF "Verifying Flash Device...OK" <<<"$out"; then
        fail "whole download: not verified" "$out"
    elif ! python3 "$ROOT/tests/windows/hexdiff.py" "$W/expected.hex" "$W/saved.hex"; then
        fail "whole download: the saved flash is not the image"
    else
        pass "whole download via COM3 of a program file named prögram-ü.hex, checked against the saved flash"
    fi
    [ $failures -eq 0 ]
}
whole_download >"$W/whole.result" 2>&1 &
WHOLE_PID=$!
PIDS+=("$WHOLE_PID")

# The window, px80flash.exe, on an X display and a Wine prefix of its own, beside the other
# cases (its whole download waits on Wine's server more than on the processor).
WINDOW_PID=
if [ -z "${PX80_WINE_CASES:-}" ]; then
    "$ROOT/tests/windows/window.sh" >"$W/window.result" 2>&1 &
    WINDOW_PID=$!
    PIDS+=("$WINDOW_PID")
fi

# 2. verify and read to a file, on a panel that starts with the image; its CPU is restarted
#    between the two, as each leaves the boot loader at its own speed.
begin
start_sim "$W/panel" --link "$W/panel" --image "$W/expected.hex" --control "$W/control" || exit 1
OUT=$(cli verify --port "$(winpath "$W/panel")" --baud 57600 "$(winpath "$EX/program.hex")" \
    "$(winpath "$EX/english.hex")")
code=$?
[ $code -eq 0 ] && pass "verify" || fail "verify (exit $code)" "$OUT"
begin
restart_panel "$W/control"
OUT=$(cli read --port "$(winpath "$W/panel")" --baud 57600 --id A3-5C-19-77-0D-00-6B -o "$(winpath "$W/lu-é.hex")")
code=$?
if [ $code -ne 0 ]; then
    fail "read (exit $code)" "$OUT"
elif grep -q $'\r' "$W/lu-é.hex"; then
    fail "read: the HEX file has CRLF line ends"
elif ! python3 "$ROOT/tests/windows/hexdiff.py" "$W/expected.hex" "$W/lu-é.hex"; then
    fail "read: the file is not the panel's flash"
else
    pass "read to a file (LF line ends, the panel's bytes)"
fi
stop_sim

# 3. A port that does not exist.
begin
OUT=$(cli flash --port "$(winpath "$W/no-such-folder/panel")" "$(winpath "$EX/program.hex")")
code=$?
if [ $code -eq 3 ] && grep -qF "does not exist" <<<"$OUT"; then
    pass "a port that does not exist: exit 3, with its hint"
else
    fail "a port that does not exist (exit $code)" "$OUT"
fi
# doctor names it too, with the advice of this system.
OUT=$(cli doctor --port COM199)
code=$?
if [ $code -eq 1 ] && grep -qF "FAIL: COM199: no such device" <<<"$OUT" &&
    grep -qF "Device Manager" <<<"$OUT"; then
    pass "doctor on a port that does not exist: exit 1, the Device Manager named"
else
    fail "doctor on a port that does not exist (exit $code)" "$OUT"
fi

# 4. flash --range with a backup; the programmer is killed once the backup is on disk; --restore
#    then finishes the job.
begin
mkdir -p "$W/backups"
start_sim "$W/panel" --link "$W/panel" --image "$W/expected.hex" --pace --busy-scale 20 \
    --save "$W/restored.hex" --control "$W/control" || exit 1
wine "$EXE" flash --port "$(winpath "$W/panel")" --range FE000-FE0FF --id A3-5C-19-77-0D-00-6B \
    --backup-dir "$(winpath "$W/backups")" "$(winpath "$W/page.hex")" >"$W/killed.out" 2>&1 &
CLI_PID=$!
JSON=$(wait_for "$W/backups/*.json")
# Braced: bash reports a job killed by a signal on the stderr of the block that waits for it.
{
    kill -9 "$CLI_PID"
    wait "$CLI_PID"
} 2>/dev/null
if [ -z "$JSON" ]; then
    fail "range download: no backup was written" "$(cat "$W/killed.out")"
else
    # The operator restarts the panel's CPU first, as the program says. The kill may have come
    # after the erase: the blank ID too, as in the command the program offers.
    restart_panel "$W/control"
    OUT=$(cli flash --port "$(winpath "$W/panel")" --range FE000-FE0FF --id A3-5C-19-77-0D-00-6B \
        --id FF-FF-FF-FF-FF-FF-FF --restore \
        "$(winpath "$JSON")" --backup-dir "$(winpath "$W/backups")" "$(winpath "$W/page.hex")")
    code=$?
    stop_sim
    if [ $code -ne 0 ]; then
        fail "--restore after a kill (exit $code)" "$OUT"
    elif ! python3 "$ROOT/tests/windows/hexdiff.py" "$W/page.hex" "$W/restored.hex"; then
        fail "--restore after a kill: the page is not on the panel"
    elif [ -e "$JSON" ]; then
        fail "--restore after a kill: the backup is still there" "$OUT"
    else
        pass "flash --range killed after its backup, then --restore"
    fi
fi
stop_sim

# 5. Ctrl-C (SIGINT reaches a Wine program as CTRL_C_EVENT) during a range download: exit 130,
#    the backup kept.
begin
rm -rf "$W/backups" && mkdir -p "$W/backups"
start_sim "$W/panel" --link "$W/panel" --image "$W/expected.hex" --pace --busy-scale 20 || exit 1
wine "$EXE" flash --port "$(winpath "$W/panel")" --range FE000-FE0FF --id A3-5C-19-77-0D-00-6B \
    --backup-dir "$(winpath "$W/backups")" "$(winpath "$W/page.hex")" >"$W/ctrl-c.out" 2>&1 &
CLI_PID=$!
JSON=$(wait_for "$W/backups/*.json")
kill -INT "$CLI_PID" 2>/dev/null
code=124
for _ in $(seq 600); do
    if ! kill -0 "$CLI_PID" 2>/dev/null; then
        wait "$CLI_PID"
        code=$?
        break
    fi
    sleep 0.1
done
[ $code -ne 124 ] || kill -9 "$CLI_PID" 2>/dev/null
stop_sim
if [ -z "$JSON" ]; then
    fail "Ctrl-C: no backup was written" "$(tr -d '\r' <"$W/ctrl-c.out")"
elif [ $code -ne 130 ]; then
    fail "Ctrl-C (exit $code)" "$(tr -d '\r' <"$W/ctrl-c.out")"
elif [ ! -e "$JSON" ]; then
    fail "Ctrl-C: the backup is gone" "$(tr -d '\r' <"$W/ctrl-c.out")"
else
    pass "Ctrl-C: exit 130, the backup kept"
fi

# 6. A hang-up mid-download: a clean failure, no hang.
begin
start_sim "$W/panel" --link "$W/panel" --hang-up-after 3000 || exit 1
OUT=$(cli flash --port "$(winpath "$W/panel")" --baud 57600 "$(winpath "$EX/program.hex")")
code=$?
stop_sim
if [ $code -eq 1 ]; then
    pass "a hang-up mid-download: exit 1"
else
    fail "a hang-up mid-download (exit $code; 124 is a hang)" "$OUT"
fi

# 7. The gang download of two panels.
begin
start_sim "$W/gang2" --count 2 --link-prefix "$W/gang" --save "$W/gang.hex" || exit 1
OUT=$(cli flash --port "$(winpath "$W/gang1")" --port "$(winpath "$W/gang2")" --baud 57600 \
    "$(winpath "$EX/program.hex")" "$(winpath "$EX/english.hex")")
code=$?
stop_sim
if [ $code -ne 0 ]; then
    fail "gang of two (exit $code)" "$OUT"
elif ! python3 "$ROOT/tests/windows/hexdiff.py" "$W/expected.hex" "$W/gang-1.hex" ||
    ! python3 "$ROOT/tests/windows/hexdiff.py" "$W/expected.hex" "$W/gang-2.hex"; then
    fail "gang of two: a saved flash is not the image" "$OUT"
else
    pass "gang download of two panels"
fi

# 8. An idle port sleeps in the system.
idle_port_cases

# 9. The console closed, the user logged off, the PC shut down, during downloads.
end_session_cases

wait "$WHOLE_PID" || failures=$((failures + 1))
cat "$W/whole.result"
if [ -n "$WINDOW_PID" ]; then
    wait "$WINDOW_PID" || failures=$((failures + 1))
    cat "$W/window.result"
fi
echo "windows: $failures failed"
[ $failures -eq 0 ]
