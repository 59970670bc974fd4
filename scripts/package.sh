#!/usr/bin/env bash
# The package stage of ./test: takes the Release build with warnings as errors (build/, as the
# main stage leaves it, or else build-package/ with the programs alone), makes the Debian
# package with cpack, checks it with lintian, unpacks it into a temporary root and runs what
# was unpacked:
#   - px80flash-cli --version, and info on the example program with languages;
#   - a short download: flash --range over one page of a blank simulated panel (the unpacked
#     m16c-bootsim), verified;
#   - the window under Xvfb: it must come up, stay up, and end cleanly when asked to close.
# The build stays where it is; everything else lives in a temporary folder that is
# removed at the end. HOME and the XDG folders point into it, so nothing outside is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
# The main stage of ./test leaves build/ as a Release build with warnings as errors: the package
# is made from it, not built a second time. Otherwise a Release build of the programs alone in
# build-package/.
if grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' build/CMakeCache.txt 2>/dev/null &&
    grep -qx 'PX80_WERROR:BOOL=ON' build/CMakeCache.txt; then
    BUILD=build
else
    BUILD=build-package
fi
JOBS=$(nproc)

step() { echo "package: $*"; }
fail() {
    echo "package: FAILED: $*" >&2
    exit 1
}

# Release is what packagers and users build; -O3 finds warnings that -O2 does not.
step "Release build with warnings as errors in $BUILD"
if [ "$BUILD" = build ]; then
    cmake -S . -B "$BUILD" >/dev/null
else
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPX80_WERROR=ON \
        -DPX80_BUILD_TESTS=OFF -DPX80_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD" -j "$JOBS"

step "cpack -G DEB"
rm -f "$BUILD"/px80flash_*.deb
if ! (cd "$BUILD" && cpack -G DEB >cpack.log 2>&1); then
    cat "$BUILD/cpack.log" >&2
    fail "cpack"
