#!/usr/bin/env bash
# The simulator programs as a person trying the kits meets them: arguments that are not what the
# usage asks for are refused at once with the usage, `help` lists the commands on both consoles,
# the sensor's help says what lies on its platen at the start, a scanner's missing folder is said
# so, and several USB sensors can be simulated in one device tree.
# Usage: simulator_programs_test.sh <sensor_simulator> <slap_scanner_sim>
set -uo pipefail
sensor=$1
scanner=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
# fail <what>: counted, with what the program last said.
fail() {
  echo "FAIL $1" >&2
  cat "$work/out" "$work/err" 2>/dev/null | sed 's/^/  said: /' >&2
  failures=$((failures + 1))
}

# Refused arguments: status 2, the usage on standard error, nothing served.
refused() {
  local name=$1
  shift
  timeout 60 "$@" </dev/null >"$work/out" 2>"$work/err"
  local status=$?
  if [ "$status" -ne 2 ] || ! grep -q "usage" "$work/err" || [ -s "$work/out" ]; then
    fail "$name: status $status"
  fi
}
mkdir -p "$work/folder"
refused "scanner type abc" "$scanner" "$work/folder" abc
refused "scanner type 5x" "$scanner" "$work/folder" 5x
refused "scanner serial notanumber" "$scanner" "$work/folder" 0 notanumber
refused "scanner serial -5" "$scanner" "$work/folder" 50 -5
refused "scanner serial past 32 bits" "$scanner" "$work/folder" 50 4294967296
refused "scanner scene" "$scanner" "$work/folder" 0 1001 slab
refused "scanner too many" "$scanner" "$work/folder" 0 1001 slap more
refused "sensor number 0" "$sensor" usb "$work/tree" "$work/dev" 0
refused "sensor number 100" "$sensor" usb "$work/tree" "$work/dev" 100
refused "sensor number x" "$sensor" usb "$work/tree" "$work/dev" x
[ -z "$(ls -A "$work/folder")" ] || fail "a refused scanner left a socket"

# A folder that is not there is said to be missing.
timeout 60 "$scanner" "$work/nofolder" 0 </dev/null >"$work/out" 2>"$work/err"
status=$?
if [ "$status" -ne 1 ] || [ "$(cat "$work/err")" != "no such folder: $work/nofolder" ] || [ -s "$work/out" ]; then
  fail "scanner without its folder: status $status"
fi

# --help says the platen holds a finger at the start.
"$sensor" --help >"$work/out" 2>"$work/err" || fail "sensor --help"
grep -q "at the start master 1's finger lies on it" "$work/out" || fail "sensor --help: the finger at the start"

# Each program below serves until it is stopped; its standard input and output are fifos the
# test holds open, each wait for its answer bounded by read's time-out. A program that has not
# ended 10 s after it was told to stop is killed, so that a hang on the way out (the sanitizer's
# leak check has been seen to hang there on a loaded machine) cannot hold the test.
# start <name> <program> <argument>...: the program runs; fds IN_<name> and OUT_<name>.
start() {
  local name=$1
  shift
  mkfifo "$work/$name.in" "$work/$name.out"
  timeout --kill-after=10 120 "$@" <"$work/$name.in" >"$work/$name.out" 2>"$work/err" &
  pids+=($!)
  exec {in}>"$work/$name.in" {out}<"$work/$name.out"
  printf -v "IN_$name" %s "$in"
  printf -v "OUT_$name" %s "$out"
}
# await <fd> <line>: reads the program's output until that line; the lines read go to $work/out.
await() {
  : >"$work/out"
  local line
  while IFS= read -r -t 60 line <&"$1"; do
    echo "$line" >>"$work/out"
    [ "$line" = "$2" ] && return 0
  done
  return 1
}

# `help` on each console: the command list, then the next command still answered.
start sensor "$sensor"
start scanner "$scanner" "$work/folder"
for name in sensor scanner; do
  in_fd="IN_$name"
  out_fd="OUT_$name"
  read -r -t 60 _ <&"${!out_fd}" || fail "$name: no line served"
  printf 'help\nlift\n' >&"${!in_fd}"
  await "${!out_fd}" lifted || fail "$name: lift after help"
  grep -q "refused: help" "$work/out" && fail "$name: help refused"
  # A line of each list.
  listed="refuse-saves <id> <n>"
  [ "$name" = scanner ] && listed="stall read | stall write"
  grep -qF "$listed" "$work/out" || fail "$name: help lists the commands"
done

# One finger of the slap's hand laid alone; a finger the hand does not have refused.
printf 'alone left ring\nalone right toe\nlift\n' >&"$IN_scanner"
await "$OUT_scanner" lifted || fail "scanner: lift after alone"
[ "$(head -n 2 "$work/out" | tr '\n' '|')" = "placed|refused: alone right toe|" ] || fail "scanner: alone"

# Two USB sensors in one tree, each under its own serial number and line (plugged in before the
# program names its line).
mkdir -p "$work/tree" "$work/dev"
for n in 1 2; do
  start "usb$n" "$sensor" usb "$work/tree" "$work/dev" "$n"
  out_fd="OUT_usb$n"
  read -r -t 60 _ <&"${!out_fd}" || fail "sensor $n: no line served"
done
grep -rqs "SIM0001" "$work/tree" || fail "sensor 1 in the tree"
grep -rqs "SIM0002" "$work/tree" || fail "sensor 2 in the tree"
[ -e "$work/dev/ttyACM0" ] && [ -e "$work/dev/ttyACM1" ] || fail "two lines"

[ "$failures" -eq 0 ] && echo "simulator programs: arguments, help and several USB sensors"
exit $((failures > 0))
