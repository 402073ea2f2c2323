#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running and testing need (prometheus gives
# the real server and promtool that the /metrics test and the alert rules' test use; clang builds
# the plain test build (its thread-safety analysis) and, with libFuzzer's runtime, the fuzz
# targets, see scripts/fuzz.sh; lintian checks the Debian package in its test; wixl and msitools
# build and read the Windows installer package, osslsigncode signs the Windows files, see
# scripts/build-msi.sh and scripts/sign-windows.sh).
# Only missing packages are installed; run as root (or with sudo available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libpoco-dev libcivetweb-dev civetweb rapidjson-dev libssl-dev openssl
  libtiff-dev libjpeg62-turbo-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-websockets
  clang-format procps
  clang libclang-rt-14-dev
  chromium fonts-dejavu-core libtiff-tools
  adduser systemd
  lintian
  prometheus
  wixl msitools osslsigncode
)
# Node.js 20 or later with npm runs the JavaScript client's tests (the machine image brings
# them); where they are missing, Debian's packages are taken.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

"$(dirname "$0")/install-packages.sh" "${packages[@]}"
