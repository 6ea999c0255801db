#!/usr/bin/env bash
# The main job's road against the test AFIS host: start the host on a loopback port, run the
# front-office program (which starts the simulated sensor and slap scanner and drives the
# integration library's forms), stop the host. Screenshots of the forms and the applicant's
# fingers go to the image folder as PNG files; with a received folder, the host keeps there the
# WSQ images of the packages it received. Further arguments go to the program (--interactive).
#
# The program runs from a copy in a desk folder of this run beside the image folder
# (main-job-desk, emptied first), so the library's settings file beside it is this run's: the
# program's own folder keeps no port of a run. The run's settings put the trace and timing logs
# into the desk folder too, where the slap scanner's device log goes.
# Usage: run_main_job.sh <host program> <front-office program> <operators> <image folder>
#                        [<received folder>] [-- <program options>]
set -euo pipefail
host_program=$1 front_office=$2 operators=$3 images=$4
shift 4
received=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then received=$1; shift; fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
# The applicants' fingers and forms: the folder is as private as its files, also when an earlier
# run made it otherwise.
mkdir -p "$images"
chmod 700 "$images"
desk=$(cd "$(dirname "$images")" && pwd)/main-job-desk
rm -rf "$desk"
mkdir "$desk"
cp "$front_office" "$desk/qv_front_office"
printf '[HostRequest]\r\nTracing path=%s\r\nTiming path=%s\r\n' "$desk/Trace Files" "$desk/Timing Files" \
  >"$desk/QVIntegrationDLL.ini"
source "$(dirname "$0")/test_host.sh"
start_test_host "$host_program" "$operators" "$received"
trap stop_test_host EXIT
"$desk/qv_front_office" --host 127.0.0.1 --port "$test_host_port" --images "$images" "$@"
