# Cross build for 64-bit Windows (the twin of the 32-bit build that runs the tests under 64-bit
# Wine) with Debian's MinGW-w64 posix-threads toolchain (packages g++-mingw-w64-x86-64-posix,
# binutils-mingw-w64-x86-64).
set(TAVRIX_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
