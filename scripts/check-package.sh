#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it: unpacked, its programs found
# through the bin/ links with their database, its version, its menu entry.
# Use: bash scripts/check-package.sh [BUILD_DIR] (passed on to package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

package=$(bash scripts/package.sh "$@" | tail -n 1)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$package" "$root"

fail() { echo "check-package: $*" >&2; exit 1; }
version=$(dpkg-deb -f "$package" Version)
[ "$version" = "$(sed -n 's/^project(Tarsik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
    fail "package version $version is not the project's"
dpkg-deb -f "$package" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks Qt 6 Widgets"

cli="$root/usr/bin/tarsik-cli"
[ -L "$cli" ] && [ -L "$root/usr/bin/tarsik" ] || fail "bin/ does not link to the programs"
[ -f "$root/usr/lib/tarsik/Signs.txt" ] || fail "no Signs.txt beside the programs"
[ "$("$cli" --version)" = "tarsik-cli $version" ] || fail "--version says $("$cli" --version)"
named=$("$cli" --json tests/data/mingw-x86-gui.exe 2>&1)
case "$named" in
*'"identification":"MinGW-w64 CRT (x86, GUI)"'*) ;;
*) fail "the unpacked database did not name the sample: $named" ;;
esac

desktop-file-validate "$root/usr/share/applications/tarsik.desktop" || fail "menu entry invalid"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/tarsik.svg" ] || fail "no icon"
[ -f "$root/usr/share/man/man1/tarsik-cli.1.gz" ] || fail "no manual page"
[ -f "$root/usr/share/doc/tarsik/copyright" ] || fail "no copyright file"
echo "check-package: $(basename "$package") unpacks and works"
