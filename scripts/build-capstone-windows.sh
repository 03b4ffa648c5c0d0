#!/usr/bin/env bash
# Gives a static Capstone (the disassembler) for 64-bit Windows (MinGW-w64, posix threads), built
# from Debian's own capstone source at the version of the host's libcapstone-dev, and prints its
# folder as the last line; the folder holds include/capstone/ and lib/libcapstone.a.
#   scripts/build-capstone-windows.sh            # the cached build, made first when there is none
#   scripts/build-capstone-windows.sh --check    # the cached folder, or exit 3 without building
# The folder lies in the same cache as the Qt for Windows (scripts/build-qt-windows.sh), named by
# the version and a digest of the recipe. A minute or two on 2 cores.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${TARSIK_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tarsik}
check_only=0
[ "${1:-}" = --check ] && check_only=1

usable() { [ -f "$1/include/capstone/capstone.h" ] && [ -f "$1/lib/libcapstone.a" ]; }

version=$(dpkg-query -W -f='${Version}' libcapstone-dev 2>/dev/null) ||
    { echo "the host's Capstone (libcapstone-dev) is not installed" >&2; exit 2; }
upstream=${version%%-*}   # 4.0.2-5 -> 4.0.2
recipe=$(sed -n '/^# recipe begins/,/^# recipe ends/p' "$0" | sha256sum | cut -c1-12)
prefix=$cache/capstone-$upstream-mingw64-static-$recipe
if usable "$prefix" && [ -f "$prefix/.tarsik-complete" ]; then
    echo "$prefix"
    exit 0
fi
if [ "$check_only" -eq 1 ]; then
    echo "no Capstone for Windows in $prefix (build it with scripts/build-capstone-windows.sh)" >&2
    exit 3
fi

packages=(g++-mingw-w64-x86-64-posix cmake ninja-build dpkg-dev)
bash "$here/setup.sh" "${packages[@]}"

mkdir -p "$cache"
work=$(mktemp -d "$cache/capstone-build.XXXXXX")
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
(cd "$work/src" && apt-get "${opts[@]}" source --download-only "capstone=$version" </dev/null >/dev/null)
dsc=$(ls "$work/src"/capstone_*.dsc)
grep -q "^Version: $version\$" "$dsc" || { echo "fetched $dsc is not version $version" >&2; exit 1; }
# Unpacked with Debian's patches applied, as Debian builds it; the signature is apt's to check.
dpkg-source --no-check -x "$dsc" "$work/src/capstone" >/dev/null
srcdir=$work/src/capstone

rm -rf "$prefix"
# recipe begins
# Static, every architecture Capstone has (the disassembler serves x86, x64 and ARM64 images),
# no tests or tools; the build folders' paths mapped away.
prefix_map="-ffile-prefix-map=$srcdir=capstone -ffile-prefix-map=$work/build=capstone-build"
cmake -G Ninja -S "$srcdir" -B "$work/build" \
    -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$prefix_map" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCAPSTONE_BUILD_STATIC=ON -DCAPSTONE_BUILD_SHARED=OFF -DCAPSTONE_BUILD_TESTS=OFF \
    -DCAPSTONE_BUILD_CSTOOL=OFF -DCAPSTONE_BUILD_DIET=OFF >/dev/null
cmake --build "$work/build" -j "$(nproc)"
cmake --install "$work/build" >/dev/null
find "$prefix" -name '*.a' -exec x86_64-w64-mingw32-strip --strip-debug {} +
# recipe ends
usable "$prefix" || { echo "the Capstone build installed no libcapstone.a" >&2; exit 1; }
touch "$prefix/.tarsik-complete"
echo "$prefix"
