#!/usr/bin/env bash
# The main job's road against the test AFIS host: start the host on a loopback port, run the
# front-office program (which starts the simulated sensor and slap scanner and drives the
# integration library's forms), stop the host. Screenshots of the forms and the applicant's
# fingers go to the image folder as PNG files; with a received folder, the host keeps there the
# WSQ images of the packages it received. Further arguments go to the program (--interactive).
# Usage: run_main_job.sh <host program> <front-office program> <operators> <image folder>
#                        [<received folder>] [-- <program options>]
set -euo pipefail
host_program=$1 front_office=$2 operators=$3 images=$4
shift 4
received=""
if [ $# -gt 0 ] && [ "$1" != "--" ]; then received=$1; shift; fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift
source "$(dirname "$0")/test_host.sh"
start_test_host "$host_program" "$operators" "$received"
trap stop_test_host EXIT
"$front_office" --host 127.0.0.1 --port "$test_host_port" --images "$images" "$@"
