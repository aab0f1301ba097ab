# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads, so
# std::thread and std::mutex work). Used by scripts/cross-windows.sh:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The test programs run under wine, found here as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BESEDKA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BESEDKA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BESEDKA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${BESEDKA_MINGW_TRIPLE}-windres)

# Libraries and headers come from the mingw sysroot only; programs (cmake,
# ccache) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${BESEDKA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime (libstdc++, libgcc, winpthread) is linked in, so
# each .exe runs on its own, under wine and on a Windows machine alike.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(BESEDKA_WINE NAMES wine wine64 wine-stable)
if(BESEDKA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BESEDKA_WINE})
endif()
