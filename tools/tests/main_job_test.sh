#!/usr/bin/env bash
# The main job's road through the integration library must keep working: the front-office
# program, run from a desk folder of its own as on a desk, against the test AFIS host with the
# simulated sensor and slap scanner, its forms answered by the scripted operator. Every export
# gives its code in the desk's order: an unknown operator refused by the host on device 0, the
# known one signed on with a live finger on device 3, the ten-finger package built on device 0,
# the transmission's host reference, the result mapped (2, no previous convictions), then the
# verification-only package of the thumbs captured on device 3. The ten fingers the host received
# are those the sensor showed, each form passed through left its screenshot, and the slap
# scanner's device log stays in the desk folder, not in the folder the job was started from. The
# run leaves the program's own folder and the user's data folder as they were.
# Usage: main_job_test.sh <host program> <front-office program> <operators> <package check program>
set -euo pipefail
work=$(mktemp -d)
umask 022  # the usual one: what the job keeps private it makes so itself
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$2" "$work/bin/qv_front_office"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
run_main_job=$(cd "$(dirname "$0")/.." && pwd)/run_main_job.sh
source "$(dirname "$0")/../test_host.sh"
out=$(cd "$work" && "$run_main_job" "$1" "$work/bin/qv_front_office" "$3" "$work/images" "$work/received") ||
  { echo "$out"; exit 1; }
desk=$work/main-job-desk
echo "$out"
ok="Success / No Error"
expected=(
  "QVCreateInterface +0  $ok"
  "QVSetConnectionDetails +0  $ok"
  "QVGetConnectionDetails +0  $ok"
  "QVSetFingerCaptureDevice +0  $ok"
  "QVUserSignOn +-10003  User has not been enrolled"
  "QVSetFingerCaptureDevice +0  $ok"
  "QVUserSignOn +0  $ok"
  "QVSetFingerCaptureDevice +0  $ok"
  "QVOfflineCapturePS +[1-9][0-9]+  $ok"
  "QVTransmitOfflineDataPackage +880001  $ok"
  "QVRequestResult +2  $ok"
  "QVDestroyAllocatedMemory +0  $ok"
  "QVSetFingerCaptureDevice +0  $ok"
  "QVOfflineCaptureVerification +[1-9][0-9]+  $ok"
  "QVValidateOfflineDataPackage +0  $ok"
  "QVDestroyAllocatedMemory +0  $ok"
  "QVSignOffCurrentUser +0  $ok"
  "QVDestroyInterface +0  $ok"
)
expect_export_lines "$out" "${expected[@]}"
grep -q "^interface version 40010$" <<<"$out"
grep -Eq "^host 127\.0\.0\.1 port [0-9]+$" <<<"$out"
grep -q "^transfer packet size 8000$" <<<"$out"
grep -q "message: The server returned an error during upload!  \[3\]\[User has not been enrolled\]" <<<"$out"
[ "$(grep -c "message: Capture complete.  Are you sure the information captured is correct?" <<<"$out")" -eq 2 ]
if grep -q "unexpected form\|could not be" <<<"$out"; then exit 1; fi
grep -q "host: offline package of 8001015009087 from OPERATOR01 with 10 fingers, reference 880001" <<<"$out"
grep -q "host: result for 880001 answered 0" <<<"$out"
# The verification-only package is never sent for a search.
[ "$(grep -c "host: offline package" <<<"$out")" -eq 1 ]
# The library keeps the run's settings beside the program's copy in the desk folder, and this
# run's trace and timing logs there too.
grep -q "^Taveno Host IP=127.0.0.1" "$desk/QVIntegrationDLL.ini"
grep -q "^Tracing enabled=0" "$desk/QVIntegrationDLL.ini"
ls "$desk/Trace Files/"*.csv "$desk/Timing Files/"*.csv >/dev/null
[ "$(ls "$work/bin")" = qv_front_office ]
[ ! -e "$work/data" ]
[ -s "$desk/VelloqDev.log" ]
[ ! -e "$work/VelloqDev.log" ]
# The forms passed through, for a person to look at.
for name in unknown-operator-frmMessage sign-on-frmSignon ten-fingers-frmCaptureFingers \
  ten-fingers-frmSingleFingerQuality ten-fingers-frmMessage ten-fingers-frmSignon thumbs-frmCaptureFingers \
  thumbs-frmSingleFingerQuality thumbs-frmSignon; do
  [ "$(head -c 8 "$work/images/$name.png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ]
done
# Its folder is the user's alone, as its files are.
[ "$(stat -c %a "$work/images")" = 700 ]
[ -z "$(find "$work/images" -type f ! -perm 600)" ]
# The library's compression ratio is 10.
"$4" "$work/received" 880001 "$work/images" 10
# A relative library path is refused: the library is never looked for on the search path.
if "$desk/qv_front_office" --library libQVIntegrationDLL.so --host 127.0.0.1 --port 1 --images "$work/x"; then
  exit 1
fi
