#!/usr/bin/env bash
# Makes the Windows zip and tries it as a Windows user would: unpacked into a folder of its own,
# in a Wine prefix made for the check and holding nothing else, with no DLL beside the programs
# but what the zip carries (it carries none); tarsik-cli.exe names a sample program from the
# shipped database and gives its version, and tarsik.exe shows a file in its window (on an X server
# of the check's own).
#   bash scripts/check-package-windows.sh [BUILD_DIR]   (passed on to package-windows.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/windows-common.sh
. scripts/windows-common.sh

zip=$(bash scripts/package-windows.sh "$@" | tail -n 1)
fail() { echo "check-package-windows: $*" >&2; exit 1; }
work=$(mktemp -d)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
    [ -n "${window:-}" ] && { kill "$window" 2>/dev/null || true; }
    wineserver -k >/dev/null 2>&1 || true
    stop_private_display
    rm -rf "$work"
}
trap cleanup EXIT

version=$(sed -n 's/^project(Tarsik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=tarsik-$version-win64
[ "$(basename "$zip")" = "$name.zip" ] || fail "the zip is named $(basename "$zip")"
expected="GPL-3.txt LGPL-3.txt LICENSE.txt README.txt Signs.txt tarsik-cli.exe tarsik.exe"
listed=$(unzip -Z1 "$zip" | sed "s#^$name/##" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
[ "$listed" = "$expected" ] || fail "the zip holds: $listed"
unzip -q "$zip" -d "$work/unpacked"
dir=$work/unpacked/$name
for exe in tarsik.exe tarsik-cli.exe; do
    x86_64-w64-mingw32-objdump -h "$dir/$exe" | grep -q '\.debug_' && fail "$exe is not stripped"
    # Only the system's own DLLs: nothing of the compiler's run-time or of Qt.
    dlls=$(x86_64-w64-mingw32-objdump -p "$dir/$exe" | sed -n 's/^\s*DLL Name: //p' |
           tr 'A-Z' 'a-z' | sort -u)
    for dll in $dlls; do
        case "$dll" in
        lib*.dll | qt6*.dll) fail "$exe needs $dll, which the zip does not carry" ;;
        esac
    done
done
grep -q 'GNU LESSER GENERAL PUBLIC LICENSE' "$dir/LGPL-3.txt" || fail "no LGPL-3 text"
grep -q 'Relinking' "$dir/LICENSE.txt" || fail "LICENSE.txt does not say how to relink Qt"
grep -q 'MIT License' "$dir/LICENSE.txt" || fail "LICENSE.txt lacks Tarsik's own licence"

wineboot --init </dev/null >/dev/null 2>&1 || true
cli_version=$(cd "$dir" && wine tarsik-cli.exe --version </dev/null | tr -d '\r' | head -n 1)
[ "$cli_version" = "tarsik-cli $version" ] || fail "tarsik-cli.exe --version says: $cli_version"
sample=$(winepath -w "$PWD/tests/data/mingw-x86-gui.exe")
named=$(cd "$dir" && wine tarsik-cli.exe --json "$sample" </dev/null)
case "$named" in
*'"identification":"MinGW-w64 CRT (x86, GUI)"'*) ;;
*) fail "tarsik-cli.exe did not name the sample from the shipped database: $named" ;;
esac

start_private_display "$work"
values=$work/values.txt
TARSIK_WINDOW_VALUES=$(winepath -w "$values") wine "$dir/tarsik.exe" "$sample" </dev/null \
    >/dev/null 2>&1 &
window=$!
for _ in $(seq 900); do
    [ -s "$values" ] && break
    kill -0 "$window" 2>/dev/null || break
    sleep 0.1
done
grep -qx 'InfoText	MinGW-w64 CRT (x86, GUI)' "$values" 2>/dev/null ||
    fail "tarsik.exe from the zip did not show the sample named"
echo "$(basename "$zip"): $(du -k "$zip" | cut -f1) KB; tarsik.exe and tarsik-cli.exe ran from it"
