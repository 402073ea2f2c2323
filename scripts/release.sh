#!/usr/bin/env bash
# release.sh (--cert CHAIN.pem --key KEY|pkcs11:URI [--pkcs11-module SO] [--pass-file FILE]
#             [--timestamp URL] | --test-certificate) [--output DIR]
#
# Builds a release from a clean tree (no uncommitted change: what is released is a commit) into
# DIR (default release/<version>):
#   tavrix-remote_<version>_<arch>.deb           the Debian package (scripts/package.sh)
#   TavrixRemoteService-<version>-x86.msi        the signed 32-bit installer package
#   TavrixRemoteService-<version>-x86.zip        the same signed 32-bit files for hand
#                                                installations (README-windows.md inside)
#   TavrixRemoteService-<version>-x64-TEST-BUILD.msi
#                                                the 64-bit twin's package, for tests only
#   SHA256SUMS, RELEASE.md                       the sums, and what each file is and how to
#                                                check the sums and signatures
# The signing options are those of scripts/sign-windows.sh; --test-certificate signs with a
# throwaway test certificate made on the fly (scripts/make-test-signing-certificate.sh), for
# trying the release, and says so in RELEASE.md. The version is the file VERSION's.
# The builds go to build-release-deb, build-release-win32 and build-release-win64 (reused when
# they exist); TAVRIX_RELEASE_DEB_BUILD, TAVRIX_RELEASE_WIN32_BUILD and
# TAVRIX_RELEASE_WIN64_BUILD name others.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
sign_options=()
test_certificate=no
output=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cert|--key|--pkcs11-module|--pass-file|--timestamp) sign_options+=("$1" "$2"); shift ;;
    --test-certificate) test_certificate=yes ;;
    --output) output=$2; shift ;;
    *) echo "release.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$test_certificate" = no ] && [ ${#sign_options[@]} = 0 ]; then
  echo "release.sh: give the signing certificate and key (--cert, --key) or --test-certificate" >&2
  exit 2
fi
if [ -n "$(git status --porcelain --untracked-files=normal)" ]; then
  echo "release.sh: the tree has uncommitted changes; a release is built from a commit:" >&2
  git status --short >&2
  exit 1
fi
version=$(head -n 1 VERSION)
commit=$(git rev-parse HEAD)
output=${output:-release/$version}
deb_build=${TAVRIX_RELEASE_DEB_BUILD:-build-release-deb}
win32_build=${TAVRIX_RELEASE_WIN32_BUILD:-build-release-win32}
win64_build=${TAVRIX_RELEASE_WIN64_BUILD:-build-release-win64}
shipped="TavrixRemoteService.exe tavrix-logread.exe Tavrix.dll"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
scripts/install-packages.sh wixl msitools osslsigncode zip

if [ "$test_certificate" = yes ]; then
  scripts/make-test-signing-certificate.sh "$work/certificate" >/dev/null
  sign_options=(--cert "$work/certificate/signing-chain.pem" --key "$work/certificate/signing.key")
fi
sign() { "$root/scripts/sign-windows.sh" "${sign_options[@]}" "$@"; }

echo "=== the Debian package ($deb_build) ==="
deb=$(scripts/package.sh "$deb_build" | tail -n 1)

echo "=== the 32-bit Windows files ($win32_build) ==="
TAVRIX_BUILD_TARGETS="TavrixRemoteService Tavrix tavrix-logread" \
  scripts/build-windows.sh i686 "$win32_build" -DTAVRIX_WARNINGS_AS_ERRORS=ON
scripts/check-windows-binaries.sh "$win32_build"
mkdir -p "$work/x86"
for file in $shipped; do cp "$win32_build/bin/$file" "$work/x86/"; done
(cd "$work/x86" && sign $shipped)

echo "=== the 64-bit test build ($win64_build) ==="
TAVRIX_BUILD_TARGETS="TavrixRemoteService Tavrix tavrix-logread" \
  scripts/build-windows.sh x86_64 "$win64_build" -DTAVRIX_WARNINGS_AS_ERRORS=ON
mkdir -p "$work/x64"
for file in $shipped; do cp "$win64_build/bin/$file" "$work/x64/"; done
(cd "$work/x64" && sign $shipped)

rm -rf "$output"
mkdir -p "$output"
output=$(realpath "$output")
msi32="TavrixRemoteService-$version-x86.msi"
msi64="TavrixRemoteService-$version-x64-TEST-BUILD.msi"
zip32="TavrixRemoteService-$version-x86.zip"
codes32=$(scripts/build-msi.sh i686 "$win32_build" --bin "$work/x86" --output "$output/$msi32" |
  tail -n 2 | head -n 1)
scripts/build-msi.sh x86_64 "$win64_build" --bin "$work/x64" --output "$output/$msi64" >/dev/null
sign "$output/$msi32" "$output/$msi64"
cp "$deb" "$output/"

# The hand installation's folder: the signed files and the Windows guide.
mkdir -p "$work/zip/TavrixRemoteService-$version"
cp "$work"/x86/* "$work/zip/TavrixRemoteService-$version/"
cp docs/windows-deployment.md "$work/zip/TavrixRemoteService-$version/README-windows.md"
(cd "$work/zip" && TZ=UTC zip -q -X -r "$output/$zip32" "TavrixRemoteService-$version")

trust="the company's code-signing certificate"
[ "$test_certificate" = no ] || trust="a THROWAWAY TEST CERTIFICATE (not for workstations)"
product_code=$(grep -oE 'product code \{[0-9A-F-]+\}' <<<"$codes32" | grep -oE '\{.*\}')
upgrade_code=$(grep -oE 'upgrade code \{[0-9A-F-]+\}' <<<"$codes32" | grep -oE '\{.*\}')
msi_version=$(grep -oE 'installer version [0-9.]+' <<<"$codes32" | grep -oE '[0-9.]+$')
cat >"$output/RELEASE.md" <<EOF
# Tavrix Remote Service $version

Built from commit $commit. The Windows files and packages are signed with $trust.

| File | What it is |
| --- | --- |
| \`$(basename "$deb")\` | The Debian 12 package: \`apt install ./$(basename "$deb")\` (docs/linux-administrators.md). |
| \`$msi32\` | The Windows installer package of the 32-bit service, for workstations: silent installation, upgrade and removal as in the Windows guide's part for desktop teams. Product code $product_code, upgrade code $upgrade_code, installer version $msi_version. |
| \`$zip32\` | The same signed 32-bit files for a hand installation, with the Windows guide (README-windows.md). |
| \`$msi64\` | The 64-bit twin's installer package: a TEST BUILD for the tests under Wine, never for workstations (an upgrade code of its own). |
| \`SHA256SUMS\` | The SHA-256 sums of the files above. |

Checking the sums: \`sha256sum -c SHA256SUMS\` (Windows: \`certutil -hashfile <file> SHA256\`).

Checking the signatures: on Windows, the file's Properties, Digital Signatures, or
\`Get-AuthenticodeSignature <file>\` in PowerShell (Status "Valid"); on Debian,
\`osslsigncode verify -CAfile <root certificate> -in <file>\`, with the root certificate that issued
the code-signing certificate. The .exe and .dll files inside the installer package and the zip are
signed the same way.
EOF
(cd "$output" && sha256sum -- "$(basename "$deb")" "$msi32" "$zip32" "$msi64" >SHA256SUMS)
echo "=== release $version in $output ==="
ls -l "$output"
