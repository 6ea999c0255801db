#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job against the test AFIS host
# on loopback, capturing from the simulated sensor and the simulated slap scanner; the captured
# images go to build/main/main-job-images as PNG files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/main" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/main" -j "$(nproc)" --target afis_test_host afis_client_demo sensor_simulator \
  LumeriSDKInterface AWSEQUENCE slap_scanner_sim WX_SDK VQT_Segment
"$root/tools/run_main_job.sh" "$root/build/main/tools/afis_test_host" "$root/build/main/tools/afis_client_demo" \
  "$root/tools/operators.txt" "$root/build/main/main-job-images"
