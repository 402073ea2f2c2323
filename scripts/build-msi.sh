#!/usr/bin/env bash
# build-msi.sh [i686|x86_64] [build-dir] [--version X.Y.Z.W] [--bin FOLDER] [--output FILE]
#
# Builds the Windows installer package from dist/windows/TavrixRemote.wxs with Debian's wixl:
#   i686 (default, from build-win32): the shipped package, TavrixRemoteService-<version>-x86.msi;
#   x86_64 (from build-win64): the 64-bit twin's package for the tests under Wine, marked as a
#     test build in its name and with an upgrade code of its own, so that it never upgrades or
#     is upgraded by the shipped one.
# The build folder must hold the built files (scripts/build-windows.sh); --bin takes them from
# another folder instead (signed copies, scripts/sign-windows.sh). The version is the file
# VERSION's unless --version gives another (the tests build a higher one to upgrade to). Prints
# the package's path on the last line.
#
# Windows Installer compares only the first three fields of a version, each below 65536 (the
# first two below 256): the package's version is major.minor.(patch*1000+tweak), 2.2.1.9 giving
# 2.2.1009, so that every release is newer than the one before. The product code is derived from
# the upgrade code and that version: the same release always has the same product code.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=i686
dir=""
version=""
output=""
bin=""
while [ $# -gt 0 ]; do
  case "$1" in
    i686|x86_64) arch=$1 ;;
    --version) version=$2; shift ;;
    --output) output=$2; shift ;;
    --bin) bin=$2; shift ;;
    -*) echo "unknown option: $1" >&2; exit 2 ;;
    *) dir=$1 ;;
  esac
  shift
done
scripts/install-packages.sh wixl msitools

# The upgrade codes: fixed for ever (a desktop team's detection rule names them).
case "$arch" in
  i686)
    dir=${dir:-build-win32}
    upgrade_code=DA64D1AD-8BAE-4972-96B9-836045476658
    product_name="Tavrix Remote Service"
    wixl_arch=x86 win64=no suffix=x86 ;;
  x86_64)
    dir=${dir:-build-win64}
    upgrade_code=0C937234-3D86-4CF1-B52D-25F77DD4E345
    product_name="Tavrix Remote Service (64-bit test build)"
    wixl_arch=x64 win64=yes suffix=x64-test ;;
esac
version=${version:-$(head -n 1 VERSION)}
if ! [[ $version =~ ^([0-9]+)\.([0-9]+)\.([0-9]+)\.([0-9]+)$ ]]; then
  echo "the version \"$version\" is not major.minor.patch.tweak (VERSION)" >&2
  exit 2
fi
major=$((10#${BASH_REMATCH[1]})) minor=$((10#${BASH_REMATCH[2]}))
patch=$((10#${BASH_REMATCH[3]})) tweak=$((10#${BASH_REMATCH[4]}))
if [ "$major" -gt 255 ] || [ "$minor" -gt 255 ] || [ "$tweak" -gt 999 ] ||
   [ $((patch * 1000 + tweak)) -gt 65535 ]; then
  echo "the version $version has no installer version (major and minor up to 255, patch up to" \
    "65 and tweak up to 999): change VERSION" >&2
  exit 2
fi
msi_version="$major.$minor.$((patch * 1000 + tweak))"
product_code=$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' "$upgrade_code" "$msi_version")

bin=${bin:-$dir/bin}
for file in TavrixRemoteService.exe tavrix-logread.exe Tavrix.dll; do
  [ -f "$bin/$file" ] || { echo "$bin/$file is missing: build $dir first" >&2; exit 1; }
done
output=${output:-$dir/TavrixRemoteService-$version-$suffix.msi}
rm -f "$output"
# wixl takes the files' paths relative to the current folder.
wixl -a "$wixl_arch" -o "$output" \
  -D Version="$msi_version" -D ProductCode="$product_code" -D UpgradeCode="$upgrade_code" \
  -D ProductName="$product_name" -D Win64="$win64" \
  -D BinDir="$(realpath --relative-to=. "$bin")" \
  dist/windows/TavrixRemote.wxs

# What wixl 0.101 cannot write (dist/windows/TavrixRemote.wxs says which), set in its tables:
#   - the property check runs the executable of the Binary table (type 2, immediate);
#   - the registration's undo runs on rollback only (type 18 + rollback + in script + no
#     impersonation + return ignored);
#   - the public properties are secure: passed from the installation's client side to its
#     server side also when a standard user's installation is elevated;
#   - the folder "Veltrana" above the program folder goes too when it is left empty.
# msibuild leaves the package's binary streams in the current folder: it runs in a folder of its
# own.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
package=$(realpath "$output")
msibuild() { (cd "$scratch" && command msibuild "$package" "${@:2}"); }
secure=$(msiinfo export "$output" Property | tr -d '\r' |
  awk -F'\t' '$1 == "SecureCustomProperties" {print $2}')
msibuild "$output" -q "UPDATE CustomAction SET Type = 2, Source = 'PropertyCheck' WHERE Action = 'CheckInstallProperties'"
msibuild "$output" -q "UPDATE CustomAction SET Type = 3410 WHERE Action = 'UndoCompleteRegistration'"
msibuild "$output" -q "UPDATE Property SET Value = '$secure;LISTENINGPORTS;ALLOWEDORIGINS;DRIVERPATH;STARTMODE;REMOVEDATA' WHERE Property = 'SecureCustomProperties'"
msibuild "$output" -q "UPDATE RemoveFile SET DirProperty = 'VeltranaFolder' WHERE FileKey = 'RemoveVeltranaFolder'"
actions=$(msiinfo export "$output" CustomAction)
grep -qP '^CheckInstallProperties\t2\tPropertyCheck\t' <<<"$actions" &&
  grep -qP '^UndoCompleteRegistration\t3410\t' <<<"$actions" &&
  msiinfo export "$output" RemoveFile | grep -qP '^RemoveVeltranaFolder\t.*\tVeltranaFolder\t' || {
  echo "the tables of $output could not be set:" >&2
  echo "$actions" >&2
  exit 1
}
echo "$product_name $version (installer version $msi_version), product code {$product_code}," \
  "upgrade code {$upgrade_code}"
echo "$output"
