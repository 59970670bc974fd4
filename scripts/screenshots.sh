#!/usr/bin/env bash
# Takes pictures of the operator's windows (main window and its menus, program file dialog, about
# box, boxes) into a folder, under Xvfb when it is installed, else on Qt's offscreen platform.
#
#     scripts/screenshots.sh [OUTPUT-FOLDER]      (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
OUT=${1:-$BUILD/screenshots}
scripts/setup.sh
# A build folder that is there keeps its build type.
if [ -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S . -B "$BUILD" >/dev/null
else
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target px80flash-screenshots
mkdir -p "$OUT"
if command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x800x24 -dpi 96" env QT_QPA_PLATFORM=xcb \
        "$BUILD/bin/px80flash-screenshots" "$OUT"
else
    QT_QPA_PLATFORM=offscreen "$BUILD/bin/px80flash-screenshots" "$OUT"
fi