fi
DEBS=("$BUILD"/px80flash_*.deb)
[ ${#DEBS[@]} -eq 1 ] && [ -f "${DEBS[0]}" ] || fail "cpack made no single px80flash_*.deb"
DEB=${DEBS[0]}
VERSION=$(dpkg-deb -f "$DEB" Version)
step "made $DEB ($(dpkg-deb -f "$DEB" Installed-Size) KiB installed)"
DEPENDS=$(dpkg-deb -f "$DEB" Depends)
grep -q 'libqt6widgets6' <<<"$DEPENDS" || fail "Depends does not name the Qt libraries: $DEPENDS"
grep -q 'libssl3' <<<"$DEPENDS" || fail "Depends does not name libssl3 (libcrypto): $DEPENDS"

step "lintian"
# Warnings kept on purpose are listed, each with its reason, in packaging/lintian-kept-tags.
lintian --fail-on error,warning --suppress-tags-from-file packaging/lintian-kept-tags "$DEB" ||
    fail "lintian"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/px80-package-test.XXXXXX")
SIM_PID=""
cleanup() {
    if [ -n "$SIM_PID" ] && kill -0 "$SIM_PID" 2>/dev/null; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "dpkg-deb -x into $WORK/root"
dpkg-deb -x "$DEB" "$WORK/root"
BIN=$WORK/root/usr/bin

# Exactly these files: no test, benchmark or helper program.
EXPECTED=(
    usr/bin/m16c-bootsim
    usr/bin/px80flash
    usr/bin/px80flash-cli
    usr/share/applications/px80flash.desktop
    usr/share/doc/px80flash/changelog.gz
    usr/share/doc/px80flash/copyright
    usr/share/doc/px80flash/70-px80flash.rules.example
    usr/share/icons/hicolor/scalable/apps/px80flash.svg
    usr/share/man/man1/m16c-bootsim.1.gz
    usr/share/man/man1/px80flash-cli.1.gz
    usr/share/man/man1/px80flash.1.gz
)
for size in 16 24 32 48 64 128 256; do
    EXPECTED+=("usr/share/icons/hicolor/${size}x${size}/apps/px80flash.png")
done
diff <(printf '%s\n' "${EXPECTED[@]}" | sort) <(cd "$WORK/root" && find . -type f | sed 's|^\./||' | sort) ||
    fail "the package holds other files than expected (< expected, > in the package)"

CHANGELOG_VERSION=$(zcat "$WORK/root/usr/share/doc/px80flash/changelog.gz" | sed -n '1s/^px80flash (\([^)]*\)).*/\1/p')
[ "$CHANGELOG_VERSION" = "$VERSION" ] ||
    fail "packaging/changelog's newest entry is $CHANGELOG_VERSION, the package is $VERSION"

if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$WORK/root/usr/share/applications/px80flash.desktop" ||
        fail "desktop-file-validate"
fi

# The unpacked programs run with everything of theirs inside the temporary folder.
mkdir -p "$WORK/home" "$WORK/config" "$WORK/cache" "$WORK/data" "$WORK/state" "$WORK/runtime"
chmod 700 "$WORK/runtime"
export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache
export XDG_DATA_HOME=$WORK/data XDG_STATE_HOME=$WORK/state XDG_RUNTIME_DIR=$WORK/runtime
unset WAYLAND_DISPLAY
cd "$WORK"

step "the command line and the simulated panel load no Qt library"
for program in px80flash-cli m16c-bootsim; do
    if readelf -d "$BIN/$program" | grep NEEDED | grep -q 'libQt'; then
        fail "$program needs a Qt library: $(readelf -d "$BIN/$program" | grep NEEDED)"
    fi
done

step "px80flash-cli --version"
OUT=$("$BIN/px80flash-cli" --version) || fail "px80flash-cli --version exited $?"
grep -qF "$VERSION" <<<"$OUT" || fail "px80flash-cli --version does not say $VERSION: $OUT"

step "px80flash-cli info on the examples"
EX=$ROOT/examples
OUT=$("$BIN/px80flash-cli" info "$EX/program.hex" "$EX/english.hex" "$EX/german.hex") ||
    fail "px80flash-cli info exited $?"
for line in "Software ID: A3-5C-19-77-0D-00-6B" "Language 1: " "Checksum: "; do
    grep -qF "$line" <<<"$OUT" || fail "px80flash-cli info printed no '$line':"$'\n'"$OUT"
done

step "a download against the unpacked simulated panel"
"$BIN/m16c-bootsim" --link "$WORK/panel" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 100); do
    [ -e "$WORK/panel" ] && break
    kill -0 "$SIM_PID" 2>/dev/null || break
    sleep 0.1
done
[ -e "$WORK/panel" ] || fail "m16c-bootsim did not start: $(cat "$WORK/sim.out")"
# One page at 0xFE000 of a blank panel; the rest of its block is read back and kept.
{
    echo ":02000004000FEB" # upper address bits: 0xF0000
    for offset in $(seq 0 16 240); do
        record=$(printf '10%04X00' $((0xE000 + offset)))
        for i in $(seq 0 15); do record+=$(printf '%02X' $((offset + i))); done
        sum=0
        for ((i = 0; i < ${#record}; i += 2)); do sum=$((sum + 16#${record:i:2})); done
        printf ':%s%02X\n' "$record" $(((256 - sum % 256) % 256))
    done
    echo ":00000001FF"
} >"$WORK/page.hex"
OUT=$("$BIN/px80flash-cli" flash --port "$WORK/panel" --range FE000-FE0FF "$WORK/page.hex" 2>&1) ||
    fail "px80flash-cli flash exited $?:"$'\n'"$OUT"
grep -qF "Verifying Flash Device...OK" <<<"$OUT" || fail "the download was not verified:"$'\n'"$OUT"
kill "$SIM_PID"
wait "$SIM_PID" 2>/dev/null || true
SIM_PID=""

step "the window under Xvfb"
command -v xvfb-run >/dev/null || fail "xvfb-run not found (package xvfb)"
# The window comes up, stays up for a moment, and is asked to close as a window manager's close
# button does; it must then end by itself with status 0.
cat >"$WORK/window.sh" <<'EOF'
"$1" >"$3/window.out" 2>&1 &
pid=$!
if ! /usr/bin/python3 "$2" "PX80 Flash Programmer" --wait 30 --stay 3; then
    kill "$pid" 2>/dev/null
    wait "$pid"
    exit 1
fi
for _ in $(seq 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
    echo "the window did not end after the close request" >&2
    kill "$pid"
    wait "$pid"
    exit 1
fi
wait "$pid"
EOF
xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash "$WORK/window.sh" "$BIN/px80flash" "$ROOT/scripts/close_window.py" "$WORK" ||
    fail "the window (exit $?):"$'\n'"$(cat "$WORK/window.out" 2>/dev/null)"
[ ! -e "$BIN/px80flash.ini" ] || fail "the window wrote its settings beside the installed program"
[ -f "$XDG_CONFIG_HOME/px80flash/px80flash.ini" ] ||
    fail "the window wrote no settings to \$XDG_CONFIG_HOME/px80flash/px80flash.ini"

step "passed"
