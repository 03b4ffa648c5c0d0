#!/usr/bin/env bash
# Builds Tarsik and starts its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARSIK_BUILD_TESTS=OFF \
    -DTARSIK_BUILD_BENCH=OFF
cmake --build build
exec build/bin/tarsik
