#!/usr/bin/env bash
# The Windows window, px80flash.exe, under Wine on an X display of its own (Xvfb through
# xvfb-run), against the Linux simulated panel: its menus are driven by synthetic keys
# (xdotool), and what it shows is read by px80-window-probe.exe under the same Wine (the log by
# WM_GETTEXT, the menus' states, the boxes' texts). Wine's prefix is made afresh in
# build-windows/wine-window; its wineserver is stopped at the end. Pictures of the main window
# and the File > Open dialog go to build-windows/wine-window/*.png (PX80_SCREENSHOTS=DIR: there
# too).
#
#   tests/windows/window.sh      (from tests/windows/run.sh, after its build)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
LINUX_BUILD=${LINUX_BUILD:-$ROOT/build}
WINDOWS_BUILD=${BUILD:-$ROOT/build-windows}

if [ -z "${PX80_WINDOW_DISPLAY:-}" ]; then
    command -v xvfb-run >/dev/null && command -v xdotool >/dev/null || {
        echo "window: xvfb-run and xdotool are needed (scripts/setup.sh)" >&2
        exit 1
    }
    PX80_WINDOW_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96 -nolisten tcp" "$0" "$@"
fi

cmake --build "$WINDOWS_BUILD" --target px80flash px80flash-fast px80-window-probe px80-menu-dump \
    px80-raise-end-session >/dev/null ||
    exit 1
SIM=$LINUX_BUILD/bin/m16c-bootsim
LINUX_CLI=$LINUX_BUILD/bin/px80flash-cli

W=$WINDOWS_BUILD/wine-window
rm -rf "$W"
mkdir -p "$W/bin" "$W/home" "$W/tmp"
cp "$WINDOWS_BUILD/bin/px80flash-fast.exe" "$WINDOWS_BUILD/bin/px80-window-probe.exe" \
    "$WINDOWS_BUILD/bin/px80-menu-dump.dll" "$WINDOWS_BUILD/bin/px80-raise-end-session.exe" \
    "$W/bin/"
export WINEPREFIX=$W/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
export HOME=$W/home XDG_CONFIG_HOME=$W/home/.config XDG_DATA_HOME=$W/home/.local/share
export XDG_CACHE_HOME=$W/home/.cache TMPDIR=$W/tmp
unset WAYLAND_DISPLAY

