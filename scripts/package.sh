#!/usr/bin/env bash
# Builds Tarsik's Debian package with CPack and prints the package's path as the last line.
# Use: bash scripts/package.sh [BUILD_DIR]. A build folder that exists is reused as it is
# configured (the test command packages its own optimised build this way); a new one is made
# with the run command's settings.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2

dir=${1:-build-package}
if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSIK_BUILD_TESTS=OFF \
        -DTARSIK_BUILD_BENCH=OFF >&2
fi
cmake --build "$dir" -j "$(nproc)" >&2

out="$PWD/$dir/package"
rm -rf "$out"
(cd "$dir" && cpack -G DEB -B "$out" >&2)
packages=("$out"/*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || { echo "package.sh: no package made" >&2; exit 1; }
echo "${packages[0]}"
