#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while (default 60 seconds) from its
# seeds, the inputs kept under tests/regressions and, for the header reader, the shared corpus.
# A crash, a sanitizer report, a hang or a broken check fails the script; the input that did it is
# left in build-fuzz/artifacts/ to be kept under tests/regressions/<target>/.
#   scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shared=${TARSIK_SHARED_DIR:-$PWD/../shared}
build=build-fuzz
targets=(inspect_image signatures lint)
# Longer inputs than the seeds: section tables and database lines past the 1000-character limit.
declare -A max_len=([inspect_image]=16384 [signatures]=8192 [lint]=8192)
# An input that takes longer, or makes the process larger, fails the run as a crash does. Under
# the sanitizers the slowest whole file of the corpus and the samples takes some 1.6 s on a busy
# machine and the largest run peaks near 250 MB: a few times that is room, not a hiding place.
timeout_s=5
rss_limit_mb=1024

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARSIK_FUZZ=ON -DTARSIK_BUILD_TESTS=OFF -DTARSIK_BUILD_GUI=OFF -DTARSIK_BUILD_BENCH=OFF \
    -DTARSIK_SHARED_DIR="$shared" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

artifacts=$build/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=()
# Every whole file of the corpus and the samples once, under the same limits: the fuzzing below
# cuts its seeds to max_len, so a file slow only at full length would pass there unseen.
whole=(tests/data/samples/* tests/regressions/inspect_image/*)
[ -d "$shared/corpus" ] && whole+=("$shared/corpus"/*)
echo "== fuzz_inspect_image on ${#whole[@]} whole files =="
if ! "$build/bin/fuzz_inspect_image" -timeout="$timeout_s" -rss_limit_mb="$rss_limit_mb" \
    -artifact_prefix="$artifacts/inspect_image-whole-" "${whole[@]}" >"$work/whole.log" 2>&1; then
    tail -n 60 "$work/whole.log"
    failed+=("inspect_image (whole files)")
fi

for target in "${targets[@]}"; do
    echo "== fuzz_$target for ${seconds}s =="
    corpus=$work/$target
    mkdir -p "$corpus"
    seeds=()
    for dir in "tests/fuzz/seeds/$target" "tests/regressions/$target"; do
        [ -d "$dir" ] && seeds+=("$dir")
    done
    [ "$target" = inspect_image ] && [ -d "$shared/corpus" ] && seeds+=("$shared/corpus")
    if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
        -timeout="$timeout_s" -rss_limit_mb="$rss_limit_mb" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "$corpus" "${seeds[@]}" >"$work/$target.log" 2>&1; then
        tail -n 60 "$work/$target.log"
        failed+=("$target")
    else
        grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/$target.log" || true
        grep -E '^#[0-9]+' "$work/$target.log" | tail -n 1
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing found a problem in: ${failed[*]} (inputs in $artifacts/)" >&2
    exit 1
fi