SIM_PID=
APP_PID=
cleanup() {
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    [ -z "$SIM_PID" ] || kill "$SIM_PID" 2>/dev/null
    [ -z "$APP_PID" ] || kill "$APP_PID" 2>/dev/null
    wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

failures=0
begin() { CASE_START=$(date +%s); }
took() { echo "($(($(date +%s) - CASE_START)) s)"; }
pass() { echo "ok   $1 $(took)"; }
fail() {
    echo "FAIL $1 $(took)" >&2
    [ $# -lt 2 ] || printf '%s\n' "$2" | sed 's/^/     /' >&2
    failures=$((failures + 1))
}

winpath() { printf 'Z:%s' "${1//\//\\}"; }
probe() { timeout 30 wine "$W/bin/px80-window-probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
# Keys to whichever window has the focus, a little apart: Wine takes them as a user's.
keys() {
    for key in "$@"; do
        xdotool key "$key"
        sleep 0.3
    done
}
typed() { xdotool type --delay 10 "$1"; }
# The main window's menus, by the keyboard: F10 selects File; Right moves along the bar; Down
# opens a menu.
menu_file_open() { keys F10 Down Return; }
menu_flash_first() { keys F10 Right Down Return; }

screenshot() {
    /usr/bin/python3 "$ROOT/tests/windows/screenshot.py" "$1" "$2" ||
        echo "warning: no picture of $2" >&2
}

begin
wineboot -i >"$W/wineboot.log" 2>&1 || {
    echo "wineboot failed: $(tail -5 "$W/wineboot.log")" >&2
    exit 1
}
echo "=== px80flash.exe under $(wine --version 2>/dev/null), wine prefix ready $(took)"

EX=$ROOT/examples
"$LINUX_CLI" build "$EX/program.hex" "$EX/english.hex" "$EX/german.hex" -o "$W/expected.hex" \
    >/dev/null || fail "the Linux build of the expected image"

# The simulated panel behind COM2, unpaced; the window's settings beside it map COM3 to a
# silent panel for the error case. The program is px80flash.exe with the boot loader's pauses
# cut short (px80flash-fast.exe): its settings file is px80flash-fast.ini.
"$SIM" --link "$W/panel" --save "$W/saved.hex" --busy-scale 0 >"$W/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 100); do
    [ -e "$W/panel" ] && break
    sleep 0.1
done
printf '[Ports]\r\nCOM2=%s\r\nCOM3=%s\r\n[Records]\r\nFile=records.jsonl\r\n' \
    "$(winpath "$W/panel")" "$(winpath "$W/silent")" >"$W/bin/px80flash-fast.ini"

wine "$W/bin/px80flash-fast.exe" >"$W/app.log" 2>&1 &
APP_PID=$!

# 1. The window opens idle: no image, Start greyed, Stop hidden, COM1 and 38400 checked.
begin
MENUS=
probe wait 60 && MENUS=$(probe menus)
if [ -z "$MENUS" ]; then
    fail "the window opens" "$(cat "$W/app.log")"
    exit 1
elif ! grep -qxF "Fl&ash > Start : grayed" <<<"$MENUS" || grep -qF "Stop" <<<"$MENUS" ||
    ! grep -qxF "Comms > Speed > &38400 : enabled checked" <<<"$MENUS" ||
    ! grep -qx "Comms > Port > COM&1 : enabled checked" <<<"$MENUS" ||
    ! grep -qxF "Fl&ash > Options > Verify : enabled checked" <<<"$MENUS"; then
    fail "the window opens idle" "$MENUS"
else
    pass "the window opens idle: Start greyed, Stop hidden, COM1, 38400, Program and Verify"
fi
screenshot "$W/windows-main-idle.png" main

# Help > About: the version block's texts.
begin
VERSION=$(sed -n 's/^project(px80flash VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
keys F10 Right Right Right Down Return
ABOUT=$(probe box "About..." 20)
keys Return
if grep -qxF "Version $VERSION" <<<"$ABOUT" && grep -qxF "PX80 Flash Programmer" <<<"$ABOUT" &&
    grep -q "^Software No. ." <<<"$ABOUT"; then
    pass "Help > About shows the version block: Version $VERSION"
else
    fail "Help > About" "$ABOUT"
fi

# 2. File > Open...: the program and two languages, typed into the dialog and into the system's
#    file chooser (Add); then Open.
begin
menu_file_open
if ! probe dialog "Select Files..." 20 >/dev/null; then
    fail "File > Open shows the dialog"
else
    typed "$(winpath "$EX/program.hex")"
    for language in english german; do
        keys alt+a
        probe dialog "Add Language File(s)..." 20 >/dev/null || fail "Add shows the file chooser"
        sleep 0.5
        typed "$(winpath "$EX/$language.hex")"
        keys Return
        sleep 0.5
    done
    probe dialog "Select Files..." 5 >/dev/null
    screenshot "$W/windows-open.png" "Select Files..."
    keys alt+o
    for _ in $(seq 20); do
        MENUS=$(probe menus)
        grep -qxF "Fl&ash > Start : enabled" <<<"$MENUS" && break
        sleep 0.5
    done
    LOG=$(probe log)
    if ! grep -qxF "Fl&ash > Start : enabled" <<<"$MENUS"; then
        fail "File > Open of a program and two languages: Start is not enabled" \
            "$MENUS"$'\n'"$LOG"
    elif ! grep -qF "german.hex" <<<"$LOG"; then
        fail "File > Open: the log does not name the languages read" "$LOG"
    else
        pass "File > Open of the program with two languages: the image is loaded, Start enabled"
    fi
fi

# 3. Comms > Port > COM2, then Flash > Start: the download runs to its end; the log has the
#    stage lines, the menus are idle again, the panel holds the merged image.
begin
keys F10 Right Right Down Right Down Return
MENUS=$(probe menus)
grep -q "^Comms > Port > COM&2 .* : enabled checked$" <<<"$MENUS" ||
    fail "Comms > Port > COM2 is checked" "$MENUS"
menu_flash_first
# The whole flash, unpaced, at the fast program's pacing: under Wine every byte goes through its
# server (about 40 s).
LOG=
for _ in $(seq 400); do
    LOG=$(probe log)
    grep -qF "Verifying Flash Device...OK" <<<"$LOG" && break
    sleep 0.5
done
sleep 0.5
MENUS=$(probe menus)
kill "$SIM_PID" 2>/dev/null
wait "$SIM_PID" 2>/dev/null
SIM_PID=
expected_log="Initialising Communications Interface...Complete
M16C Flash Version String - VER.1.00
Verifying Software ID...matched OK
Erasing flash program area...Erase complete
Programming Flash Device...Programming complete
Verifying Flash Device...OK"
if ! grep -qF "$expected_log" <<<"$LOG"; then
    fail "the download's log" "$LOG"
elif ! grep -qxF "Fl&ash > Start : enabled" <<<"$MENUS" || grep -qF "Stop" <<<"$MENUS" ||
    ! grep -qxF "File > Open... : enabled" <<<"$MENUS" ||
    ! grep -qxF "Comms : enabled" <<<"$MENUS"; then
    fail "the menus are idle after the download" "$MENUS"
elif ! python3 "$ROOT/tests/windows/hexdiff.py" "$W/expected.hex" "$W/saved.hex"; then
    fail "the panel's flash is not the merged image"
else
    pass "Comms > Port > COM2, Flash > Start: the six stage lines, idle menus, the panel holds the merged image"
fi
screenshot "$W/windows-main.png" main

# 4. A silent panel behind COM3: the error box with its text; the menus idle once it is closed.
begin
"$SIM" --link "$W/silent" --silent >"$W/sim-silent.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 100); do
    [ -e "$W/silent" ] && break
    sleep 0.1
done
keys F10 Right Right Down Right Down Down Return
menu_flash_first
BOX=$(probe box "M16C Flash Error" 60)
if [ "$BOX" != "Failed to synchronise comms - Restart CPU" ]; then
    fail "a silent panel: the error box" "$BOX"
else
    keys Return
    for _ in $(seq 20); do
        MENUS=$(probe menus)
        grep -qxF "Fl&ash > Start : enabled" <<<"$MENUS" && break
        sleep 0.5
    done
    LOG=$(probe log)
    if ! grep -qxF "Fl&ash > Start : enabled" <<<"$MENUS"; then
        fail "a silent panel: the menus are idle once the box is closed" "$MENUS"
    elif [ "$(tail -n 1 <<<"$LOG")" != "Initialising Communications Interface..." ]; then
        fail "a silent panel: the log keeps the unfinished line" "$LOG"
    else
        pass "a silent panel: \"M16C Flash Error\" box \"Failed to synchronise comms - Restart CPU\", the line left open"
    fi
fi
kill "$SIM_PID" 2>/dev/null
wait "$SIM_PID" 2>/dev/null
SIM_PID=

# 5. Logging off during a download (WM_QUERYENDSESSION and WM_ENDSESSION to the window, then
#    the process ended as Windows ends it): the session is aborted as if Stop had been answered
#    Yes, writes its record ("aborted") before the window lets the system go on, and the
#    settings keep the port chosen (COM2).
begin
"$SIM" --link "$W/panel" --busy-scale 0 >"$W/sim-logoff.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 100); do
    [ -e "$W/panel" ] && break
    sleep 0.1
done
keys F10 Right Right Down Right Down Return
menu_flash_first
for _ in $(seq 120); do
    probe log | grep -qF "Erasing flash program area..." && break
    sleep 0.5
done
RAISED=$(timeout 60 wine "$W/bin/px80-raise-end-session.exe" window-logoff px80flash-fast.exe \
    2>&1 | tr -d '\r')
code=$?
for _ in $(seq 100); do
    kill -0 "$APP_PID" 2>/dev/null || break
    sleep 0.1
done
RECORD=$(tail -n 1 "$W/bin/records.jsonl" 2>/dev/null)
if [ $code -ne 0 ]; then
    fail "log-off during a download: not delivered" "$RAISED"
elif kill -0 "$APP_PID" 2>/dev/null; then
    fail "log-off during a download: the window did not end" "$RAISED"
elif ! grep -qF '"result":"aborted"' <<<"$RECORD"; then
    fail "log-off during a download: no aborted record" "$RAISED"$'\n'"$RECORD"
elif ! grep -q "^Port=1" "$W/bin/px80flash-fast.ini"; then
    fail "log-off: the settings beside the program keep the port" \
        "$(cat "$W/bin/px80flash-fast.ini")"
else
    pass "log-off during a download: aborted, its record written, the settings kept ($RAISED)"
fi
APP_PID=
kill "$SIM_PID" 2>/dev/null
wait "$SIM_PID" 2>/dev/null
SIM_PID=

if [ -n "${PX80_SCREENSHOTS:-}" ]; then
    mkdir -p "$PX80_SCREENSHOTS"
    cp "$W/windows-main.png" "$W/windows-open.png" "$PX80_SCREENSHOTS/" 2>/dev/null
fi
echo "window: $failures failed"
[ $failures -eq 0 ]
