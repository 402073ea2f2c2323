# Cross build for 32-bit Windows (the build a workstation runs) with Debian's MinGW-w64
# posix-threads toolchain (packages g++-mingw-w64-i686-posix, binutils-mingw-w64-i686).
set(TAVRIX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
