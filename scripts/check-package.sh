#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it: unpacked, its programs found
# through the bin/ links with their database, its version, its menu entry and "Open with", its
# licence; and as Debian's package checker, lintian, sees it (no error, no warning).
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

# A user data folder of the check's own, so that no user database of whoever runs it counts.
export XDG_DATA_HOME="$root/user-data" HOME="$root/user-home"
cli="$root/usr/bin/tarsik-cli"
[ -L "$cli" ] && [ -L "$root/usr/bin/tarsik" ] || fail "bin/ does not link to the programs"
[ -f "$root/usr/lib/tarsik/Signs.txt" ] || fail "no Signs.txt beside the programs"
[ "$("$cli" --version | head -n 1)" = "tarsik-cli $version" ] || fail "--version says $("$cli" --version)"
"$cli" --version | grep -qx "  shipped: $root/usr/lib/tarsik/Signs.txt" ||
    fail "--version does not name the shipped database"
named=$("$cli" --json tests/data/mingw-x86-gui.exe 2>&1)
case "$named" in
*'"identification":"MinGW-w64 CRT (x86, GUI)"'*) ;;
*) fail "the unpacked database did not name the sample: $named" ;;
esac
# The user's own database comes first.
mkdir -p "$XDG_DATA_HOME/tarsik"
echo '[Mine=C705]' >"$XDG_DATA_HOME/tarsik/Signs.txt"
"$cli" --json tests/data/mingw-x86-gui.exe | grep -q '"identification":"Mine"' ||
    fail "the user's own database is not read before the shipped one"
rm -r "$XDG_DATA_HOME"

entry="$root/usr/share/applications/tarsik.desktop"
desktop-file-validate "$entry" || fail "menu entry invalid"
grep -qx 'Exec=tarsik %f' "$entry" || fail "the menu entry does not pass the file on"
# "Open with" is offered for every type the entry names; each must be one the system knows.
types=$(sed -n 's/^MimeType=//p' "$entry")
[ -n "$types" ] || fail "the menu entry names no file types"
for type in ${types//;/ }; do
    grep -q "<mime-type type=\"$type\"" /usr/share/mime/packages/freedesktop.org.xml ||
        fail "file type $type unknown to the shared MIME database"
done
case ";$types" in *';application/x-ms-dos-executable;'*) ;; *) fail "no type for executables" ;; esac
[ -f "$root/usr/share/icons/hicolor/scalable/apps/tarsik.svg" ] || fail "no icon"
for page in tarsik tarsik-cli; do
    [ -f "$root/usr/share/man/man1/$page.1.gz" ] || fail "no manual page for $page"
done
zcat "$root/usr/share/man/man1/tarsik.1.gz" | grep -q 'FILE' || fail "tarsik(1) does not name FILE"

copyright="$root/usr/share/doc/tarsik/copyright"
[ -f "$copyright" ] || fail "no copyright file"
grep -q '^Copyright: 2026 The Tarsik authors$' "$copyright" || fail "copyright names no authors"
grep -q '^License: Expat$' "$copyright" || fail "copyright file does not give the MIT licence"
for notice in LGPL-3 Apache-2.0 BSD-3-clause 'Niels Lohmann'; do
    grep -q "$notice" "$copyright" || fail "copyright file lacks the notice: $notice"
done
# The licence's own words, in the copyright file as at the root of the sources.
grep -q '^MIT License$' LICENSE && grep -q 'Copyright (c) 2026 The Tarsik authors' LICENSE ||
    fail "LICENSE is not the MIT licence of the Tarsik authors"
grep -qF "$(sed -n 's/^Permission is hereby granted, //p' LICENSE | cut -c1-40)" "$copyright" ||
    fail "the copyright file's licence text is not LICENSE's"
changed=$(zcat "$root/usr/share/doc/tarsik/changelog.gz" | sed -n '1s/^tarsik (\([^)]*\)).*/\1/p')
[ "$changed" = "$version" ] || fail "the changelog's latest entry is $changed, the package $version"

# Errors and warnings only; lintian's exit status says whether it found any.
complaints=$(lintian --fail-on error,warning "$package" 2>&1) || fail "lintian: $complaints"
! grep -E '^[EW]: ' <<<"$complaints" || fail "lintian found the above"
echo "check-package: $(basename "$package") unpacks and works"
