# Warnings and sanitizer flags for the project's own targets.
# Call tavrix_project_target(<target>) on every target we compile.

# The test script and CI turn warnings into errors; a user's build only reports them, so that a
# newer or older compiler with warnings of its own does not stop it.
option(TAVRIX_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)

add_library(tavrix_warnings INTERFACE)
target_compile_options(tavrix_warnings INTERFACE
  -Wall -Wextra -Wpedantic
  -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(TAVRIX_WARNINGS_AS_ERRORS)
  target_compile_options(tavrix_warnings INTERFACE -Werror)
endif()

# GCC's flow analysis reports false "may be used uninitialized" warnings inside
# libstdc++ (std::regex, std::function) once sanitizer instrumentation is added.
if(NOT TAVRIX_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tavrix_warnings INTERFACE -Wno-maybe-uninitialized)
endif()

# GCC 12 reports false "potential null pointer dereference" warnings inside libstdc++'s
# std::copy into vectors of 32-bit builds (MinGW-w64's too); the 64-bit Linux builds keep the
# warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (WIN32 OR CMAKE_SIZEOF_VOID_P EQUAL 4))
  target_compile_options(tavrix_warnings INTERFACE -Wno-null-dereference)
endif()

# Clang reports RapidJSON's member iterators (which compare with a const iterator only) at every
# comparison in C++20; the comparisons are sound.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(tavrix_warnings INTERFACE -Wno-ambiguous-reversed-operator)
endif()

# Clang checks the locks against their annotations (platform/ThreadSafety.h): a member read or
# written without the lock that guards it, a function called without the lock it requires or
# with one it excludes; the beta group adds the order of locks taken together (ACQUIRED_AFTER).
# GCC ignores the annotations.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(tavrix_warnings INTERFACE -Wthread-safety -Wthread-safety-beta)
endif()

# The run-time check of the lock order (platform/LockLevels.h, platform/LockOrder.h): each take
# of a listed lock is checked against the listed locks its thread holds, and a take out of order
# aborts with a line naming both. On by default in Debug builds; the test script turns it on in
# every build it tests but Release and the shipped 32-bit Windows build. Off, it costs nothing:
# the lock types keep no level and no thread keeps a list. It changes the lock types' layout, so
# it applies to the whole tree.
if(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(tavrix_lock_order_default ON)
else()
  set(tavrix_lock_order_default OFF)
endif()
option(TAVRIX_LOCK_ORDER_CHECKS "Check the lock order at run time (aborts on a take out of order)"
  ${tavrix_lock_order_default})
if(TAVRIX_LOCK_ORDER_CHECKS)
  add_compile_definitions(TAVRIX_LOCK_ORDER_CHECKS=1)
endif()

# The fuzzing build: every library carries libFuzzer's coverage hooks with ASan and UBSan; the
# fuzz targets themselves link libFuzzer's driver (tests/fuzz). Clang only.
option(TAVRIX_FUZZ "Build the libFuzzer targets under tests/fuzz (clang only)" OFF)
if(TAVRIX_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAVRIX_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(NOT TAVRIX_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TAVRIX_FUZZ brings its own sanitizers; leave TAVRIX_SANITIZE empty")
  endif()
  # RapidJSON's parse stack adds to a null pointer before its first allocation (a comparison
  # only, never a dereference); that one report is suppressed (tests/fuzz/ubsan.supp), so the
  # pointer-overflow check must stay recoverable. Every other report ends the run.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined -fsanitize-recover=pointer-overflow)
  add_link_options(-fsanitize=address,undefined)
endif()

if(TAVRIX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TAVRIX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAVRIX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAVRIX_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Debug information: "full" (-g, the default) or "lines" (-g1: file and line of every
# instruction, enough for sanitizer reports and crash traces, without the types and variables a
# debugger shows). The test builds that only ever report take "lines": their compiles take about
# 30% less processor time and their test programs a quarter of the space.
set(TAVRIX_DEBUG_INFO "full" CACHE STRING "Debug information: full or lines")
set_property(CACHE TAVRIX_DEBUG_INFO PROPERTY STRINGS full lines)
if(TAVRIX_DEBUG_INFO STREQUAL "lines")
  # The compiler takes the last -g it is given; these options come after the build type's.
  add_compile_options(
    "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<CONFIG:RelWithDebInfo,Debug>>:-g1>")
elseif(NOT TAVRIX_DEBUG_INFO STREQUAL "full")
  message(FATAL_ERROR "TAVRIX_DEBUG_INFO must be 'full' or 'lines'")
endif()

function(tavrix_project_target target)
  target_link_libraries(${target} PRIVATE tavrix_warnings)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
