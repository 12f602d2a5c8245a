#!/usr/bin/env bash
# Demo: the reference Host loads the plug-in through kseal and the plug-in answers a few calls.
set -euo pipefail
bin=${1:-build/bin}
kseal() { "$bin/kseal" "$@"; }

echo "== versions"
kseal version
echo
echo "== methods read from the plug-in's meta-object (first 5 of $(kseal methods | wc -l))"
kseal methods | sed -n 1,5p
echo
echo "== answers"
printf '%-22s %s\n' "GetName" "$(kseal call GetName)"
printf '%-22s %s\n' "GetDesc" "$(kseal call GetDesc)"
printf '%-22s %s\n' "GetVersion" "$(kseal call GetVersion)"
printf '%-22s %s\n' "IsOfflineWork" "$(kseal call IsOfflineWork)"
printf '%-22s %s\n' "GetErrorString 1024" "$(kseal call GetErrorString 1024)"
echo "VerifySignData (a failure answer, so kseal exits with 1):"
status=0
kseal --pretty call VerifySignData cert 1 data sig 1.2.156.10197.1.401 || status=$?
echo "exit status $status"
