#!/usr/bin/env bash
# Gives a static Qt 6 for 64-bit Windows (MinGW-w64, posix threads) to build the windows against,
# and prints its folder as the last line.
#   scripts/build-qt-windows.sh            # the cached build, made first when there is none
#   scripts/build-qt-windows.sh --check    # the cached folder, or exit 3 without building
# TARSIK_QT_WINDOWS names a prebuilt tree instead: a folder, or a .tar.xz of one (unpacked into
# the cache). Otherwise Qt is built from Debian's own qt6-base source, at the version of the
# host's Qt, with the recipe below; the cache folder's name carries that version and a digest of
# the recipe, so a changed recipe builds anew. About 1,250 build steps: most of an hour on 2 cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${TARSIK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tarsik}
check_only=0
[ "${1:-}" = --check ] && check_only=1

# A usable tree has the Qt6 package files for Widgets and the Windows platform plugin.
usable() { [ -f "$1/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ] && [ -d "$1/plugins/platforms" ]; }

if [ -n "${TARSIK_QT_WINDOWS:-}" ]; then
    given=$TARSIK_QT_WINDOWS
    if [ -d "$given" ]; then
        usable "$given" || { echo "TARSIK_QT_WINDOWS=$given is not a Qt for Windows tree" >&2; exit 2; }
        realpath "$given"
        exit 0
    fi
    [ -f "$given" ] || { echo "TARSIK_QT_WINDOWS=$given: no such folder or archive" >&2; exit 2; }
    top=$(tar -tJf "$given" | head -n 1 | cut -d/ -f1)
    [ -n "$top" ] && [ "$top" != . ] && [ "$top" != .. ] ||
        { echo "TARSIK_QT_WINDOWS=$given: no single top folder in the archive" >&2; exit 2; }
    if ! usable "$cache/$top"; then
        mkdir -p "$cache"
        rm -rf "${cache:?}/$top.unpacking"
        mkdir "$cache/$top.unpacking"
        tar -C "$cache/$top.unpacking" -xJf "$given"
        rm -rf "${cache:?}/$top"
        mv "$cache/$top.unpacking/$top" "$cache/$top"
        rm -rf "${cache:?}/$top.unpacking"
    fi
    usable "$cache/$top" || { echo "$given does not hold a Qt for Windows tree" >&2; exit 2; }
    echo "$cache/$top"
    exit 0
fi

version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) ||
    { echo "the host's Qt (qt6-base-dev-tools) is not installed" >&2; exit 2; }
upstream=${version%%+*}   # 6.4.2+dfsg-10 -> 6.4.2
recipe=$(sed -n '/^# recipe begins/,/^# recipe ends/p' "$0" | sha256sum | cut -c1-12)
name=qt6-$upstream-mingw64-static-$recipe
prefix=$cache/$name
if usable "$prefix" && [ -f "$prefix/.tarsik-complete" ]; then
    echo "$prefix"
    exit 0
fi
if [ "$check_only" -eq 1 ]; then
    echo "no Qt for Windows in $prefix (build it with scripts/build-qt-windows.sh)" >&2
    exit 3
fi

packages=(g++-mingw-w64-x86-64-posix qt6-base-dev-tools cmake ninja-build dpkg-dev xz-utils)
bash "$here/setup.sh" "${packages[@]}"

mkdir -p "$cache"
work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Debian's source package, through deb-src entries for the archives apt already uses, given to
# apt for this run only: the system's lists stay as they are.
mkdir -p "$work/parts" "$work/lists/partial" "$work/src"
for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types: deb$/Types: deb-src/' "$f" >"$work/parts/$(basename "$f")"
done
[ -f /etc/apt/sources.list ] && sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$work/parts/main.list"
opts=(-o Dir::Etc::SourceParts="$work/parts" -o Dir::Etc::SourceList=/dev/null
      -o Dir::State::Lists="$work/lists")
apt-get "${opts[@]}" update -qq </dev/null || true   # an archive without sources may fail alone
(cd "$work/src" && apt-get "${opts[@]}" source --download-only "qt6-base=$version" </dev/null >/dev/null)
# The source must be the host's version: the host's tools (moc, uic, rcc) build for it.
dsc=$(ls "$work/src"/qt6-base_*.dsc)
grep -q "^Version: $version\$" "$dsc" || { echo "fetched $dsc is not version $version" >&2; exit 1; }
tar -C "$work/src" -xJf "$work/src"/qt6-base_"${upstream}"+dfsg.orig.tar.xz
srcdir=$(ls -d "$work/src"/qtbase-everywhere-src-*)

# Named apart from *qt.toolchain.cmake, which Qt's configure refuses as a user toolchain.
cat >"$work/mingw64-cross.cmake" <<'TC'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC
rm -rf "$prefix"
started=$(date +%s)
# recipe begins
# Static, no OpenGL, D-Bus, SQL or printing; Qt's bundled zlib, PCRE2, HarfBuzz, FreeType and
# libpng. Debian's source has no wintab.h, so no tablet events. The build folders' paths are
# mapped away, since Qt's messages name their source files.
prefix_map="-ffile-prefix-map=$srcdir=qtbase -ffile-prefix-map=$work/build=qtbase-build"
cmake -G Ninja -S "$srcdir" -B "$work/build" \
    -DCMAKE_TOOLCHAIN_FILE="$work/mingw64-cross.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_CXX_FLAGS="$prefix_map" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DINPUT_opengl=no -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_tabletevent=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF
cmake --build "$work/build" -j "$(nproc)"
cmake --install "$work/build" >/dev/null
# What is shipped carries no debugging sections.
find "$prefix" -name '*.a' -exec x86_64-w64-mingw32-strip --strip-debug {} +
# recipe ends
# Marked whole only now: an interrupted build is built again, not used.
touch "$prefix/.tarsik-complete"
echo "Qt for Windows built in $(( ($(date +%s) - started) / 60 )) minutes" >&2
echo "$prefix"
