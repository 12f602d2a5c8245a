#!/usr/bin/env bash
# Demo: the reference Host loads the plug-in and answers a few calls.
set -euo pipefail
bin=${1:-build/bin}
"$bin/kseal" version
"$bin/kseal" call GetName
"$bin/kseal" call GetVersion
"$bin/kseal" call IsOfflineWork
