#!/usr/bin/env bash
# sign-windows.sh --cert CHAIN.pem --key KEY [options] FILE...
#
# Signs Windows files (.exe, .dll, .msi) in place with Authenticode (SHA-256), with Debian's
# osslsigncode:
#   --cert FILE            the code-signing certificate and the certificates between it and the
#                          root, PEM
#   --key FILE|URI         the private key: a PEM file, or a PKCS#11 URI ("pkcs11:token=...;
#                          object=...") of a key on a token or HSM (with --pkcs11-module)
#   --pkcs11-module FILE   the token's PKCS#11 module (for example
#                          /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so)
#   --pass-file FILE       the key's password or the token's PIN, in a file (never on the
#                          command line)
#   --timestamp URL        an RFC 3161 timestamp server: a timestamped signature stays valid
#                          after the certificate expires. When the server cannot be reached, the
#                          file is signed without one and a warning says how to add it later.
#   --description TEXT     the name Windows shows in its prompts (default "Tavrix Remote Service")
# A file that is signed already is signed afresh. Exits 1 when a file could not be signed.
set -euo pipefail
cert="" key="" module="" pass_file="" timestamp="" description="Tavrix Remote Service"
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cert) cert=$2; shift ;;
    --key) key=$2; shift ;;
    --pkcs11-module) module=$2; shift ;;
    --pass-file) pass_file=$2; shift ;;
    --timestamp) timestamp=$2; shift ;;
    --description) description=$2; shift ;;
    -*) echo "sign-windows.sh: unknown option $1" >&2; exit 2 ;;
    *) files+=("$1") ;;
  esac
  shift
done
if [ -z "$cert" ] || [ -z "$key" ] || [ ${#files[@]} = 0 ]; then
  echo "usage: sign-windows.sh --cert CHAIN.pem --key KEY|pkcs11:URI [--pkcs11-module SO]" \
    "[--pass-file FILE] [--timestamp URL] FILE..." >&2
  exit 2
fi
"$(dirname "$0")/install-packages.sh" osslsigncode
[ -r "$cert" ] || { echo "sign-windows.sh: the certificate $cert cannot be read" >&2; exit 2; }

signer=(-certs "$cert" -key "$key")
if [[ $key == pkcs11:* ]]; then
  [ -n "$module" ] || { echo "sign-windows.sh: a PKCS#11 key needs --pkcs11-module" >&2; exit 2; }
  signer=(-pkcs11module "$module" -certs "$cert" -key "$key")
elif [ ! -r "$key" ]; then
  echo "sign-windows.sh: the key $key cannot be read" >&2
  exit 2
fi
[ -z "$pass_file" ] || signer+=(-readpass "$pass_file")

failed=0
for file in "${files[@]}"; do
  if [ ! -f "$file" ]; then
    echo "sign-windows.sh: $file is missing" >&2
    failed=1
    continue
  fi
  unsigned="$file.unsigned" signed="$file.signed"
  rm -f "$unsigned" "$signed"
  if osslsigncode remove-signature -in "$file" -out "$unsigned" >/dev/null 2>&1; then
    source=$unsigned
  else
    source=$file  # not signed yet
  fi
  sign=(osslsigncode sign "${signer[@]}" -h sha256 -n "$description")
  stamped=no
  if [ -n "$timestamp" ] && "${sign[@]}" -ts "$timestamp" -in "$source" -out "$signed" \
       >"$signed.log" 2>&1; then
    stamped=yes
  elif [ -n "$timestamp" ]; then
    echo "WARNING: the timestamp server $timestamp did not answer ($(tail -n 1 "$signed.log")):" \
      "$file is signed without a timestamp, so its signature ends with the certificate." \
      "Add one later: osslsigncode add -ts $timestamp -in $file -out <new file>" >&2
  fi
  rm -f "$signed.log"
  if [ "$stamped" = no ]; then
    rm -f "$signed"
    if ! "${sign[@]}" -in "$source" -out "$signed" >"$signed.log" 2>&1; then
      echo "sign-windows.sh: $file could not be signed:" >&2
      cat "$signed.log" >&2
      rm -f "$signed" "$signed.log" "$unsigned"
      failed=1
      continue
    fi
    rm -f "$signed.log"
  fi
  mv "$signed" "$file"
  rm -f "$unsigned"
  echo "signed $file$([ "$stamped" = yes ] && echo " (timestamped)")"
done
exit "$failed"
