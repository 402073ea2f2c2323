#!/usr/bin/env bash
# prepare-i386-root.sh: prepares what the 32-bit (i686) Linux twin of the service needs to be
# built and run on a 64-bit machine whose kernel cannot start 32-bit programs, and prints the
# root folder on its last line.
#
#   - Debian's cross toolchain to i686 (g++-i686-linux-gnu) and its user-mode emulator
#     (qemu-i386, package qemu-user), installed when missing;
#   - Debian's own i386 builds of the libraries (POCO, CivetWeb, OpenSSL, libtiff, libjpeg-turbo,
#     GoogleTest, with their run-time dependencies and the C and C++ run-time libraries),
#     unpacked, never installed, into one root folder in a cache outside the checkout:
#
#       ${TAVRIX_I386_CACHE:-$HOME/.cache/tavrix-i386}/root-<digest>
#
#     keyed by the packages' versions, so the root is made again only when Debian's versions
#     move. Installing them instead would replace the 64-bit development packages, which
#     depend on packages that have one architecture only (libpoco-dev pulls the MySQL one).
#
# The compiler takes headers and libraries from the root (cmake/linux-i686.cmake); programs run
# with `qemu-i386 -L <root>`. Package lists for i386 come from the system's own sources with
# the i386 architecture added (dpkg --add-architecture i386), which installs nothing.
# Prints progress on standard error; a step that fails is named in one line.
set -euo pipefail

cache="${TAVRIX_I386_CACHE:-$HOME/.cache/tavrix-i386}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
say() { echo "$*" >&2; }
fail() { say "error: i386 root: $*"; exit 1; }

# --- the toolchain and the emulator ----------------------------------------------------------
if ! grep -qx i386 <<<"$(dpkg --print-foreign-architectures)"; then
  say "Adding the i386 architecture to the package lists (nothing is installed for it)"
  $SUDO dpkg --add-architecture i386 || fail "dpkg --add-architecture i386 failed"
  $SUDO apt-get update -q >&2 || fail "apt-get update failed"
fi
"$(dirname "$0")/install-packages.sh" g++-i686-linux-gnu qemu-user dpkg-dev cmake ninja-build ||
  fail "installing the cross compiler and the emulator failed"
if ! apt-cache show libc6:i386 >/dev/null 2>&1; then
  $SUDO apt-get update -q >&2 || fail "apt-get update failed"
  apt-cache show libc6:i386 >/dev/null 2>&1 || fail "no i386 package lists (apt-get update)"
fi

# --- the packages ----------------------------------------------------------------------------
# Libraries that programs load, with everything they depend on.
runtime=(libc6 libstdc++6 libgcc-s1 libpocofoundation80 libpocoutil80 libpoconet80 libcivetweb1
  libssl3 libtiff6 libjpeg62-turbo)
# Headers, link names and CMake files, taken without their dependencies: those the build needs
# are above or below (CivetWeb's CMake files name its server program too).
development=(libpoco-dev libcivetweb-dev civetweb libssl-dev libtiff-dev libjpeg62-turbo-dev
  zlib1g-dev libpcre3-dev libexpat1-dev libgtest-dev libgmock-dev)
# Architecture-independent headers.
independent=(rapidjson-dev)

closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances "${runtime[@]/%/:i386}" | grep -E '^[a-z0-9]' | sed 's/:i386$//' |
  sort -u) || fail "apt-cache depends failed"
wanted=()
for p in $closure "${development[@]}"; do wanted+=("$p:i386"); done
wanted+=("${independent[@]}")

# Versions decide the folder: a new Debian version gives a new root.
versions=()
for p in "${wanted[@]}"; do
  v=$(apt-cache policy "$p" | sed -n 's/^  Candidate: //p')
  [ -n "$v" ] && [ "$v" != "(none)" ] || fail "no candidate version of $p"
  versions+=("$p=$v")
done
digest=$(printf '%s\n' "${versions[@]}" | sort | sha256sum | cut -c1-16)
root="$cache/root-$digest"

if [ ! -f "$root/.complete" ]; then
  say "Unpacking ${#versions[@]} Debian packages for i386 into $root"
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [ ! -f "$root/.complete" ]; then
    rm -rf "$root" "$cache/debs"
    mkdir -p "$cache/debs" "$root"
    (cd "$cache/debs" && apt-get download -q "${versions[@]}" >&2) ||
      fail "apt-get download of the i386 packages failed"
    for deb in "$cache/debs"/*.deb; do
      dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x $(basename "$deb") failed"
    done
    rm -rf "$cache/debs"
    # Absolute symbolic links would lead into the machine's own folders: make them relative.
    while IFS= read -r link; do
      target=$(readlink "$link")
      case "$target" in /*) ln -sfnr "$root$target" "$link" ;; esac
    done < <(find "$root" -type l)
    printf '%s\n' "${versions[@]}" | sort >"$root/.packages"
    touch "$root/.complete"
    # Roots of older versions are of no further use.
    find "$cache" -mindepth 1 -maxdepth 1 -name 'root-*' ! -path "$root" -exec rm -rf {} +
  fi
  flock -u 9
fi
echo "$root"
