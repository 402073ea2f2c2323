# Copies the sources the include check reads into SCRATCH_DIR, sees the check pass on the copy,
# then plants one fault at a time and sees the check fail with a message that names it.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../common/CheckOutcome.cmake")

# file | how | text | what the check's message must say ("" when the check must pass)
#   APPEND: a line added to the file; CREATE: the file written anew.
set(cases
  "logging/LogWriter.cpp|APPEND|#include \"service/Server.h\"|logging/LogWriter.cpp includes \"service/Server.h\": logging/ may not include service/"
  "driver/TavrixDllWrapper.cpp|APPEND|#include \"methods/TavrixCallMap.h\"|driver/ may not include methods/"
  "simulator/Simulator.cpp|APPEND|#include \"methods/TavrixCallMap.h\"|simulator/ may not include methods/"
  "driver/abi/TavrixDriver.h|APPEND|#include \"../CarriedCalls.h\"|driver/abi/ may not include driver/"
  "jsonrpc/JsonRpc.cpp|APPEND|#include <windows.h>|jsonrpc/JsonRpc.cpp includes the OS header <windows.h>"
  "support/Base64.cpp|APPEND|#include <sys/mman.h>|support/Base64.cpp includes the OS header <sys/mman.h>"
  "unlisted/CMakeLists.txt|CREATE|add_library(tavrix_unlisted STATIC Unlisted.cpp)|the folder unlisted/ has no row in cmake/Layers.cmake"
  # Downwards and beside: allowed.
  "service/Server.cpp|APPEND|#include \"logging/LogWriter.h\"|"
  "methods/TavrixCallMap.cpp|APPEND|#include \"TavrixCallMap.h\"|"
  "tests/support/IniFileTest.cpp|APPEND|#include \"service/Server.h\"|"
)

file(REMOVE_RECURSE "${SCRATCH_DIR}")
file(MAKE_DIRECTORY "${SCRATCH_DIR}")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${TAVRIX_SOURCE_DIR}" "${TAVRIX_SOURCE_DIR}/*")
foreach(entry IN LISTS entries)
  if(entry MATCHES "^(build|\\.)" OR NOT IS_DIRECTORY "${TAVRIX_SOURCE_DIR}/${entry}")
    continue()
  endif()
  file(COPY "${TAVRIX_SOURCE_DIR}/${entry}" DESTINATION "${SCRATCH_DIR}" FILES_MATCHING
    PATTERN "*.c" PATTERN "*.cpp" PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.inl" PATTERN "*.rc"
    PATTERN "*.cmake" PATTERN "CMakeLists.txt" PATTERN "node_modules" EXCLUDE)
endforeach()

function(run_check result_var output_var)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DTAVRIX_SOURCE_DIR=${SCRATCH_DIR}
    -P "${SCRATCH_DIR}/cmake/CheckIncludes.cmake"
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake breaks long message lines; the message is compared as one line.
  string(REGEX REPLACE "[ \t]*\n[ \t]*" " " output "${output}")
  set(${result_var} "${result}" PARENT_SCOPE)
  set(${output_var} "${output}" PARENT_SCOPE)
endfunction()

set(failures "")
run_check(result output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The check fails on the unchanged copy:\n${output}")
endif()

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 how)
  list(GET fields 2 text)
  list(LENGTH fields field_count)
  set(expected "")
  if(field_count GREATER 3)
    list(GET fields 3 expected)
  endif()
  set(path "${SCRATCH_DIR}/${file}")
  set(had_file FALSE)
  if(EXISTS "${path}")
    set(had_file TRUE)
    file(READ "${path}" original)
  elseif(how STREQUAL "APPEND")
    message(FATAL_ERROR "${file} is not in the copy: the case needs a file that exists")
  endif()
  get_filename_component(parent "${path}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(how STREQUAL "APPEND")
    file(APPEND "${path}" "\n${text}\n")
  else()
    file(WRITE "${path}" "${text}\n")
  endif()

  run_check(result output)
  tavrix_expect_check_outcome(failures "${file} with '${text}'" "${result}" "${output}"
    "${expected}")

  if(had_file)
    file(WRITE "${path}" "${original}")
  else()
    file(REMOVE_RECURSE "${parent}")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH cases count)
message(STATUS "The include check passed the unchanged copy and judged ${count} planted changes right")
