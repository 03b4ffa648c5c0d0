#!/usr/bin/env bash
# tarsik.exe tried under Wine on an X server of its own (Xvfb), as a user starts it:
# `tarsik.exe FILE` shows the same values as the Linux window for the corpus's normal 32- and
# 64-bit files (read back through the window's TARSIK_WINDOW_VALUES probe, label widths
# included), a second `tarsik.exe FILE` hands its file to the first and ends, and screenshots of
# the main window and of "File contents" are left for a look.
#   scripts/check-windows-window.sh WINDOWS_BIN LINUX_TARSIK SHOTS_DIR
# WINDOWS_BIN holds tarsik.exe and Signs.txt (and contents_viewer.exe for the second look).
# WINEPREFIX names the prefix to use; without it a throwaway one is made.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:?usage: check-windows-window.sh WINDOWS_BIN LINUX_TARSIK SHOTS_DIR}")
linux_tarsik=$(realpath "${2:?no Linux tarsik given}")
shots=$(realpath -m "${3:?no folder for the screenshots given}")
corpus=${TARSIK_SHARED_DIR:-$here/../../shared}/corpus
files=(normal.exe normal64.exe)
for f in "${files[@]}"; do
    [ -f "$corpus/$f" ] || { echo "no $corpus/$f: the window check needs the shared corpus"; exit 0; }
done
mkdir -p "$shots"

# shellcheck source=scripts/windows-common.sh
. "$here/windows-common.sh"
work=$(mktemp -d)
own_prefix=0
if [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$work/prefix
    own_prefix=1
fi
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [ "$own_prefix" -eq 1 ] && { wineserver -k >/dev/null 2>&1 || true; }
    stop_private_display
    rm -rf "$work"
}
trap cleanup EXIT
[ "$own_prefix" -eq 1 ] && { wineboot --init </dev/null >/dev/null 2>&1 || true; }

# Waits up to 180 s for the probe's file to name the file wanted; the first start of a Windows
# program in a prefix is slow.
wait_for_values() {
    local values=$1 file=$2
    for _ in $(seq 1800); do
        grep -q "^FileNameText.*[/\\\\]$file\$" "$values" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "the window never showed $file" >&2
    [ -f "$values" ] && cat "$values" >&2
    return 1
}
# The values without the file's name, whose path is the system's own.
comparable() { grep -v '^FileNameText' "$1"; }

# The Linux window's values: headless, with a runtime folder and user data of its own, so that
# no Tarsik the user runs takes the file, and no database of the user's answers.
for f in "${files[@]}"; do
    mkdir -m 700 -p "$work/linux-run" "$work/linux-data"
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/linux-run XDG_DATA_HOME=$work/linux-data \
        TARSIK_WINDOW_VALUES=$work/linux-$f.txt "$linux_tarsik" "$corpus/$f" </dev/null &
    pid=$!
    pids+=("$pid")
    wait_for_values "$work/linux-$f.txt" "$f"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
done

start_private_display "$work"
values_win=$(winepath -w "$work/windows.txt")
# The first start shows the 32-bit file; a second start hands the 64-bit one over.
TARSIK_WINDOW_VALUES=$values_win wine "$bin/tarsik.exe" "$(winepath -w "$corpus/${files[0]}")" \
    </dev/null >/dev/null 2>&1 &
first=$!
pids+=("$first")
status=0
for n in 0 1; do
    f=${files[$n]}
    if [ "$n" -eq 1 ]; then
        # Ends at once, having handed its file to the window already running.
        timeout 180 wine "$bin/tarsik.exe" "$(winepath -w "$corpus/$f")" </dev/null >/dev/null 2>&1 ||
            { echo "the second tarsik.exe did not end cleanly" >&2; status=1; }
    fi
    wait_for_values "$work/windows.txt" "$f" || { status=1; break; }
    sleep 5  # painted: under Wine the first paint waits for FreeType to load the faces
    import -window root "$shots/tarsik-$f.png"
    if ! diff <(comparable "$work/linux-$f.txt") <(comparable "$work/windows.txt") \
        >"$work/diff"; then
        echo "tarsik.exe under Wine shows other values than the Linux window for $f:" >&2
        cat "$work/diff" >&2
        status=1
    else
        echo "$f: the same $(comparable "$work/windows.txt" | wc -l) values as the Linux window"
    fi
done
if [ "$status" -eq 0 ]; then
    if kill -0 "$first" 2>/dev/null; then
        echo "a second tarsik.exe handed its file to the first"
    else
        echo "the first tarsik.exe ended" >&2
        status=1
    fi
fi
kill "$first" 2>/dev/null || true
wait "$first" 2>/dev/null || true

# A look at "File contents" beside the main window, on its Imports tab.
if [ "$status" -eq 0 ] && [ -f "$bin/contents_viewer.exe" ]; then
    wine "$bin/contents_viewer.exe" "$(winepath -w "$corpus/${files[1]}")" 1 </dev/null \
        >/dev/null 2>&1 &
    viewer=$!
    pids+=("$viewer")
    sleep 8
    import -window root "$shots/contents-${files[1]}.png"
    kill "$viewer" 2>/dev/null || true
    wait "$viewer" 2>/dev/null || true
fi
echo "screenshots in $shots"
exit "$status"
