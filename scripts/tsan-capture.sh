#!/usr/bin/env bash
# Builds the slap-scanner SDK's test program with ThreadSanitizer (build/tsan) and runs the capture
# tests on it: the acquisition and processing threads, the completion path and the blocking takes
# against the simulated scanners. Not part of CI. Extra arguments go to the test program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}

cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$root/build/tsan" -j "$jobs" --target wx_sdk_frame_test
# The OpenMP runtime and OpenCV's thread pool are not instrumented: their threads would show as
# races of their own, so the row loops run on the calling thread.
export OMP_NUM_THREADS=1
export OPENCV_FOR_THREADS_NUM=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$root/build/tsan/scanner_sdk/wx_sdk_frame_test" --gtest_filter='*Capture*' "$@"
