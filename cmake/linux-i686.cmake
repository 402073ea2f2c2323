# Cross build of the 32-bit (i686) Linux twin with Debian's cross toolchain (g++-i686-linux-gnu):
# 32-bit pointers, the i686 run-time, and the driver's stdcall convention as the 32-bit Windows
# build has them. The libraries come from the root that scripts/prepare-i386-root.sh unpacks
# (TAVRIX_I386_ROOT, given to CMake or in the environment); programs, tests among them, run
# under qemu-i386 with that root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)

if(NOT TAVRIX_I386_ROOT)
  set(TAVRIX_I386_ROOT "$ENV{TAVRIX_I386_ROOT}")
endif()
if(NOT TAVRIX_I386_ROOT OR NOT EXISTS "${TAVRIX_I386_ROOT}/.complete")
  message(FATAL_ERROR "TAVRIX_I386_ROOT names no root of i386 libraries "
    "(\"${TAVRIX_I386_ROOT}\"); scripts/prepare-i386-root.sh makes one and prints its path")
endif()
set(TAVRIX_I386_ROOT "${TAVRIX_I386_ROOT}" CACHE PATH "Root of the i386 libraries")
# Compiler checks read this file again in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRIX_I386_ROOT)

# The C and C++ libraries are the toolchain's own (in its folder /usr/i686-linux-gnu); every
# other library and header is searched in the root, programs on the host.
set(CMAKE_FIND_ROOT_PATH "${TAVRIX_I386_ROOT}" /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Headers that differ by architecture (OpenSSL's configuration, jconfig.h, tiffconf.h).
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES "${TAVRIX_I386_ROOT}/usr/include/i386-linux-gnu")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES "${TAVRIX_I386_ROOT}/usr/include/i386-linux-gnu")
# The libraries' own dependencies are found in the root when linking.
set(_tavrix_rpath_link
  "-Wl,-rpath-link,${TAVRIX_I386_ROOT}/usr/lib/i386-linux-gnu:${TAVRIX_I386_ROOT}/lib/i386-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_tavrix_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tavrix_rpath_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_tavrix_rpath_link}")

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-i386 -L "${TAVRIX_I386_ROOT}")
