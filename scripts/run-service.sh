#!/usr/bin/env bash
# Installs what is missing, builds, and runs the service in the foreground with
# the simulated scanner (build/bin/libTavrix.so). Extra arguments go to the service.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DTAVRIX_BUILD_TESTS=OFF -DTAVRIX_BUILD_BENCH=OFF
exec build/bin/TavrixRemoteService "$@"
