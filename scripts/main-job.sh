#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job: the front-office program
# drives the integration library against the test AFIS host on loopback, with the simulated
# sensor and slap scanner; screenshots of the forms and the applicant's fingers go to
# build/main/main-job-images as PNG files. Options after it go to the program: --interactive
# lets a person at a display answer the forms.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/main" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/main" -j "$(nproc)" --target afis_test_host qv_front_office sensor_simulator \
  slap_scanner_sim QVIntegrationDLL
"$root/tools/run_main_job.sh" "$root/build/main/tools/afis_test_host" "$root/build/main/tools/qv_front_office" \
  "$root/tools/operators.txt" "$root/build/main/main-job-images" -- "$@"
