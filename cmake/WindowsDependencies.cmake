# Third-party libraries of the Windows builds: static POCO (Foundation, Util), CivetWeb and
# libjpeg-turbo, and for the tests GoogleTest, all from the prefixes of the dependency cache
# (scripts/build-windows-deps.sh) listed in CMAKE_PREFIX_PATH. RapidJSON is headers only: the
# host's Debian headers are used through a folder of their own, so that no other host header
# reaches the Windows compiler.
find_package(Poco REQUIRED COMPONENTS Foundation Util)
find_package(civetweb REQUIRED)
find_package(JPEG REQUIRED)
# The static CivetWeb needs the socket library; its exported target does not say so.
set_property(TARGET civetweb::civetweb APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32)

set(TAVRIX_RAPIDJSON_DIR /usr/include/rapidjson CACHE PATH "RapidJSON's header folder")
if(NOT EXISTS ${TAVRIX_RAPIDJSON_DIR}/document.h)
  message(FATAL_ERROR "RapidJSON headers not found (Debian package rapidjson-dev)")
endif()
set(rapidjson_root ${CMAKE_BINARY_DIR}/rapidjson-include)
file(MAKE_DIRECTORY ${rapidjson_root})
file(CREATE_LINK ${TAVRIX_RAPIDJSON_DIR} ${rapidjson_root}/rapidjson SYMBOLIC)
include_directories(SYSTEM ${rapidjson_root})

# OpenSSL is not built for Windows: the comparison of the log cipher with OpenSSL's Blowfish on
# random keys runs on Linux only (the published test vectors run everywhere; see
# docs/developers.md, "The Windows build under Wine").
set(TAVRIX_HAVE_OPENSSL OFF)
if(TAVRIX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  # libtiff (the 64-bit build's cache only): the reader the image tests decode with.
  find_package(TIFF REQUIRED)
endif()
if(TAVRIX_BUILD_BENCH)
  message(STATUS "Benchmarks are not built for Windows")
  set(TAVRIX_BUILD_BENCH OFF)
endif()
