#!/usr/bin/env bash
# The main job's road against the test AFIS host: start the host on a loopback port, run the
# calling side (which starts the simulated sensor), stop the host. The captured images go to
# the image folder as PNG files; with a received folder, the host keeps there the WSQ images of
# the packages it received.
# Usage: run_main_job.sh <host program> <client program> <operators> <image folder> [<received folder>]
set -euo pipefail
host_program=$1 client_program=$2 operators=$3 images=$4 received=${5:-}
port=${QV_AFIS_PORT:-$(( 20000 + RANDOM % 20000 ))}
log=$(mktemp)
host_options=(--port "$port" --operators "$operators" --encodings "$(dirname "$operators")/operator_encodings.txt")
[ -n "$received" ] && host_options+=(--received "$received")
"$host_program" "${host_options[@]}" >"$log" 2>&1 &
host_pid=$!
trap 'kill "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 300); do grep -q "listening" "$log" && break; sleep 0.1; done
sed -n 1p "$log"
status=0
"$client_program" --host 127.0.0.1 --port "$port" --operator 1001 --identifier OPERATOR01 --images "$images" || status=$?
# Another operator with the first one's finger on the sensor is not verified.
"$client_program" --host 127.0.0.1 --port "$port" --operator 1002 --identifier OPERATOR02 --finger-of 1001 \
  --images "$images" || true
"$client_program" --host 127.0.0.1 --port "$port" --operator 4242 --identifier UNKNOWN42 --images "$images" || true
kill "$host_pid"
wait "$host_pid" || true
grep -v "^host: listening" "$log" || true
exit $status
