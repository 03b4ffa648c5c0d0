#!/usr/bin/env bash
# Builds everything and runs every test: twice on Linux, in a normal build and under
# AddressSanitizer and UndefinedBehaviorSanitizer, with the package check and a short run of each
# fuzz target in between; then the whole tree built with clang, and the Windows cross build with
# its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)
# Every build below, and the Windows ones, through the compiler cache: a checkout in another folder
# hits the same entries, since paths under the checkout's parent are taken relative to it.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
CCACHE_BASEDIR=$(cd .. && pwd)
export CCACHE_BASEDIR

run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
}

echo "== normal build =="
# The same optimised build the run command makes, so its warnings are caught here too.
run_suite build-test -DCMAKE_BUILD_TYPE=Release

echo "== package: built from that build, unpacked and tried =="
bash scripts/check-package.sh build-test

echo "== fuzzing: a short run of each fuzz target =="
bash scripts/fuzz.sh 60

echo "== AddressSanitizer and UndefinedBehaviorSanitizer =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTARSIK_SANITIZE=ON -DTARSIK_BUILD_BENCH=OFF

echo "== the whole tree with clang, warnings as errors =="
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-clang -j "$jobs"

bash scripts/test-windows.sh
