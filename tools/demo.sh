#!/usr/bin/env bash
# Demo: the reference Host loads the plug-in through kseal; the plug-in reads a freshly signed
# seal, electronic signature and certificate, and verifies them with the OpenSSL utility peer.
set -euo pipefail
bin=${1:-build/bin}
kseal() { "$bin/kseal" "$@"; }
short() { cut -c1-110; }

echo "== versions"
kseal version
echo
echo "== methods read from the plug-in's meta-object (first 5 of $(kseal methods | wc -l))"
kseal methods | sed -n 1,5p
echo
echo "== configuration file (create it with: $bin/kseal config init)"
kseal config path
echo
echo "== answers"
printf '%-22s %s\n' "GetName" "$(kseal call GetName)"
printf '%-22s %s\n' "GetVersion" "$(kseal call GetVersion)"
printf '%-22s %s\n' "IsOfflineWork" "$(kseal call IsOfflineWork)"
printf '%-22s %s\n' "GetErrorString 1024" "$(kseal call GetErrorString 1024)"

samples=$(mktemp -d)
trap 'rm -rf "$samples"' EXIT
if [ -x "$bin/make_demo_samples" ]; then
    "$bin/make_demo_samples" "$samples"
    echo
    echo "== ParseCert of the signer's certificate"
    kseal --pretty call ParseCert @"$samples/signer_cert.b64" "serialNumber;SubjectCN;IssuerCN;notBefore;notAfter;algName"
    echo
    echo "== ParseSeal of a version-4 seal (long Base64 values cut)"
    kseal --pretty call ParseSeal @"$samples/seal_v4.b64" cert | short
    echo
    echo "== ParseSignature with verification (long Base64 values cut)"
    kseal --pretty call ParseSignature @"$samples/signature_v4.b64" 1 | short
    echo
    echo "== the same signature with one bit of the signed part flipped"
    kseal --pretty call ParseSignature @"$samples/signature_v4_tampered.b64" 1 | grep -E '"verify"|"code"' || true
fi
echo
echo "VerifySignData with made-up arguments (a failure answer, so kseal exits with 1):"
status=0
kseal call VerifySignData cert 1 data sig 1.2.156.10197.1.401 || status=$?
echo "exit status $status"
