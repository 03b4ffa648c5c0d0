#!/usr/bin/env bash
# Cross-builds the Qt-free programs for 64-bit Windows with MinGW-w64 and runs their tests under
# Wine, then checks that tarsik-cli.exe reports every file of the shared corpus exactly as the
# Linux build does. The windows need Qt for Windows, which Debian does not ship, so they are left
# out. Runs unattended: no display, no standard input, a throwaway Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 googletest
          cmake ninja-build libcli11-dev nlohmann-json3-dev g++)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update </dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
        "${missing[@]}" </dev/null
fi

jobs=$(nproc)
shared=${TARSIK_SHARED_DIR:-$PWD/../shared}
build=build-win

# Wine: its own prefix, removed at the end, with no window, no dialog and no log.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX" "$work"
}
trap cleanup EXIT
wine=$(command -v wine)

echo "== the core for 32-bit Windows =="
cmake -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTARSIK_MINGW_ARCH=i686 \
    -DTARSIK_BUILD_GUI=OFF -DTARSIK_BUILD_TESTS=OFF -DTARSIK_BUILD_BENCH=OFF >/dev/null
cmake --build build-win32 -j "$jobs" --target tarsik_inspection

echo "== cross build for 64-bit Windows =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DTARSIK_BUILD_GUI=OFF -DTARSIK_BUILD_BENCH=OFF \
    -DTARSIK_GTEST_SOURCE_DIR=/usr/src/googletest \
    -DTARSIK_SHARED_DIR="$shared" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
cmake --build "$build" -j "$jobs"

echo "== tests under Wine =="
# One Wine server for the whole run: each test is a program of its own, and a server started
# afresh for each would make up most of the time.
wineserver -p
wineboot --init </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 </dev/null
