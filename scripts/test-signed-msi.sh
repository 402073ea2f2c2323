#!/usr/bin/env bash
# test-signed-msi.sh [build-dir]: signs the shipped 32-bit Windows files of build-win32 (copies,
# in <build-dir>/signed) with a throwaway test root and code-signing certificate made on the fly,
# builds the installer package from them, signs it, and runs the static checks of the package and
# the signatures (tests/installer/test_msi_package.py: msiinfo and `osslsigncode verify` against
# the test root). The build's own files stay unsigned.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-win32}
signed="$dir/signed"
certificate=$(mktemp -d)
trap 'rm -rf "$certificate"' EXIT
scripts/make-test-signing-certificate.sh "$certificate" >/dev/null
rm -rf "$signed"
mkdir -p "$signed"
cp "$dir"/bin/{TavrixRemoteService.exe,tavrix-logread.exe,Tavrix.dll} "$signed"/
sign=(scripts/sign-windows.sh --cert "$certificate/signing-chain.pem" --key "$certificate/signing.key")
"${sign[@]}" "$signed"/{TavrixRemoteService.exe,tavrix-logread.exe,Tavrix.dll}
package=$(scripts/build-msi.sh i686 "$dir" --bin "$signed" --output "$signed/TavrixRemoteService-x86.msi" | tail -n 1)
"${sign[@]}" "$package"
TAVRIX_MSI_FILE="$package" TAVRIX_MSI_BIN="$signed" TAVRIX_SIGN_ROOT="$certificate/test-root.pem" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m unittest -v tests/installer/test_msi_package.py
