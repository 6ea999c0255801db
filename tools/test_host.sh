# Sourced by the scripts that run a calling side against the test AFIS host on loopback.
#
# start_test_host <host program> <operators> [<received folder>]
#   starts the host with the operators (and their kept encodings beside them) on a free port
#   (QV_AFIS_PORT, or a random one tried again when taken), sets test_host_port; with a received
#   folder the host keeps there the WSQ images of the packages it received.
# stop_test_host
#   stops it and prints what it logged.

start_test_host() {
  local program=$1 operators=$2 received=${3:-}
  local options=(--operators "$operators" --encodings "$(dirname "$operators")/operator_encodings.txt")
  [ -n "$received" ] && options+=(--received "$received")
  test_host_log=$(mktemp)
  for _ in 1 2 3 4 5; do
    test_host_port=${QV_AFIS_PORT:-$((20000 + RANDOM % 20000))}
    "$program" --port "$test_host_port" "${options[@]}" >"$test_host_log" 2>&1 &
    test_host_pid=$!
    # Its own ready line, or gone because the port was taken (its error names the listening port
    # too, so only the ready line counts). A host that neither is ready nor ends is stopped.
    local polls=0
    while kill -0 "$test_host_pid" 2>/dev/null && ! grep -q "^host: listening on " "$test_host_log" &&
      [ $((polls += 1)) -le 1200 ]; do sleep 0.05; done
    grep -q "^host: listening on " "$test_host_log" && { grep -m 1 "^host: listening on " "$test_host_log"; return 0; }
    kill "$test_host_pid" 2>/dev/null || true
    wait "$test_host_pid" 2>/dev/null || true
  done
  cat "$test_host_log" >&2
  return 1
}

stop_test_host() {
  kill "$test_host_pid" 2>/dev/null || true
  wait "$test_host_pid" 2>/dev/null || true
  grep -v "^host: listening" "$test_host_log" || true
  rm -f "$test_host_log"
}

# expect_export_lines <output> <expected line>...
#   the output's export lines (those starting "QV"), in order, each matching its expected line (an
#   extended regular expression); says which does not.
expect_export_lines() {
  local out=$1
  shift
  local expected=("$@") calls i
  mapfile -t calls < <(grep "^QV" <<<"$out")
  [ "${#calls[@]}" -eq "${#expected[@]}" ] || { echo "${#calls[@]} export lines, ${#expected[@]} expected"; return 1; }
  for i in "${!expected[@]}"; do
    [[ "${calls[$i]}" =~ ^${expected[$i]}$ ]] || { echo "line $i: '${calls[$i]}' is not '${expected[$i]}'"; return 1; }
  done
}
