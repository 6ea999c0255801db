#!/usr/bin/env bash
# The component road (tools/afis_client_demo: the device components and the host protocol driven
# directly, without the integration library) must keep working: a known operator is downloaded,
# signs on, has its fingers' encodings downloaded and is verified with a live finger from the
# simulated sensor; another operator with that finger on the sensor is not; an unknown one is
# refused. The applicant's right slap, left slap and thumbs are captured on the simulated slap
# scanner and segmented, and their ten fingers reach the host in the package as they were captured.
# Usage: component_road_test.sh <host program> <client program> <operators> <package check program>
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$(dirname "$0")/../test_host.sh"
road() {
  local client=$2 images=$work/images status=0
  start_test_host "$1" "$3" "$work/received"
  "$client" --host 127.0.0.1 --port "$test_host_port" --operator 1001 --identifier OPERATOR01 --images "$images" ||
    status=$?
  # Another operator with the first one's finger on the sensor is not verified.
  "$client" --host 127.0.0.1 --port "$test_host_port" --operator 1002 --identifier OPERATOR02 --finger-of 1001 \
    --images "$images" || true
  "$client" --host 127.0.0.1 --port "$test_host_port" --operator 4242 --identifier UNKNOWN42 --images "$images" || true
  stop_test_host
  return $status
}
out=$(road "$@") || { echo "$out"; exit 1; }
echo "$out"
grep -Eq "^Simulated sensor started +code +0" <<<"$out"
grep -q "Sign-on of operator 1001 .* reply      0" <<<"$out"
grep -q "Sign-on of operator 4242 .* reply      1  Invalid user" <<<"$out"
grep -q "User static download of OPERATOR01 *reply      0" <<<"$out"
grep -q "Thandi Mokoena, reference 1001, institution 501, enrolled 20240115, 4 fingers held" <<<"$out"
# Ten fingers downloaded for each operator signed on: OPERATOR01 holds fingers 1, 2, 6 and 7,
# OPERATOR02 fingers 2 and 7 (an encoding of 1,200 bytes each); the others come without data.
[ "$(grep -c "encoding download *reply      0" <<<"$out")" -eq 20 ]
[ "$(grep -c ", 1200 bytes of encoding" <<<"$out")" -eq 6 ]
grep -q "ranking 0, quality 85, 1200 bytes of encoding" <<<"$out"
grep -q "ranking 98, quality 0, 0 bytes of encoding" <<<"$out"
grep -Eq "^Sensor opened +code +0  Success / No Error" <<<"$out"
grep -Eq "^Verification of operator 1001 +code +0  finger 1 matched, score [0-9]+, NFIQ [1-5], quality [0-9]+  \[[0-9]+ ms\]$" <<<"$out"
grep -Eq "^Verification of operator 1002 +code +-2  Finger did not match!, score [0-9]+, NFIQ [1-5]" <<<"$out"
grep -Eq "^Slap scanner connected +code +0  Success / No Error" <<<"$out"
fingers="  [0-9]+: NFIQ [1-5], quality [0-9]+"
grep -Eq "^Right slap captured +code +0  4 fingers  2:.*  3:.*  4:.*  5:[^:]*\[[0-9]+ ms\]$" <<<"$out"
grep -Eq "^Left slap captured +code +0  4 fingers  10:.*  9:.*  8:.*  7:[^:]*\[[0-9]+ ms\]$" <<<"$out"
grep -Eq "^Thumbs captured +code +0  2 fingers($fingers){2}  \[[0-9]+ ms\]$" <<<"$out"
[ "$(grep -Ec "^(Right slap|Left slap) captured +code +0  4 fingers($fingers){4}  " <<<"$out")" -eq 2 ]
[ "$(grep -Ec "^Finger ([1-9]|10) compressed +code +0  [0-9]+ bytes of WSQ" <<<"$out")" -eq 10 ]
grep -q "User static download of UNKNOWN42 *reply      3  User has not been enrolled" <<<"$out"
grep -q "host: static download of OPERATOR01 answered 0" <<<"$out"
grep -Eq "^Offline package built +code +0" <<<"$out"
grep -q "host: offline package of 8001015009087 from OPERATOR01 with 10 fingers, reference 880001" <<<"$out"
grep -q "Offline package transmitted .* reply      0" <<<"$out"
grep -q "host request reference 880001" <<<"$out"
grep -q "Civil match result .* reply      0" <<<"$out"
grep -q "result: NO PREVIOUS CONVICTIONS IDENTIFIED" <<<"$out"
grep -q "host: stopped" <<<"$out"
# The captured images, for a person to look at.
for name in operator-1001 operator-1002 slap-right slap-left slap-thumbs applicant-finger-{1..10}; do
  [ "$(head -c 8 "$work/images/$name.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ]
done
"$4" "$work/received" 880001 "$work/images"
