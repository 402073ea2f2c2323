#!/usr/bin/env bash
# install-packages.sh PACKAGE...: installs those of the named Debian packages that are not
# installed yet (the package lists updated first, no recommended packages), and nothing when all
# are. Run as root, or with sudo available. Progress goes to standard error.
set -euo pipefail
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}" >&2
$SUDO apt-get update -q -o DPkg::Lock::Timeout=600 >&2
$SUDO apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}" >&2
