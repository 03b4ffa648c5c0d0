# Sourced by the Windows scripts.

# The Qt for Windows at hand: the folder on standard output, or the reason there is none on
# standard error and a non-zero status. Never builds Qt (most of an hour): that is
# scripts/build-qt-windows.sh's own run.
windows_qt() {
    local here out
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    out=$(bash "$here/build-qt-windows.sh" --check) || return
    printf '%s\n' "$out" | tail -n 1
}

# The CMake options that give a 64-bit Windows build the static Capstone of
# scripts/build-capstone-windows.sh (entry-code disassembly), one a line; made first when it is
# not cached yet (a minute or two). Nothing, with the reason on standard error, when it cannot be
# had: the build then says that the disassembly is not available.
windows_capstone_options() {
    local here out dir
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    if ! out=$(bash "$here/build-capstone-windows.sh" --check 2>/dev/null); then
        echo "building Capstone for Windows (once)" >&2
        out=$(bash "$here/build-capstone-windows.sh" 2>"/tmp/tarsik-capstone.$$.log") || {
            tail -n 3 "/tmp/tarsik-capstone.$$.log" >&2
            rm -f "/tmp/tarsik-capstone.$$.log"
            echo "no Capstone for Windows: the entry-code disassembly is left out" >&2
            return 0
        }
        rm -f "/tmp/tarsik-capstone.$$.log"
    fi
    dir=$(printf '%s\n' "$out" | tail -n 1)
    # Given as the results of find_path/find_library: the toolchain confines searches to the
    # MinGW tree and Qt's.
    echo "-DTARSIK_CAPSTONE_INCLUDE=$dir/include"
    echo "-DTARSIK_CAPSTONE_LIBRARY=$dir/lib/libcapstone.a"
}

# Configures DIR as a 64-bit Windows build of everything, the windows included, against the Qt
# for Windows in QT: Qt's own toolchain file, which finds that Qt and the host's tools (moc, uic,
# rcc), loads ours for the compilers. Further arguments go to cmake.
configure_windows_gui_build() {
    local dir=$1 qt=$2 root
    shift 2
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
        -DTARSIK_BUILD_GUI=ON -DTARSIK_BUILD_BENCH=OFF "$@"
}

# An X server of the scripts' own (Xvfb) for programs run under Wine.
#   start_private_display WORKDIR    # sets DISPLAY; stop_private_display ends the server
# The server picks a free display number and says it on a descriptor, so that runs side by side
# never meet on one.

start_private_display() {
    local work=$1
    : >"$work/display"
    Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; return 1; }
    DISPLAY=:$(head -n 1 "$work/display")
    export DISPLAY
}

stop_private_display() {
    if [ -n "${xvfb_pid:-}" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=
    fi
    unset DISPLAY
}
