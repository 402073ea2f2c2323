#!/usr/bin/env bash
# build-i686.sh [build-dir] [extra cmake args...]
#
# Builds the 32-bit (i686) Linux twin of the service into build-i686: the service, the simulated
# scanner, the log reader and the tests, with 32-bit pointers, the i686 run-time and the
# driver's stdcall convention, as the shipped 32-bit Windows build has them. The compiler is
# Debian's cross toolchain, the libraries Debian's own i386 builds in a root outside the checkout
# (scripts/prepare-i386-root.sh, which installs what is missing). Programs run under
# `qemu-i386 -L <root>`; CTest and the tests start them that way.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-i686}
shift || true

root=$(scripts/prepare-i386-root.sh | tail -n 1)

# A root of newer package versions makes what the last configuration found stale: configure
# afresh (the compiled objects are kept).
if [ -f "$dir/CMakeCache.txt" ] &&
   ! grep -qxF "TAVRIX_I386_ROOT:PATH=$root" "$dir/CMakeCache.txt"; then
  rm -f "$dir/CMakeCache.txt"
fi

cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/linux-i686.cmake" \
  -DTAVRIX_I386_ROOT="$root" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRIX_BUILD_BENCH=OFF "$@"
cmake --build "$dir" -j "${TAVRIX_JOBS:-$(nproc)}"
