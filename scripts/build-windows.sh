#!/usr/bin/env bash
# build-windows.sh [i686|x86_64] [build-dir] [extra cmake args...]
#
# Builds the Windows binaries with the MinGW-w64 cross toolchains: by default the 32-bit (i686)
# ones that a workstation runs beside the 32-bit driver library, into build-win32/bin
# (TavrixRemoteService.exe, Tavrix.dll, the log reader); x86_64 builds the 64-bit twin into
# build-win64, which runs the tests under 64-bit Wine. Installs the toolchains and builds the
# dependencies first when they are missing (scripts/build-windows-deps.sh, cached).
# TAVRIX_BUILD_TARGETS, when set, names the targets to build instead of all (scripts/release.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:-i686}
shift || true
case "$arch" in
  i686) default_dir=build-win32 ;;
  x86_64) default_dir=build-win64 ;;
  *) echo "unknown architecture: $arch (i686 or x86_64)" >&2; exit 2 ;;
esac
dir=${1:-$default_dir}
shift || true

cache="${TAVRIX_DEPS_CACHE:-$HOME/.cache/tavrix-windows-deps}"
scripts/build-windows-deps.sh "$arch"
prefixes=$(paste -sd ';' "$cache/$arch/prefixes.txt")

# The 32-bit build is what ships; its tests would need a 32-bit Wine, so it builds none. The
# 64-bit build's tests run under 64-bit Wine (scripts/wine-run.sh), also when they are listed.
tests=ON
emulator=()
if [ "$arch" = i686 ]; then
  tests=OFF
else
  emulator=(-DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/scripts/wine-run.sh")
fi

# When the dependency prefixes moved (a new Debian version), results found in the old ones are
# stale: configure afresh (the compiled objects are kept).
if [ -f "$dir/CMakeCache.txt" ] &&
   ! grep -qxF "CMAKE_PREFIX_PATH:UNINITIALIZED=$prefixes" "$dir/CMakeCache.txt"; then
  rm -f "$dir/CMakeCache.txt"
fi

if [ "$arch" = x86_64 ]; then
  # Make the Wine prefix once, before test programs start in parallel.
  "$PWD/scripts/wine-run.sh" cmd.exe /c exit >/dev/null 2>&1 || true
fi

cmake -S . -B "$dir" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$arch.cmake" \
  -DCMAKE_PREFIX_PATH="$prefixes" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVRIX_BUILD_TESTS=$tests -DTAVRIX_BUILD_BENCH=OFF \
  "${emulator[@]}" "$@"
targets=()
for target in ${TAVRIX_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$dir" -j "${TAVRIX_JOBS:-$(nproc)}" "${targets[@]}"
