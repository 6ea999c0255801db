#!/usr/bin/env bash
# Builds optimised and runs every benchmark, printing its figures. Never fails on a number.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BENCH=ON >/dev/null
cmake --build "$root/build/bench" -j "$(nproc)" --target benchmarks
for b in "$root"/build/bench/bench/*/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
