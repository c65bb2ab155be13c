# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model, which gives
# std::thread and std::mutex). Use: cmake -S . -B build-windows -G Ninja
#   -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOLVEX_MINGW_TRIPLE x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER ${TOLVEX_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER ${TOLVEX_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${TOLVEX_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_COMPILER ${CMAKE_C_COMPILER})

# Libraries and headers come from the mingw tree only, never from the Linux system's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVEX_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs run under wine on this machine. They link the compiler's runtime statically, so
# no mingw DLL has to be found next to them.
# The libraries' own builds (scripts/build-windows-deps.sh) pass TOLVEX_NO_WINE, so none of their
# configure checks starts wine.
find_program(TOLVEX_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TOLVEX_WINE AND NOT TOLVEX_NO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVEX_WINE})
endif()
