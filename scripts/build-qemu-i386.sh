#!/usr/bin/env bash
# Builds qemu-i386 (QEMU's 32-bit x86 Linux user-mode emulator, nothing else) from Debian's qemu
# source package with our patches (tools/qemu/*.patch, in name order) applied, and keeps it in a
# cache outside the checkout:
#
#   ${TAVRIX_QEMU_CACHE:-$HOME/.cache/tavrix-qemu}/qemu-<debian version>-<patch digest>/bin/qemu-i386
#
# so it is rebuilt only when Debian's version or a patch changes (the digest covers them all).
# Installs the few build dependencies of that target (and a deb-src entry for the suites in
# use) when missing.
# Progress goes to standard error; standard output gets only the path of the binary. When a step
# fails, one line names it.
#
#   scripts/build-qemu-i386.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
repo="$(cd "$here/.." && pwd)"
patches=("$repo"/tools/qemu/*.patch)
cache="${TAVRIX_QEMU_CACHE:-$HOME/.cache/tavrix-qemu}"
jobs="${TAVRIX_JOBS:-2}"

step="start"
trap 'echo "build-qemu-i386: failed at step: $step (log: ${log:-none})" >&2' ERR
say() { echo "build-qemu-i386: $*" >&2; }

export DEBIAN_FRONTEND=noninteractive

# --- build dependencies of the i386-linux-user target --------------------------------------
step="installing the build dependencies"
packages=(dpkg-dev gcc make ninja-build meson pkg-config python3 libglib2.0-dev zlib1g-dev)
"$here/install-packages.sh" "${packages[@]}"

# --- deb-src entry for the suites in use ---------------------------------------------------
step="adding a deb-src entry"
"$here/add-deb-src.sh" qemu

# --- which build ----------------------------------------------------------------------------
step="reading the patches"
[ -f "${patches[0]}" ]
digest="$(for p in "${patches[@]}"; do basename "$p"; cat "$p"; done | sha256sum | cut -c1-12)"
mkdir -p "$cache"
exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "waiting for another build in $cache"
  flock 9
fi

step="finding the qemu source package"
versions="$(apt-cache showsrc --only-source qemu | sed -n 's/^Version: //p' | sort -Vru)"
[ -n "$versions" ]

# The newest version whose build is cached wins without touching the network.
ver="$(echo "$versions" | head -n1)"
dir="$cache/qemu-${ver//:/_}-$digest"
if [ -x "$dir/bin/qemu-i386" ]; then
  echo "$dir/bin/qemu-i386"
  exit 0
fi

# --- source (a version that is listed but cannot be fetched is passed over) ----------------
step="fetching the qemu source package"
work=""
for v in $versions; do
  d="$cache/qemu-${v//:/_}-$digest"
  if [ -x "$d/bin/qemu-i386" ]; then
    echo "$d/bin/qemu-i386"
    exit 0
  fi
  rm -rf "$d"
  mkdir -p "$d/dl"
  if (cd "$d/dl" && apt-get source -q --download-only "qemu=$v" >/dev/null 2>&1); then
    ver="$v"; dir="$d"; work="$d/dl"
    break
  fi
  say "note: qemu $v is listed but cannot be fetched; trying an older one"
  rm -rf "$d"
done
[ -n "$work" ]
log="$dir/build.log"

step="unpacking the qemu source package"
say "unpacking qemu $ver"
dpkg-source -x "$work"/*.dsc "$dir/src" >>"$log" 2>&1
rm -rf "$work"

mkdir -p "$dir/patches"
for p in "${patches[@]}"; do
  step="applying tools/qemu/$(basename "$p")"
  patch -d "$dir/src" -p1 --no-backup-if-mismatch <"$p" >>"$log" 2>&1
  cp "$p" "$dir/patches/"
done

# --- configure and build only the i386-linux-user target -----------------------------------
step="configuring qemu"
say "building qemu-i386 $ver (patch $digest) in $dir, log $log"
mkdir -p "$dir/build"
(cd "$dir/build" && ../src/configure \
  --without-default-features \
  --target-list=i386-linux-user \
  --enable-linux-user --disable-bsd-user --disable-system \
  --disable-tools --disable-docs --disable-werror \
  --disable-install-blobs --with-git-submodules=ignore \
  --with-pkgversion="Debian $ver, tavrix patches $digest") >>"$log" 2>&1

step="compiling qemu-i386"
ninja -C "$dir/build" -j "$jobs" qemu-i386 >>"$log" 2>&1

step="checking the new qemu-i386"
"$dir/build/qemu-i386" --version >>"$log" 2>&1
mkdir -p "$dir/bin"
cp "$dir/build/qemu-i386" "$dir/bin/qemu-i386.tmp"
mv "$dir/bin/qemu-i386.tmp" "$dir/bin/qemu-i386"
rm -rf "$dir/src" "$dir/build"
say "built $dir/bin/qemu-i386"
echo "$dir/bin/qemu-i386"
