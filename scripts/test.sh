#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, runs the tests of threads again under
# ThreadSanitizer, then builds the fuzz targets with clang and runs each of them briefly. In each
# build a compiler warning fails the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"

cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS=-O1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQV_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
ctest --test-dir "$root/build/asan" --output-on-failure -j "$jobs"

# The tests of the code that runs threads of its own, again under ThreadSanitizer.
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DQV_TSAN=ON -DQV_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build/tsan" -j "$jobs" --target thread_tests
ctest --test-dir "$root/build/tsan" -L threads --output-on-failure -j "$jobs"

CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
      -DQV_FUZZ=ON -DQV_FUZZ_SECONDS=5 -DQV_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs" --target fuzzers
ctest --test-dir "$root/build/fuzz" -L fuzz --output-on-failure -j "$jobs"
