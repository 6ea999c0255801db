#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds once with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (the fuzz targets link the same objects as the tests), runs every test
# and each fuzz target briefly, then runs the tests of threads again under ThreadSanitizer. In each
# build a compiler warning fails the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"

CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON \
      -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DQV_FUZZ_SECONDS=5 -DQV_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build/sanitized" -j "$jobs"
ctest --test-dir "$root/build/sanitized" -L 'unit|fuzz' --output-on-failure -j "$jobs"

# The tests of the code that runs threads of its own, again under ThreadSanitizer.
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DQV_TSAN=ON -DQV_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build/tsan" -j "$jobs" --target thread_tests
ctest --test-dir "$root/build/tsan" -L threads --output-on-failure -j "$jobs"
