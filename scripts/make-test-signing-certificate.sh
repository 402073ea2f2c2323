#!/usr/bin/env bash
# make-test-signing-certificate.sh DIR: makes, with openssl, a throwaway test root and a
# code-signing certificate issued by it, for signing in the tests and trying a release:
#   DIR/test-root.pem      the root certificate (what `osslsigncode verify -CAfile` trusts)
#   DIR/signing-chain.pem  the code-signing certificate followed by the root
#   DIR/signing.key        its private key (unencrypted)
# Nothing signed with them is trusted by any real Windows. Valid for 30 days.
set -euo pipefail
dir=${1:?usage: make-test-signing-certificate.sh DIR}
mkdir -p "$dir"
cd "$dir"
openssl req -x509 -new -newkey rsa:3072 -nodes -sha256 -days 30 \
  -subj "/O=Veltrana/CN=Veltrana Test Root (not trusted)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout test-root.key -out test-root.pem 2>/dev/null
openssl req -new -newkey rsa:3072 -nodes -sha256 \
  -subj "/O=Veltrana/CN=Veltrana Test Code Signing (not trusted)" \
  -keyout signing.key -out signing.csr 2>/dev/null
cat >signing.ext <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=codeSigning
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
openssl x509 -req -in signing.csr -CA test-root.pem -CAkey test-root.key -CAcreateserial \
  -sha256 -days 30 -extfile signing.ext -out signing.pem 2>/dev/null
cat signing.pem test-root.pem >signing-chain.pem
rm -f signing.csr signing.ext test-root.srl
chmod 600 signing.key test-root.key
echo "$PWD/signing-chain.pem $PWD/signing.key (root: $PWD/test-root.pem)"
