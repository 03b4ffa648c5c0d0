#!/usr/bin/env bash
# Cross-builds the programs for 64-bit Windows with MinGW-w64 and runs their tests under Wine,
# then checks that tarsik-cli.exe reports every file of the shared corpus exactly as the Linux
# build does. The windows need a Qt for Windows, which Debian does not ship: when one is at hand
# (built once by scripts/build-qt-windows.sh into its cache, or named by TARSIK_QT_WINDOWS), they
# are built too, their tests run under Wine, tarsik.exe is tried on an X server of the script's own
# against the Linux window, and the zip is made and tried in a clean Wine prefix; otherwise the
# script says why they are left out. The core is also built for 32-bit Windows. Runs unattended:
# no standard input, a throwaway Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/windows-common.sh
. scripts/windows-common.sh

# The Linux build's own needs first: its tarsik-cli is the reference for the Windows one.
bash scripts/setup.sh
packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 googletest
          xvfb imagemagick zip unzip)
bash scripts/setup.sh "${packages[@]}"

jobs=$(nproc)
shared=${TARSIK_SHARED_DIR:-$PWD/../shared}
build=build-win
if qt=$(windows_qt 2>/tmp/tarsik-qt-why.$$); then
    gui=ON
    # Another folder than the Qt-free build's: the toolchain differs.
    build=build-win-qt
    echo "== the windows too, against the Qt for Windows in $qt =="
else
    gui=OFF
    echo "== the windows are left out: $(tail -n 1 /tmp/tarsik-qt-why.$$) =="
    echo "   (scripts/build-qt-windows.sh builds one once, in most of an hour; or name a"
    echo "   prebuilt tree or .tar.xz in TARSIK_QT_WINDOWS)"
fi
rm -f /tmp/tarsik-qt-why.$$

# Wine: its own prefix, removed at the end, with no window, no dialog and no log.
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    stop_private_display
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
options=(-DTARSIK_BUILD_BENCH=OFF -DTARSIK_GTEST_SOURCE_DIR=/usr/src/googletest
         -DTARSIK_SHARED_DIR="$shared" -DCMAKE_CROSSCOMPILING_EMULATOR="$wine")
# The entry-code disassembly with Capstone for Windows, as the Linux build has it, so that the
# reports compare equal.
mapfile -t capstone < <(windows_capstone_options)
options+=("${capstone[@]}")
if [ "$gui" = ON ]; then
    configure_windows_gui_build "$build" "$qt" "${options[@]}" >/dev/null
else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTARSIK_BUILD_GUI=OFF "${options[@]}" \
        >/dev/null
fi
cmake --build "$build" -j "$jobs"

echo "== tests under Wine =="
# One Wine server for the whole run: each test is a program of its own, and a server started
# afresh for each would make up most of the time.
wineserver -p
wineboot --init </dev/null >/dev/null 2>&1
# The windows' tests run headless when Qt has the offscreen platform, else on an X server.
if [ "$gui" = ON ] && ! ls "$qt"/plugins/platforms/*offscreen* >/dev/null 2>&1; then
    start_private_display "$work"
fi
# A program that Wine fails to start now and then is tried once more; a real failure fails twice.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 --repeat until-pass:2 \
    </dev/null
stop_private_display

# The Linux build whose programs are the reference for the Windows ones.
build_linux_reference() {
    cmake -S . -B build-win-host -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSIK_BUILD_GUI="$gui" \
        -DTARSIK_BUILD_TESTS=OFF -DTARSIK_BUILD_BENCH=OFF >/dev/null
    cmake --build build-win-host -j "$jobs" --target "$@"
}

if [ "$gui" = ON ]; then
    echo "== tarsik.exe under Wine against the Linux window =="
    build_linux_reference tarsik
    TARSIK_SHARED_DIR=$shared bash scripts/check-windows-window.sh "$build/bin" \
        build-win-host/bin/tarsik "$build/screenshots"

    echo "== the zip for Windows, tried in a clean Wine prefix =="
    bash scripts/check-package-windows.sh "$build"
fi

echo "== tarsik-cli.exe under Wine against the Linux build, over the shared corpus =="
corpus=$shared/corpus
if [ ! -d "$corpus" ]; then
    echo "no shared corpus at $corpus: comparison skipped"
    exit 0
fi
build_linux_reference tarsik-cli
linux_cli=$PWD/build-win-host/bin/tarsik-cli
windows_cli=$PWD/$build/bin/tarsik-cli.exe

# A database made from the corpus itself: the entry-point bytes of some of its files, one of them
# with wildcards, among lines that match nothing, so that names are given and withheld.
: >"$work/empty.txt"
(cd "$corpus" && "$linux_cli" --json --db "$work/empty.txt" -- *) >"$work/plain.json" || true
{
    echo "[Never=0123456789ABCDEF0123456789ABCDEF]"
    n=0
    for bytes in $(grep -o '"first_bytes":"[0-9A-F]\{8\}"' "$work/plain.json" | cut -d'"' -f4 |
                   grep -v '^00000000$' | sort -u | head -n 12); do
        n=$((n + 1))
        if [ $n -eq 1 ]; then
            echo "[Sample $n wildcard=${bytes:0:2}::::${bytes:6:2}]"
        else
            echo "[Sample $n=$bytes]"
        fi
        echo "[Never $n=${bytes}FFFF0000FFFF]"
    done
    echo "[lower-case never matches=e8]"
} >"$work/Signs.txt"
matched=0
for db in "$work/Signs.txt" "$PWD/signatures/Signs.txt"; do
    # The same relative names for both, so that the records can be compared byte for byte;
    # Wine reads an absolute POSIX path as the host's.
    linux_status=0
    windows_status=0
    (cd "$corpus" && "$linux_cli" --json --db "$db" -- *) >"$work/linux.json" || linux_status=$?
    (cd "$corpus" && "$wine" "$windows_cli" --json --db "$db" -- * </dev/null) \
        >"$work/windows.json" || windows_status=$?
    records=$(wc -l <"$work/linux.json")
    if [ "$linux_status" -ne "$windows_status" ] ||
        ! cmp -s "$work/linux.json" "$work/windows.json"; then
        echo "exit status: Linux $linux_status, Windows $windows_status"
        diff "$work/linux.json" "$work/windows.json" | head -n 20
        echo "tarsik-cli.exe under Wine differs from the Linux build with $db" >&2
        exit 1
    fi
    named=$(grep -c '"identification":"Sample' "$work/linux.json" || true)
    matched=$((matched + named))
    echo "$records records, the same from both builds, with $(basename "$(dirname "$db")")/$(basename "$db")"
done
if [ "$matched" -eq 0 ]; then
    echo "the corpus database named no file: the comparison proves too little" >&2
    exit 1
fi
