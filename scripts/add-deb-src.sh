#!/usr/bin/env bash
# add-deb-src.sh PACKAGE: makes Debian's source packages reachable with `apt-get source`, for the
# suites the machine already uses, when PACKAGE's source is not listed yet: adds a deb-src entry
# beside each deb entry (/etc/apt/sources.list.d/tavrix-deb-src.*) and updates the lists.
set -euo pipefail
package=$1
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# (Read whole first: with pipefail, grep -q ending the pipe early would count as a failure.)
if grep -q "^Package: $package\$" <<<"$(apt-cache showsrc --only-source "$package" 2>/dev/null || true)"; then
  exit 0
fi
srclist=/etc/apt/sources.list.d/tavrix-deb-src.sources
echo "Adding the deb-src entry $srclist" >&2
tmp="$(mktemp)"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$tmp"
fi
if [ -f /etc/apt/sources.list ]; then
  grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' >"${tmp}.list" || true
  if [ -s "${tmp}.list" ]; then
    $SUDO install -m 0644 "${tmp}.list" /etc/apt/sources.list.d/tavrix-deb-src.list
  fi
  rm -f "${tmp}.list"
fi
if [ -s "$tmp" ]; then $SUDO install -m 0644 "$tmp" "$srclist"; fi
rm -f "$tmp"
$SUDO apt-get update -q -o DPkg::Lock::Timeout=600 >&2
