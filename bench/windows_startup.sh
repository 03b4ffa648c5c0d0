#!/usr/bin/env bash
# Start-up of the cross-built tarsik.exe under Wine against a minimal Qt Widgets window built the
# same way (bench_minimal_window.exe): the wall time from `wine PROGRAM` to the end of the
# process, which ends at its first paint (TARSIK_FIRST_PAINT_EXIT), on an X server of its own, in
# a Wine prefix of its own whose server stays up, so that Wine's own start is paid once. The two
# take turns; the median of each is printed, in milliseconds.
#   bash bench/windows_startup.sh [WINDOWS_BIN] [RUNS]     (default build-win-qt/bin, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/windows-common.sh
. scripts/windows-common.sh
bin=$(realpath "${1:-build-win-qt/bin}")
runs=${2:-10}
for exe in tarsik.exe bench_minimal_window.exe; do
    [ -f "$bin/$exe" ] || { echo "no $bin/$exe: build the windows for Windows first" >&2; exit 2; }
done

work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    stop_private_display
    rm -rf "$work"
}
trap cleanup EXIT
# The server first, kept up between runs; wineboot would start one of its own, and a second
# `wineserver -p` then fails. The server starts in the prefix's folder, so that is made first.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot --init </dev/null >/dev/null 2>&1 || true
start_private_display "$work"

# Milliseconds from the start to the end of one run, which ends at the first paint.
once() {
    local start end
    start=$(date +%s%N)
    TARSIK_FIRST_PAINT_EXIT=1 wine "$bin/$1" </dev/null >/dev/null 2>&1
    end=$(date +%s%N)
    echo $(((end - start) / 1000000))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One start of each first: the first start of a program in a prefix loads what later ones reuse.
once tarsik.exe >/dev/null
once bench_minimal_window.exe >/dev/null
: >"$work/tarsik"
: >"$work/minimal"
for _ in $(seq "$runs"); do
    once tarsik.exe >>"$work/tarsik"
    once bench_minimal_window.exe >>"$work/minimal"
done
tarsik=$(median <"$work/tarsik")
minimal=$(median <"$work/minimal")
echo "start-up to the first paint under Wine, median of $runs runs:"
echo "  tarsik.exe                $tarsik ms  ($(tr '\n' ' ' <"$work/tarsik"))"
echo "  bench_minimal_window.exe  $minimal ms  ($(tr '\n' ' ' <"$work/minimal"))"
echo "  tarsik.exe / minimal      $(awk -v a="$tarsik" -v b="$minimal" 'BEGIN { printf "%.2f", a / b }')"
