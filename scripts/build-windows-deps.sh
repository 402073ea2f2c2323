#!/usr/bin/env bash
# Builds the third-party libraries of the Windows builds from Debian's own source packages and
# keeps them in a cache folder outside the checkout:
#
#   ${TAVRIX_DEPS_CACHE:-$HOME/.cache/tavrix-windows-deps}/<arch>/<package>-<version>
#
# keyed by the source package's version, so a later build (or CI on the same machine) reuses a
# library as long as Debian's version has not moved. Installs what is missing first: the
# MinGW-w64 posix-threads toolchains, Debian's 64-bit Wine (never the 32-bit loader, which cannot
# start on these machines), dpkg-dev for the source packages, and a deb-src entry for the suites
# the machine already uses.
#
#   scripts/build-windows-deps.sh [i686] [x86_64]      (both by default)
#
# For each architecture: POCO (Foundation and Util, whose XML and JSON configurations the service
# does not use), CivetWeb (with WebSockets) and libjpeg-turbo, all static, without their tests,
# samples and programs where their builds allow. For x86_64, which runs the tests, also
# GoogleTest (from Debian's googletest sources) and libtiff (the reader the image tests decode
# with; CCITT fax coding only).
# Prints progress only; <cache>/<arch>/prefixes.txt lists the prefixes of the current versions
# (scripts/build-windows.sh passes them to CMake).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
cache="${TAVRIX_DEPS_CACHE:-$HOME/.cache/tavrix-windows-deps}"
jobs="${TAVRIX_JOBS:-$(nproc)}"
archs=("$@")
((${#archs[@]})) || archs=(i686 x86_64)

export DEBIAN_FRONTEND=noninteractive

# --- packages -------------------------------------------------------------------------------
packages=(
  cmake ninja-build dpkg-dev rapidjson-dev googletest
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64
)
"$here/install-packages.sh" "${packages[@]}"
if dpkg-query -W -f='${Status}' wine32 2>/dev/null | grep -q "install ok installed"; then
  echo "warning: wine32 is installed; the 'wine' command then starts the 32-bit loader," \
    "which cannot run on a kernel without 32-bit emulation. Remove it (apt-get remove wine32)." >&2
fi

# --- deb-src entry for the suites in use ----------------------------------------------------
"$here/add-deb-src.sh" poco

# --- sources --------------------------------------------------------------------------------
mkdir -p "$cache/src"
# One run at a time per cache: a second build (another checkout, CI on the same machine) waits
# here instead of deleting the folders the first one is building in.
exec 9>"$cache/.lock"
if ! flock -n 9; then
  echo "waiting for another build of the Windows dependencies in $cache"
  flock 9
fi

# Folder names carry the version without its epoch colon ("1:2.1.5-2" -> "1_2.1.5-2").
key() { echo "${1//:/_}"; }

# Unpacks the newest version of a source package that the archive hands out (Debian's patches
# applied) once into $cache/src/<pkg>-<version>, and sets src_dir and src_ver. A version that is
# listed but cannot be fetched (a mirror that lags behind its index) is passed over.
fetch_source() {
  local pkg="$1" ver dir
  for ver in $(apt-cache showsrc --only-source "$pkg" | sed -n 's/^Version: //p' | sort -Vru); do
    dir="$cache/src/$pkg-$(key "$ver")"
    if [ ! -f "$dir/.unpacked" ]; then
      rm -rf "$dir" "$cache/src/dl-$pkg"
      mkdir -p "$cache/src/dl-$pkg"
      if ! (cd "$cache/src/dl-$pkg" && apt-get source -q --download-only "$pkg=$ver" >/dev/null 2>&1); then
        echo "note: source package $pkg $ver is listed but cannot be fetched; trying an older one" >&2
        rm -rf "$cache/src/dl-$pkg"
        continue
      fi
      dpkg-source -x "$cache/src/dl-$pkg"/*.dsc "$dir" >/dev/null
      rm -rf "$cache/src/dl-$pkg"
      touch "$dir/.unpacked"
    fi
    src_dir="$dir"
    src_ver="$ver"
    return 0
  done
  echo "error: no version of the source package $pkg can be fetched" >&2
  exit 1
}

toolchain_of() { echo "$repo/cmake/mingw-$1.cmake"; }
triple_of() { if [ "$1" = i686 ]; then echo i686-w64-mingw32; else echo x86_64-w64-mingw32; fi; }

# Sources written for Windows name system headers in mixed case ("Winsock2.h"); the MinGW-w64
# headers are all lower case and Linux file names are case-sensitive. A folder of aliases, searched
# after the system's own, answers those names.
case_aliases() {
  local arch="$1" dir="$cache/$1/case-aliases" inc="/usr/$(triple_of "$1")/include" name lower
  shift
  mkdir -p "$dir"
  grep -rhoE '#[[:space:]]*include[[:space:]]*<[A-Za-z0-9_]+\.h>' "$@" 2>/dev/null |
    sed -E 's/.*<([^>]+)>/\1/' | sort -u | while read -r name; do
    lower="${name,,}"
    if [ "$name" != "$lower" ] && [ ! -e "$inc/$name" ] && [ -e "$inc/$lower" ]; then
      ln -sf "$inc/$lower" "$dir/$name"
    fi
  done
  echo "$dir"
}

# Installed headers that name system headers in mixed case get the aliases beside them, so the
# programs that include them compile too.
link_aliases() {
  local arch="$1" prefix="$2" alias name
  [ -d "$prefix/include" ] || return 0
  for alias in "$(case_aliases "$arch" "$prefix/include")"/*; do
    name="$(basename "$alias")"
    if [ -L "$alias" ] && [ ! -e "$prefix/include/$name" ]; then
      ln -s "$(readlink "$alias")" "$prefix/include/$name"
    fi
  done
}

# Configures, builds and installs a CMake project into a prefix, once. EXTRA_CFLAGS is added to
# the C and C++ flags. The prefix's ".built" mark holds a digest of the options it was built
# with, so a changed recipe rebuilds a library whose Debian version has not moved.
cmake_dep() {
  local arch="$1" name="$2" src="$3" prefix="$4"
  shift 4
  local recipe
  recipe="$(printf '%s\n' "$@" "${EXTRA_CFLAGS:-}" | sha256sum | cut -c1-16)"
  if [ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$recipe" ]; then
    echo "[$arch] $name: cached ($prefix)"
    link_aliases "$arch" "$prefix"
    return
  fi
  echo "[$arch] $name: building into $prefix"
  local bdir="$cache/build/$arch/$(basename "$prefix")" aliases
  aliases="$(case_aliases "$arch" "$src")"
  rm -rf "$bdir" "$prefix"
  cmake -S "$src" -B "$bdir" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$(toolchain_of "$arch")" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_C_FLAGS="-idirafter $aliases ${EXTRA_CFLAGS:-}" \
    -DCMAKE_CXX_FLAGS="-idirafter $aliases ${EXTRA_CFLAGS:-}" \
    "$@" >"$bdir.log" 2>&1 || { cat "$bdir.log" >&2; exit 1; }
  cmake --build "$bdir" -j "$jobs" >>"$bdir.log" 2>&1 || { tail -50 "$bdir.log" >&2; exit 1; }
  cmake --install "$bdir" >>"$bdir.log" 2>&1 || { tail -50 "$bdir.log" >&2; exit 1; }
  rm -rf "$bdir"
  link_aliases "$arch" "$prefix"
  echo "$recipe" >"$prefix/.built"
}

fetch_source poco && poco_ver="$src_ver" poco_src="$src_dir"
fetch_source civetweb && civetweb_ver="$src_ver" civetweb_src="$src_dir"
fetch_source libjpeg-turbo && jpeg_ver="$src_ver" jpeg_src="$src_dir"
gtest_ver="$(dpkg-query -W -f='${Version}' googletest)"
tiff_ver="" tiff_src=""
if [[ " ${archs[*]} " == *" x86_64 "* ]]; then
  fetch_source tiff && tiff_ver="$src_ver" tiff_src="$src_dir"
fi

for arch in "${archs[@]}"; do
  case "$arch" in i686 | x86_64) ;; *) echo "unknown architecture: $arch" >&2; exit 2 ;; esac
  base="$cache/$arch"
  mkdir -p "$base" "$cache/build/$arch"
  prefixes=("$base/poco-$(key "$poco_ver")" "$base/civetweb-$(key "$civetweb_ver")" "$base/libjpeg-turbo-$(key "$jpeg_ver")")
  [ "$arch" = x86_64 ] && prefixes+=("$base/googletest-$(key "$gtest_ver")" "$base/tiff-$(key "$tiff_ver")")

  cmake_dep "$arch" poco "$poco_src" "$base/poco-$(key "$poco_ver")" \
    -DCMAKE_MC_COMPILER="$(command -v "$(triple_of "$arch")-windmc")" \
    -DPOCO_UNBUNDLED=OFF -DENABLE_TESTS=OFF -DENABLE_SAMPLES=OFF \
    -DENABLE_FOUNDATION=ON -DENABLE_XML=OFF -DENABLE_JSON=OFF -DENABLE_UTIL=ON \
    -DENABLE_NET=OFF -DENABLE_NETSSL=OFF -DENABLE_NETSSL_WIN=OFF -DENABLE_CRYPTO=OFF \
    -DENABLE_JWT=OFF -DENABLE_DATA=OFF -DENABLE_DATA_SQLITE=OFF -DENABLE_DATA_MYSQL=OFF \
    -DENABLE_DATA_POSTGRESQL=OFF -DENABLE_DATA_ODBC=OFF -DENABLE_MONGODB=OFF \
    -DENABLE_REDIS=OFF -DENABLE_PDF=OFF -DENABLE_ZIP=OFF -DENABLE_SEVENZIP=OFF \
    -DENABLE_APACHECONNECTOR=OFF -DENABLE_CPPPARSER=OFF -DENABLE_ENCODINGS=OFF \
    -DENABLE_ENCODINGS_COMPILER=OFF -DENABLE_PAGECOMPILER=OFF \
    -DENABLE_PAGECOMPILER_FILE2PAGE=OFF -DENABLE_POCODOC=OFF -DENABLE_ACTIVERECORD=OFF \
    -DENABLE_ACTIVERECORD_COMPILER=OFF -DENABLE_PROMETHEUS=OFF

  # POCO's Util package file asks for XML and JSON whether or not they were built; a Util
  # built without them (its targets do not name them) needs neither. Also mends a cached
  # prefix installed before this step; one built with them keeps the file as it is.
  util_cmake="$base/poco-$(key "$poco_ver")/cmake"
  for lib in XML JSON; do
    if ! grep -q "Poco::$lib" "$util_cmake/PocoUtilTargets.cmake"; then
      sed -i "/find_dependency(Poco$lib)/d" "$util_cmake/PocoUtilConfig.cmake"
    fi
  done

  # WebSockets on; TLS is loaded at run time by the OpenSSL 3 names (libssl-3*.dll).
  EXTRA_CFLAGS=-DOPENSSL_API_3_0 cmake_dep "$arch" civetweb "$civetweb_src" "$base/civetweb-$(key "$civetweb_ver")" \
    -DCIVETWEB_ENABLE_WEBSOCKETS=ON -DCIVETWEB_ENABLE_CXX=ON -DCIVETWEB_BUILD_TESTING=OFF \
    -DCIVETWEB_ENABLE_SERVER_EXECUTABLE=OFF -DCIVETWEB_ENABLE_SSL=ON \
    -DCIVETWEB_ENABLE_SSL_DYNAMIC_LOADING=ON \
    -DCIVETWEB_SSL_OPENSSL_API_1_0=OFF -DCIVETWEB_SSL_OPENSSL_API_1_1=OFF -DCIVETWEB_ENABLE_LUA=OFF -DCIVETWEB_ENABLE_DUKTAPE=OFF \
    -DCIVETWEB_ENABLE_ASAN=OFF -DCIVETWEB_INSTALL_EXECUTABLE=OFF -DCIVETWEB_ENABLE_IPV6=ON \
    -DCIVETWEB_ENABLE_ZLIB=OFF -DCIVETWEB_ENABLE_MEMORY_DEBUGGING=OFF \
    -DCIVETWEB_DISABLE_CGI=ON -DCIVETWEB_ENABLE_THIRD_PARTY_OUTPUT=OFF

  cmake_dep "$arch" libjpeg-turbo "$jpeg_src" "$base/libjpeg-turbo-$(key "$jpeg_ver")" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JAVA=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON

  if [ "$arch" = x86_64 ]; then
    cmake_dep "$arch" googletest /usr/src/googletest "$base/googletest-$(key "$gtest_ver")" \
      -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
    # The image tests' reader: baseline TIFF and CCITT Group 4, no other codec, no programs.
    cmake_dep "$arch" tiff "$tiff_src" "$base/tiff-$(key "$tiff_ver")" \
      -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dtiff-deprecated=OFF \
      -Dcxx=OFF -Dccitt=ON -Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF \
      -Dzlib=OFF -Dpixarlog=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF -Dpackbits=ON -Dlzw=ON \
      -Dthunder=OFF -Dnext=OFF -Dlogluv=OFF -Dmdi=OFF
  fi
  # The prefixes of this architecture's current versions, one a line, for the build scripts.
  printf '%s\n' "${prefixes[@]}" >"$base/prefixes.txt"
done
echo "Windows dependencies ready in $cache"
