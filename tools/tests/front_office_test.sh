#!/usr/bin/env bash
# The front-office example runs from a folder of its own, as on a desk: the library writes its
# settings beside it, and its trace and timing files go under the data folder given.
# Usage: front_office_test.sh <front-office program>
set -euo pipefail
desk=$(mktemp -d)
trap 'rm -rf "$desk"' EXIT
cp "$1" "$desk/qv_front_office"
export XDG_DATA_HOME="$desk/data" QT_QPA_PLATFORM=offscreen
out=$("$desk/qv_front_office" --host 10.0.0.7 --port 7100)
echo "$out"
grep -q "^interface version 40010$" <<<"$out"
grep -Eq "^QVCreateInterface +0  Success / No Error$" <<<"$out"
grep -Eq "^QVSetConnectionDetails +0  Success / No Error$" <<<"$out"
grep -q "^host 10.0.0.7 port 7100$" <<<"$out"
grep -q "^transfer packet size 8000$" <<<"$out"
grep -Eq "^QVDestroyInterface +0  Success / No Error$" <<<"$out"
grep -q "^Taveno Host IP=10.0.0.7" "$desk/QVIntegrationDLL.ini"
ls "$desk/data/qv-fingerprint/Vandrel Trace Files/"*.csv >/dev/null
# A relative library path is refused: the library is never looked for on the search path.
if "$desk/qv_front_office" --library libQVIntegrationDLL.so; then exit 1; fi
