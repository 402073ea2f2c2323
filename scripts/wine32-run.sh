#!/usr/bin/env bash
# wine32-run.sh PROGRAM.exe [args...]: runs a 32-bit Windows program (PE32, the shipped build)
# under Debian's 32-bit Wine, emulated by qemu-i386 because the kernel here runs no 32-bit code.
# wine32-run.sh --kill-server ends the Wine server of the prefix and every program in it.
#
# The qemu-i386 is the one scripts/build-qemu-i386.sh builds (with tools/qemu/*.patch: per-thread
# TLS descriptors, mapping base near 4 GiB), unless TAVRIX_QEMU_I386 names another (Debian's
# /usr/bin/qemu-i386 runs single-threaded programs only). Wine is never installed: its
# i386 packages and the libraries they need are unpacked with dpkg-deb into a private root, and a
# Wine prefix of its own is made beside it, both keyed by the version of wine32:i386:
#
#   ${TAVRIX_WINE32_CACHE:-$HOME/.cache/tavrix-wine32}/root-<version>/
#   ${TAVRIX_WINE32_CACHE:-$HOME/.cache/tavrix-wine32}/prefix-<version>/   (or WINEPREFIX)
#
# Wine re-executes its loader (wine-preloader) and starts its server (wineserver) by path; in the
# root both are small scripts that run Debian's 32-bit programs under qemu-i386. Set-up progress
# goes to standard error; when a step fails, one line names it. WINEDEBUG defaults to -all.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
cache="${TAVRIX_WINE32_CACHE:-$HOME/.cache/tavrix-wine32}"

if [ $# -lt 1 ]; then
  echo "usage: $0 PROGRAM.exe [args...] | --kill-server" >&2
  exit 2
fi

step="start"
trap 'echo "wine32-run: failed at step: $step" >&2' ERR
say() { echo "wine32-run: $*" >&2; }

step="preparing qemu-i386 (scripts/build-qemu-i386.sh)"
if [ -z "${TAVRIX_QEMU_I386:-}" ]; then
  TAVRIX_QEMU_I386="$("$here/build-qemu-i386.sh")"
fi
[ -x "$TAVRIX_QEMU_I386" ]
export TAVRIX_QEMU_I386

step="finding the version of wine32:i386 (needs 'dpkg --add-architecture i386' and apt-get update)"
version="$(apt-cache policy wine32:i386 | sed -n 's/^ *Candidate: //p')"
[ -n "$version" ] && [ "$version" != "(none)" ]
# The recipe's revision is part of the key: raise it when the set-up below changes, so that a
# root made by an older recipe is not reused.
key="${version//:/_}-r2"
root="$cache/root-$key"
mkdir -p "$cache"

# --- private root ---------------------------------------------------------------------------
# One set-up at a time per cache (the lock is let go before the program starts).
exec 9>"$cache/.lock"
flock 9
if [ ! -f "$root/.ready" ]; then
  started=$SECONDS
  step="listing the i386 packages Wine needs"
  say "setting up the 32-bit Wine root $root"
  work="$cache/setup-$key"
  rm -rf "$work" "$root"
  mkdir -p "$work/debs" "$work/root"
  : >"$work/empty-status"
  # What apt would install on an empty system, i386 and architecture-independent packages only.
  apt-get install -s -q --no-install-recommends -o Dir::State::status="$work/empty-status" \
      "wine32:i386=$version" "libwine:i386=$version" "wine32-preloader:i386=$version" \
      libc6:i386 libgcc-s1:i386 libfreetype6:i386 libz-mingw-w64 2>/dev/null |
    sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*\[\(i386\|all\)\]).*$/\1=\2/p' >"$work/packages.txt"
  grep -q '^wine32:i386=' "$work/packages.txt"

  step="downloading the i386 packages"
  (cd "$work/debs" && xargs apt-get download -q <"$work/packages.txt" >/dev/null 2>&1)

  step="unpacking the i386 packages"
  for deb in "$work/debs"/*.deb; do dpkg-deb -x "$deb" "$work/root"; done

  step="making the library cache of the root"
  # Without a cache of its own, the 32-bit ld.so (whose file lookups qemu -L sends to the root
  # first) reads the host's /etc/ld.so.cache and may load 32-bit libraries from outside.
  printf 'include /etc/ld.so.conf.d/*.conf\n' >"$work/root/etc/ld.so.conf"
  ldconfig -X -r "$work/root"

  step="making the loader and server scripts"
  lw="$work/root/usr/lib/wine"
  [ -e "$lw/wine-preloader.static" ] && [ -e "$lw/wineserver32" ] && [ -e "$lw/wine" ]
  rm -f "$lw/wine-preloader" "$lw/wineserver"
  ln -s wine-preloader.static "$lw/wine-preloader.real"
  for pair in "wine-preloader:wine-preloader.real" "wineserver:wineserver32"; do
    name="${pair%%:*}"; real="${pair#*:}"
    cat >"$lw/$name" <<EOF
#!/bin/sh
# Runs Debian's 32-bit $real under qemu-i386 (TAVRIX_QEMU_I386, set by scripts/wine32-run.sh).
root="\$(cd "\$(dirname "\$0")/../../.." && pwd)"
exec "\${TAVRIX_QEMU_I386:?run through scripts/wine32-run.sh}" -L "\$root" "\$root/usr/lib/wine/$real" "\$@"
EOF
    chmod 0755 "$lw/$name"
  done
  [ -f "$work/root/usr/i686-w64-mingw32/lib/zlib1.dll" ]
  touch "$work/root/.ready"
  mv "$work/root" "$root"
  rm -rf "$work"
  say "root ready in $((SECONDS - started)) s"
fi

wine=("$TAVRIX_QEMU_I386" -L "$root" "$root/usr/lib/wine/wine")
export WINEPREFIX="${WINEPREFIX:-$cache/prefix-$key}"
mkdir -p "$(dirname "$WINEPREFIX")"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINESERVER="$root/usr/lib/wine/wineserver"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

# --- prefix ---------------------------------------------------------------------------------
if [ ! -f "$WINEPREFIX/.tavrix-ready" ]; then
  started=$SECONDS
  step="making the Wine prefix $WINEPREFIX"
  say "making the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  # user32.dll needs zlib1.dll (Debian builds Wine against the MinGW zlib), wineboot included.
  mkdir -p "$WINEPREFIX/drive_c/windows/system32"
  cp "$root/usr/i686-w64-mingw32/lib/zlib1.dll" "$WINEPREFIX/drive_c/windows/system32/"
  # Wine's background programs keep inherited output open: never a pipe here.
  # Its exit status is not trusted (background programs may die under emulation); the
  # registry files it leaves are.
  "${wine[@]}" wineboot --init >"$WINEPREFIX/wineboot.log" 2>&1 </dev/null || true
  "$WINESERVER" -w || true
  [ -s "$WINEPREFIX/system.reg" ] && [ -s "$WINEPREFIX/user.reg" ]
  cp "$root/usr/i686-w64-mingw32/lib/zlib1.dll" "$WINEPREFIX/drive_c/windows/system32/"
  touch "$WINEPREFIX/.tavrix-ready"
  say "prefix ready in $((SECONDS - started)) s"
fi

exec 9>&-
trap - ERR
if [ "$1" = "--kill-server" ]; then exec "$WINESERVER" -k; fi
exec "${wine[@]}" "$@"
