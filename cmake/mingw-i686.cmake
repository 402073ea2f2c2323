# Cross build for 32-bit Windows (the build a workstation runs) with Debian's MinGW-w64
# posix-threads toolchain (packages g++-mingw-w64-i686-posix, binutils-mingw-w64-i686).
set(TAVRIX_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# A 32-bit program may use up to 4 GB of address space on a 64-bit Windows, 3 GB on a 32-bit one
# booted so, instead of 2 GB: room for the images of the items in flight.
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
