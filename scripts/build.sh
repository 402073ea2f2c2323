#!/usr/bin/env bash
# build.sh [build-dir] [extra cmake args...]: configures and builds with both cores.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja "$@"
cmake --build "$dir" -j "$(nproc)"
