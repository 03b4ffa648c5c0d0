#!/usr/bin/env bash
# Rebuilds every sample program the signature database was read from, with each toolchain Debian 12
# has for Windows targets, into one folder (default: build/samples at the top of the repository).
# Installs the toolchains that are missing first. Every toolchain goes on its own: one that fails
# is reported at the end and the rest still build.
#
#   signatures/samples/build.sh [--update-tests] [OUTDIR]
#
# File names: <toolchain>-<target>-<kind>[-<variant>].<ext>. OUTDIR/versions.txt records the tool
# versions used. The samples committed in tests/data/samples are a selection of these, copied
# as they are: the files that tests/data/samples/EXPECTED.tsv lists. --update-tests copies them
# there afresh after the build.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
update_tests=false
if [ "${1:-}" = --update-tests ]; then
    update_tests=true
    shift
fi
out=$(mkdir -p "${1:-$root/build/samples}" && cd "${1:-$root/build/samples}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

packages=(
    gcc-mingw-w64-x86-64-posix gcc-mingw-w64-i686-posix
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    # Only the posix flavours: the win32 ones would take over the x86_64-w64-mingw32-gcc names.
    gfortran-mingw-w64-x86-64-posix gfortran-mingw-w64-i686-posix
    gnat-mingw-w64-x86-64-posix gnat-mingw-w64-i686-posix
    clang lld
    golang-go
    rustc libstd-rust-dev-windows
    nim
    mono-mcs
    nsis
    gnu-efi gcc binutils
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

failed=()
step() {  # step NAME COMMAND...: runs one build, keeps going when it fails
    local name=$1
    shift
    # Not under "if": that would switch set -e off inside the subshell.
    (set -e; "$@") >"$work/$name.log" 2>&1
    if [ $? -ne 0 ]; then
        failed+=("$name")
        echo "FAILED: $name (log follows)" >&2
        tail -n 20 "$work/$name.log" >&2
    fi
}

c_dir=$root/tests/data  # hello.c and hello_gui.c live beside the first committed samples
src=$here

# The target's name in sample names: x86-64 or x86.
arch_of() {
    if [ "$1" = i686 ]; then echo x86; else echo x86-64; fi
}

# MinGW-w64 GCC and clang/lld share the run-time's start-up objects (crt2.o, dllcrt2.o).
mingw() {
    local t arch cc
    for t in x86_64 i686; do
        arch=$(arch_of $t)
        cc=$t-w64-mingw32-gcc
        for o in O0 O2; do
            $cc -$o -o "$out/gcc-$arch-console-$o.exe" "$c_dir/hello.c"
            $cc -$o -s -o "$out/gcc-$arch-console-$o-stripped.exe" "$c_dir/hello.c"
            $cc -$o -s -mwindows -o "$out/gcc-$arch-gui-$o.exe" "$c_dir/hello_gui.c"
            $cc -$o -s -shared -o "$out/gcc-$arch-dll-$o.dll" "$src/c/hello_dll.c"
        done
        $cc -O2 -s -static -o "$out/gcc-$arch-console-static.exe" "$c_dir/hello.c"
        $cc -O2 -s -shared -static-libgcc -o "$out/gcc-$arch-dll-static.dll" "$src/c/hello_dll.c"
        $cc -O2 -s -municode -o "$out/gcc-$arch-console-unicode.exe" "$src/c/hello_wide.c"
        $t-w64-mingw32-g++ -O2 -s -o "$out/gxx-$arch-console.exe" "$src/c/hello.cpp"
        $t-w64-mingw32-g++ -O2 -s -static -o "$out/gxx-$arch-console-static.exe" "$src/c/hello.cpp"
    done
}

fortran() {
    local t arch
    for t in x86_64 i686; do
        arch=$(arch_of $t)
        # From the source's folder: gfortran writes the source's path into the program.
        (cd "$src/fortran" &&
            $t-w64-mingw32-gfortran -O2 -s -o "$out/gfortran-$arch-console.exe" hello.f90 &&
            $t-w64-mingw32-gfortran -O0 -static -o "$out/gfortran-$arch-console-static.exe" \
                hello.f90)
    done
}

ada() {
    local t arch
    for t in x86_64 i686; do
        arch=$(arch_of $t)
        mkdir -p "$work/ada-$t" "$work/ada-$t-shared"
        (cd "$work/ada-$t" && $t-w64-mingw32-gnatmake -q -O2 "$src/ada/hello.adb" \
            -o "$out/gnat-$arch-console-static.exe" -largs -s)
        (cd "$work/ada-$t-shared" && $t-w64-mingw32-gnatmake -q -O2 "$src/ada/hello.adb" \
            -o "$out/gnat-$arch-console.exe" -bargs -shared -largs -s)
    done
}

clang_lld() {
    local t arch lib
    for t in x86_64 i686; do
        arch=$(arch_of $t)
        # libgcc comes from the MinGW-w64 GCC install: Debian has no compiler-rt for Windows.
        lib=$(dirname "$($t-w64-mingw32-gcc -print-libgcc-file-name)")
        for o in O0 O2; do
            clang --target=$t-w64-mingw32 -fuse-ld=lld -L"$lib" -$o -s \
                -o "$out/clang-$arch-console-$o.exe" "$c_dir/hello.c"
            clang --target=$t-w64-mingw32 -fuse-ld=lld -L"$lib" -$o -s -mwindows \
                -o "$out/clang-$arch-gui-$o.exe" "$c_dir/hello_gui.c"
            clang --target=$t-w64-mingw32 -fuse-ld=lld -L"$lib" -$o -s -shared \
                -o "$out/clang-$arch-dll-$o.dll" "$src/c/hello_dll.c"
        done
        clang --target=$t-w64-mingw32 -fuse-ld=lld -L"$lib" -O2 -static \
            -o "$out/clang-$arch-console-static.exe" "$c_dir/hello.c"
    done
}

golang() {
    local a
    export GOCACHE=$work/gocache GO111MODULE=off GOFLAGS=
    for a in amd64 386; do
        GOOS=windows GOARCH=$a go build -ldflags="-s -w" -o "$out/go-$a-console.exe" \
            "$src/go/hello.go"
        GOOS=windows GOARCH=$a go build -o "$out/go-$a-console-unstripped.exe" "$src/go/hello.go"
        GOOS=windows GOARCH=$a go build -ldflags="-s -w -H=windowsgui" \
            -o "$out/go-$a-gui.exe" "$src/go/hello.go"
    done
    # With cgo the program is linked by MinGW-w64 GCC, and starts with the run-time's start-up.
    export CGO_ENABLED=1 GOOS=windows GOARCH=amd64 CC=x86_64-w64-mingw32-gcc
    go build -ldflags="-s -w -linkmode=external" -o "$out/go-amd64-console-external.exe" \
        "$src/go/hello.go"
    go build -buildmode=c-shared -ldflags="-s -w" -o "$out/go-amd64-dll.dll" \
        "$src/go/cshared.go"
    rm -f "$out/go-amd64-dll.h"  # cgo's header for C callers, not a sample
}

rust() {
    # Debian's rustc, not one from elsewhere on the PATH.
    local rustc=/usr/bin/rustc gnu=(--target x86_64-pc-windows-gnu -C linker=x86_64-w64-mingw32-gcc)
    $rustc "${gnu[@]}" -o "$out/rust-x86-64-console-debug.exe" "$src/rust/hello.rs"
    $rustc "${gnu[@]}" -C strip=symbols -o "$out/rust-x86-64-console-debug-stripped.exe" \
        "$src/rust/hello.rs"
    $rustc "${gnu[@]}" -C opt-level=3 -C strip=symbols -o "$out/rust-x86-64-console-release.exe" \
        "$src/rust/hello.rs"
    $rustc "${gnu[@]}" -C opt-level=z -C lto=fat -C codegen-units=1 -C panic=abort \
        -C strip=symbols -o "$out/rust-x86-64-console-small.exe" "$src/rust/hello.rs"
    $rustc "${gnu[@]}" -C opt-level=3 -C strip=symbols -C target-feature=+crt-static \
        -o "$out/rust-x86-64-console-crt-static.exe" "$src/rust/hello.rs"
    $rustc "${gnu[@]}" -C opt-level=z -C lto=fat -C panic=abort -C strip=symbols \
        --crate-type cdylib -o "$out/rust-x86-64-dll.dll" "$src/rust/lib.rs"
    rm -f "$out/librust-x86-64-dll.dll.a"  # the import library, not a sample
}

nim_mingw() {
    local cpu t arch
    for cpu in amd64 i386; do
        t=x86_64
        arch=x86-64
        [ "$cpu" = i386 ] && t=i686 && arch=x86
        local gcc=(--cc:gcc --gcc.exe:$t-w64-mingw32-gcc --gcc.linkerexe:$t-w64-mingw32-gcc)
        nim c --hints:off --os:windows --cpu:$cpu "${gcc[@]}" -d:release --passL:-s \
            --nimcache:"$work/nim-$cpu" -o:"$out/nim-$arch-console.exe" "$src/nim/hello.nim"
        nim c --hints:off --os:windows --cpu:$cpu "${gcc[@]}" --app:gui -d:danger --passL:-s \
            --nimcache:"$work/nim-$cpu-gui" -o:"$out/nim-$arch-gui.exe" "$src/nim/hello.nim"
        nim c --hints:off --os:windows --cpu:$cpu "${gcc[@]}" --app:lib --passL:-s \
            --nimcache:"$work/nim-$cpu-lib" -o:"$out/nim-$arch-dll.dll" "$src/nim/hello.nim"
    done
}

csharp() {
    local p
    for p in x86 x64 anycpu; do
        mcs -nologo -platform:$p -out:"$out/mcs-$p-console.exe" "$src/csharp/Hello.cs"
        mcs -nologo -platform:$p -optimize+ -out:"$out/mcs-$p-console-optimized.exe" \
            "$src/csharp/Hello.cs"
        mcs -nologo -platform:$p -target:winexe -out:"$out/mcs-$p-gui.exe" \
            "$src/csharp/HelloGui.cs"
        mcs -nologo -platform:$p -target:library -out:"$out/mcs-$p-library.dll" \
            "$src/csharp/Library.cs"
    done
    mcs -nologo -platform:anycpu32bitpreferred -out:"$out/mcs-anycpu32bitpreferred-console.exe" \
        "$src/csharp/Hello.cs"
}

nsis() {
    local target arch c solid
    cd "$src/nsis"
    for target in x86-unicode x86-ansi amd64-unicode; do
        arch=${target%%-*}
        for c in zlib bzip2 lzma; do
            for solid in "" solid; do
                makensis -V1 -DTARGET=$target -DCOMPRESSOR=$c ${solid:+-DSOLID} \
                    -DOUTFILE="$out/nsis-$target-$c${solid:+-solid}.exe" installer.nsi
            done
        done
    done
}

efi() {
    local common=(-I/usr/include/efi -fpic -ffreestanding -fno-stack-protector -fno-stack-check
        -fshort-wchar -Wall)
    local sections=(-j .text -j .sdata -j .data -j .dynamic -j .dynsym -j .rel -j .rela
        -j '.rel.*' -j '.rela.*' -j .reloc)
    local o kind
    for o in O0 O2; do
        gcc "${common[@]}" -I/usr/include/efi/x86_64 -mno-red-zone -maccumulate-outgoing-args \
            -DGNU_EFI_USE_MS_ABI -$o -c "$src/efi/hello.c" -o "$work/efi64-$o.o"
        ld -shared -Bsymbolic -nostdlib -znocombreloc -T /usr/lib/elf_x86_64_efi.lds \
            /usr/lib/crt0-efi-x86_64.o "$work/efi64-$o.o" -o "$work/efi64-$o.so" \
            -L/usr/lib -lefi -lgnuefi
        for kind in app bsdrv rtdrv; do
            objcopy "${sections[@]}" --target efi-$kind-x86_64 "$work/efi64-$o.so" \
                "$out/efi-x86-64-$kind-$o.efi"
        done
        gcc "${common[@]}" -m32 -I/usr/include/efi/ia32 -$o -c "$src/efi/hello.c" \
            -o "$work/efi32-$o.o"
        ld -m elf_i386 -shared -Bsymbolic -nostdlib -znocombreloc -T /usr/lib32/elf_ia32_efi.lds \
            /usr/lib32/crt0-efi-ia32.o "$work/efi32-$o.o" -o "$work/efi32-$o.so" \
            -L/usr/lib32 -lefi -lgnuefi
        objcopy "${sections[@]}" --target efi-app-ia32 "$work/efi32-$o.so" \
            "$out/efi-x86-app-$o.efi"
    done
}

step mingw mingw
step fortran fortran
step ada ada
step clang clang_lld
step go golang
step rust rust
step nim nim_mingw
step csharp csharp
step nsis nsis
step efi efi

{
    echo "built $(date -u +%Y-%m-%dT%H:%M:%SZ)"
    x86_64-w64-mingw32-gcc --version | head -n 1
    dpkg-query -W -f='mingw-w64 run-time ${Version}\n' mingw-w64-x86-64-dev
    x86_64-w64-mingw32-gfortran --version | head -n 1
    x86_64-w64-mingw32-gnatmake --version | head -n 1
    clang --version | head -n 1
    ld.lld --version
    go version
    /usr/bin/rustc --version
    nim --version | head -n 1
    mcs --version
    echo "makensis $(makensis -VERSION)"
    dpkg-query -W -f='gnu-efi ${Version}\n' gnu-efi
} >"$out/versions.txt" 2>&1

echo "Samples in $out"
if $update_tests; then
    tested=$root/tests/data/samples
    # The first column of every line but the header names a committed sample.
    for f in $(awk -F '\t' 'NR > 1 && $1 != "" { print $1 }' "$tested/EXPECTED.tsv" | sort -u); do
        cp "$out/$f" "$tested/$f" || failed+=("copy of $f")
    done
fi
if [ ${#failed[@]} -gt 0 ]; then
    echo "Toolchains that failed: ${failed[*]}" >&2
    exit 1
fi
