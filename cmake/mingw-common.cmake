# Shared part of the MinGW-w64 toolchain files; TAVRIX_MINGW_TRIPLE names the target.
set(CMAKE_SYSTEM_NAME Windows)
if(TAVRIX_MINGW_TRIPLE MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

# The posix-threads variants provide std::thread and std::mutex.
set(CMAKE_C_COMPILER ${TAVRIX_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRIX_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRIX_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${TAVRIX_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TAVRIX_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# Libraries and headers of the target come from the toolchain's own root and from the prefixes
# given in CMAKE_PREFIX_PATH / CMAKE_FIND_ROOT_PATH (the dependency cache); programs from the host.
# The prefixes of CMAKE_PREFIX_PATH are roots too, so that searches inside them are not
# re-rooted under the toolchain's folder.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TAVRIX_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime of the compiler is linked in statically, so the executables and the DLL need no
# compiler DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
