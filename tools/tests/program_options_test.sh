#!/usr/bin/env bash
# Every program of the system answers --help with its usage on standard output and status 0, and
# a wrong option with its usage on standard error and a status other than 0, at once: a program
# that starts serving instead is stopped by the bound and fails.
# Usage: program_options_test.sh <program>...
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL $1: $2" >&2
  sed 's/^/  out: /' "$work/out" >&2
  sed 's/^/  err: /' "$work/err" >&2
  failures=$((failures + 1))
}
# run <program> <argument>: its status, the outputs in $work/out and $work/err.
run() {
  timeout 60 "$1" "$2" </dev/null >"$work/out" 2>"$work/err"
}
for program in "$@"; do
  name=$(basename "$program")
  run "$program" --help
  status=$?
  if [ "$status" -ne 0 ]; then
    fail "$name --help" "status $status"
  elif ! grep -q "usage" "$work/out" || ! grep -q "$name" "$work/out"; then
    fail "$name --help" "no usage naming the program on standard output"
  fi
  run "$program" --no-such-option
  status=$?
  if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
    fail "$name --no-such-option" "status $status"
  elif ! grep -q "usage" "$work/err" || ! grep -q "$name" "$work/err"; then
    fail "$name --no-such-option" "no usage naming the program on standard error"
  fi
done
[ "$failures" -eq 0 ] && echo "$# programs answer --help and a wrong option"
exit $((failures > 0))
