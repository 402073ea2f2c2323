#!/usr/bin/env bash
# package.sh [build-dir]: builds the Debian package tavrix-remote_<version>_<arch>.deb (the
# service, the log reader, the simulated scanner library, the systemd unit and the settings)
# and prints its path on the last line. Without an argument it makes a Release build in
# build-package; given an existing build folder (for example build-clang) it packages that
# build's programs. Install it with: apt install ./build-package/tavrix-remote_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

dir=${1:-build-package}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF
else
  cmake "$dir" >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target TavrixRemoteService Tavrix tavrix_tls_shim tavrix-logread

rm -f "$dir"/tavrix-remote_*.deb
(cd "$dir" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
package=$(ls "$dir"/tavrix-remote_*.deb)
dpkg-deb --info "$package" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\):/\1:/p'
echo "$package"
