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

# The MinGW-w64 GCC 12 reports false "potential null pointer dereference" warnings inside
# libstdc++'s std::copy into vectors of the 32-bit build; the Linux builds keep the warning.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tavrix_warnings INTERFACE -Wno-null-dereference)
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

function(tavrix_project_target target)
  target_link_libraries(${target} PRIVATE tavrix_warnings)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
