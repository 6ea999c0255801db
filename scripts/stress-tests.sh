#!/usr/bin/env bash
# Runs the test command on a fresh clone of this checkout's HEAD, three times with every core kept
# busy (stress-ng) and three times held to two cores (taskset), and prints the time of each run.
# It takes hours; it is not part of CI. Stops at the first failing run, whose log it names.
#   scripts/stress-tests.sh [<runs loaded> [<runs on two cores>]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
loaded_runs=${1:-3}
two_core_runs=${2:-3}

"$root/scripts/install-deps.sh"
work=$(mktemp -d)
stress_pid=
cleanup() {
  [ -n "$stress_pid" ] && kill "$stress_pid" 2>/dev/null && wait "$stress_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
logs=$root/build/stress-logs
mkdir -p "$logs"

# One run: a clean clone, the test command under the given prefix, its time.
run() {
  local name=$1
  shift
  rm -rf "$work/clone"
  git clone -q "$root" "$work/clone"
  local start=$SECONDS
  if ! "$@" "$work/clone/scripts/test.sh" >"$logs/$name.log" 2>&1; then
    echo "$name: FAILED after $((SECONDS - start)) s, see $logs/$name.log"
    exit 1
  fi
  echo "$name: passed in $((SECONDS - start)) s"
}

stress-ng --cpu 0 --quiet &
stress_pid=$!
for i in $(seq 1 "$loaded_runs"); do run "loaded-$i" env; done
kill "$stress_pid"
wait "$stress_pid" 2>/dev/null || true
stress_pid=

for i in $(seq 1 "$two_core_runs"); do run "two-cores-$i" taskset -c 0,1; done
