#!/usr/bin/env bash
# Makes tarsik-VERSION-win64.zip, the folder a Windows user unpacks and runs: tarsik.exe and
# tarsik-cli.exe (stripped; the C and C++ run-times and Qt linked in, so no DLL goes with them),
# Signs.txt, LICENSE.txt with the third-party notices, the LGPL-3 and GPL-3 texts and a short
# README.txt. Beside it, tarsik-VERSION-win64-objects.zip: Tarsik's own object code for tarsik.exe
# and the command that links it, so that a user can relink it with another Qt, as the LGPL-3 asks
# of a static build. Prints the zip's path as the last line.
#   bash scripts/package-windows.sh [BUILD_DIR]
# BUILD_DIR is a Windows build with the windows (default build-win-qt, configured against the Qt
# for Windows at hand when it does not exist yet; see scripts/build-qt-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/windows-common.sh
. scripts/windows-common.sh

dir=${1:-build-win-qt}
if [ ! -f "$dir/CMakeCache.txt" ]; then
    qt=$(windows_qt) || { echo "package-windows.sh: no Qt for Windows at hand" >&2; exit 3; }
    mapfile -t capstone < <(windows_capstone_options)
    configure_windows_gui_build "$dir" "$qt" -DTARSIK_BUILD_TESTS=OFF "${capstone[@]}" >&2
fi
grep -q '^CMAKE_SYSTEM_NAME:.*=Windows$\|^CMAKE_TOOLCHAIN_FILE:.*qt.toolchain.cmake$' \
    "$dir/CMakeCache.txt" || { echo "package-windows.sh: $dir is not a Windows build" >&2; exit 2; }
cmake --build "$dir" -j "$(nproc)" --target tarsik tarsik-cli tarsik_database >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
qt_dir=$(sed -n 's/^Qt6_DIR:PATH=//p' "$dir/CMakeCache.txt")
qt_prefix=$(realpath "$qt_dir/../../..")
qt_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$qt_dir/Qt6ConfigVersionImpl.cmake" \
             "$qt_dir/Qt6ConfigVersion.cmake" 2>/dev/null | head -n 1)
qt_debian_version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null || echo unknown)
name=tarsik-$version-win64
out=$PWD/$dir/package-windows
rm -rf "$out"
mkdir -p "$out/$name"
stage=$out/$name

x86_64-w64-mingw32-strip -o "$stage/tarsik.exe" "$dir/bin/tarsik.exe"
x86_64-w64-mingw32-strip -o "$stage/tarsik-cli.exe" "$dir/bin/tarsik-cli.exe"
cp signatures/Signs.txt "$stage/Signs.txt"
fill() {
    sed -e "s/@VERSION@/$version/g" -e "s/@QT_VERSION@/$qt_version/g" \
        -e "s/@QT_DEBIAN_VERSION@/$qt_debian_version/g" "$@"
}
fill packaging/windows/README.txt >"$stage/README.txt"
{
    cat LICENSE
    fill packaging/windows/NOTICES.txt
    cat packaging/windows/qt-third-party.txt
} >"$stage/LICENSE.txt"
cp /usr/share/common-licenses/LGPL-3 "$stage/LGPL-3.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/GPL-3.txt"
# Windows line ends for the texts, which Notepad of any age shows right.
for text in "$stage"/*.txt; do
    [ "$(basename "$text")" = Signs.txt ] && continue
    sed -i 's/\r\?$/\r/' "$text"
done
# Fixed times and order, so that the same build packs to the same bytes.
find "$stage" -exec touch -d "@$(git log -1 --format=%ct 2>/dev/null || echo 0)" {} +
(cd "$out" && find "$name" -type f | LC_ALL=C sort | zip -X -q -9 "$name.zip" -@)

# The object code for relinking: what the link of tarsik.exe reads that is Tarsik's own, and
# that link command with the Qt folder and the build folder as parameters.
objects=$out/$name-objects
mkdir -p "$objects"
link=$(ninja -C "$dir" -t commands tarsik | tail -n 1)
# The command itself, without the no-ops around it (": && COMMAND && :").
link=${link#: && }
link=${link% && :}
inputs=()
for word in $link; do
    case "$word" in
    *.obj | *.a)
        [ -f "$dir/$word" ] && case "$word" in /*) ;; *) inputs+=("$word") ;; esac ;;
    esac
done
for input in "${inputs[@]}"; do
    mkdir -p "$objects/$(dirname "$input")"
    cp "$dir/$input" "$objects/$input"
done
{
    echo '#!/bin/sh'
    echo '# Relinks tarsik.exe from the objects beside this script with the static Qt for Windows'
    echo '# in QT (built with Tarsik'"'"'s scripts/build-qt-windows.sh recipe, possibly modified).'
    echo '#   QT=/path/to/qt sh relink.sh      (needs MinGW-w64 g++, posix threads)'
    echo 'set -e'
    echo 'cd "$(dirname "$0")"'
    echo ': "${QT:?name the Qt for Windows folder in QT}"'
    echo "mkdir -p bin"
    printf '%s\n' "$link" | sed -e "s#$qt_prefix#\"\$QT\"#g"
} >"$objects/relink.sh"
chmod +x "$objects/relink.sh"
(cd "$out" && find "$name-objects" -type f | LC_ALL=C sort | zip -X -q -9 "$name-objects.zip" -@)

echo "$out/$name-objects.zip" >&2
echo "$out/$name.zip"
