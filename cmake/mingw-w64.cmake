# Cross build for Windows with Debian's MinGW-w64 compilers, posix thread model:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# TARSIK_MINGW_ARCH picks the target: x86_64 (default) or i686.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT TARSIK_MINGW_ARCH)
    set(TARSIK_MINGW_ARCH x86_64)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${TARSIK_MINGW_ARCH})
# try_compile projects read this file again and need the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARSIK_MINGW_ARCH)

set(TARSIK_MINGW_TRIPLE ${TARSIK_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${TARSIK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARSIK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARSIK_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW tree only, never from the host's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${TARSIK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthread linked in, so that an .exe runs with no DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
