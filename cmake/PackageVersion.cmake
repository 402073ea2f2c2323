# One version number for the package, the service and the tools: the project version.
# Targets that print it link tavrix_package_version and include "TavrixPackageVersion.h".
configure_file(${PROJECT_SOURCE_DIR}/cmake/TavrixPackageVersion.h.in
  ${PROJECT_BINARY_DIR}/generated/TavrixPackageVersion.h @ONLY)
add_library(tavrix_package_version INTERFACE)
target_include_directories(tavrix_package_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
