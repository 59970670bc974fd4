#!/usr/bin/env bash
# Installs what the build, the tests and the program need, with apt; quick when all is there.
#
#   scripts/setup.sh        everything: the programs, the tests, the sanitizer, fuzz and
#                           package stages (./test)
#   scripts/setup.sh run    only what building and running the three programs needs (./run)
#   scripts/setup.sh windows  only what the Windows build and its tests under Wine need
#                           (scripts/windows.sh)
set -euo pipefail

# Building and running the window, the command line and the simulated panel; the engine reads
# and writes JSON with nlohmann-json and hashes with OpenSSL's libcrypto; gzip and rsvg-convert
# make the man pages and the icon's pictures that the build also installs; the records
# database is SQLite (libsqlite3) or a PostgreSQL server (libpq).
RUN_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    nlohmann-json3-dev libssl-dev libsqlite3-dev libpq-dev
    gzip librsvg2-bin
)

# The Windows build of the command line (mingw-w64, nlohmann-json for its JSON, zip for the
# archive) and its tests under Wine.
WINDOWS_PACKAGES=(
    cmake ninja-build
    g++-mingw-w64-x86-64-posix nlohmann-json3-dev zip
    wine wine64
)

# The tests, benchmarks, fuzzers, and the Debian package with its checks: man pages checked
# with man, the package's dependencies found by dpkg-shlibdeps, the package checked with
# lintian and desktop-file-validate, and the unpacked window closed under Xvfb through
# python3-xlib; the Windows window driven under Wine by xdotool's synthetic keys; a PostgreSQL server that the records tests start a throwaway cluster of.
TEST_PACKAGES=(
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    postgresql
    srecord binutils
    xvfb xauth xdotool
    clang libclang-rt-14-dev
    man-db dpkg-dev lintian desktop-file-utils python3 python3-xlib
    "${WINDOWS_PACKAGES[@]}"
)

case "${1:-all}" in
run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
windows) PACKAGES=("${WINDOWS_PACKAGES[@]}") ;;
all) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
*)
    echo "usage: scripts/setup.sh [run|windows|all]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}" >&2
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
