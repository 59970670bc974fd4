#!/usr/bin/env bash
# The Windows build of the command-line programmer and the window: installs what is missing
# (mingw-w64, the JSON headers, zip), cross-builds static build-windows/px80flash-cli.exe and
# build-windows/px80flash.exe, and packs build-windows/px80flash-cli-VERSION-win64.zip with both
# programs, README-Windows.txt and the example files.
#
#   scripts/windows.sh          build and pack
#   BUILD=DIR scripts/windows.sh   another build folder
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build-windows}

"$ROOT/scripts/setup.sh" windows

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DPX80_WERROR=ON "${launcher[@]}" >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target px80flash-cli px80flash
cp "$BUILD/bin/px80flash-cli.exe" "$BUILD/px80flash-cli.exe"
cp "$BUILD/bin/px80flash.exe" "$BUILD/px80flash.exe"

# Static: nothing but the system's own DLLs may be needed; the window's are Windows' own
# controls, dialogs, drawing and version information.
for program in px80flash-cli.exe px80flash.exe; do
    if x86_64-w64-mingw32-objdump -p "$BUILD/$program" | grep -i 'DLL Name' |
        grep -viE 'kernel32|user32|advapi32|msvcrt|bcrypt|winmm|ws2_32|ntdll|shell32|ole32|comctl32|comdlg32|gdi32|version' >&2; then
        echo "windows: $program needs DLLs that Windows does not have (above)" >&2
        exit 1
    fi
done

VERSION=$(sed -n 's/^project(px80flash VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
[ -n "$VERSION" ] || {
    echo "windows: no version in CMakeLists.txt" >&2
    exit 1
}
NAME=px80flash-cli-$VERSION-win64
STAGE=$BUILD/zip/$NAME
rm -rf "$BUILD/zip" "$BUILD/$NAME.zip"
mkdir -p "$STAGE/examples"
cp "$BUILD/px80flash-cli.exe" "$BUILD/px80flash.exe" "$STAGE/"
# Text files with Windows line ends, for Notepad.
sed 's/$/\r/' "$ROOT/packaging/README-Windows.txt" >"$STAGE/README-Windows.txt"
cp "$ROOT"/examples/*.hex "$STAGE/examples/"
sed 's/$/\r/' "$ROOT/examples/README.md" >"$STAGE/examples/README.txt"
(cd "$BUILD/zip" && zip -qrX "$BUILD/$NAME.zip" "$NAME")
rm -rf "$BUILD/zip"
echo "$BUILD/px80flash-cli.exe"
echo "$BUILD/px80flash.exe"
echo "$BUILD/$NAME.zip"
