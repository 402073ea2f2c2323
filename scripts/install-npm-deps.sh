#!/usr/bin/env bash
# Installs the npm packages of the JavaScript tests exactly as tests/js/package-lock.json pins
# them (npm ci), unless the installed set already matches that lock file.
set -euo pipefail
cd "$(dirname "$0")/../tests/js"
stamp=node_modules/.tavrix-installed-lock
if [ -f "$stamp" ] && cmp -s package-lock.json "$stamp"; then
  exit 0
fi
echo "Installing the npm packages of tests/js (npm ci)"
npm ci --no-audit --no-fund
cp package-lock.json "$stamp"
