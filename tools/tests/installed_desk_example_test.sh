#!/usr/bin/env bash
# `cmake --install` of the build into a temporary prefix puts the libraries side by side in the
# library folder, the segmentation library's runtime data under the data folder (reached from
# beside the library), the programs, the C header and the pkg-config file; the C example is built
# there against the pkg-config file alone and, run against the test host with the people at the
# desk preloaded, signs the operator on and captures the applicant's ten fingers.
# Usage: installed_desk_example_test.sh <build folder> <example source> <host program> <operators>
#                                       <people preload list> <extra compiler flags> <C compiler>
set -euo pipefail
build=$1 example=$2 host_program=$3 operators=$4 preload=$5 flags=$6 compiler=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name QVIntegrationDLL.pc)")
libdir=$(pkg-config --variable=libdir QVIntegrationDLL)
for library in QVIntegrationDLL zlqQRMmain VandrelSlapScan VQT_Segment WX_SDK LumeriSDKInterface LUMERI_SDK KPT100 \
  KPT_Tlrs232 PicSqueeze WSQ_DLL tpapi KPT_TlUsb AWSEQUENCE; do
  [ -f "$libdir/lib$library.so" ] || { echo "lib$library.so not installed in $libdir"; exit 1; }
done
[ -f "$libdir/runtimedata/parms/$(ls "$libdir/runtimedata/parms" | head -1)" ]
[ -d "$prefix/share/qv-fingerprint/runtimedata/weights" ]
for program in KPT_RazerUzaziz KPT_TlUsbServer agentdb_template_maker afis_test_host sensor_simulator \
  slap_scanner_sim; do
  [ -x "$prefix/bin/$program" ] || { echo "$program not installed"; exit 1; }
done
# An installed program finds the installed libraries (the test host the sequence-check library).
"$prefix/bin/afis_test_host" --help >/dev/null
# The program's folder is the desk's: the library's settings file goes beside it.
mkdir "$work/desk"
# shellcheck disable=SC2046,SC2086
"$compiler" -std=c11 -Wall -Wextra -Werror $flags "$example" $(pkg-config --cflags --libs QVIntegrationDLL) \
  -Wl,-rpath,"$libdir" -o "$work/desk/qv_desk_example"
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
source "$(dirname "$0")/../test_host.sh"
start_test_host "$host_program" "$operators" >/dev/null
trap 'stop_test_host >/dev/null; rm -rf "$work"' EXIT
out=$(cd "$work/desk" && LD_PRELOAD=$preload ./qv_desk_example 127.0.0.1 "$test_host_port" OPERATOR01) ||
  { echo "$out"; exit 1; }
echo "$out"
ok="Success / No Error"
expected=(
  "QVCreateInterface +0  $ok"
  "QVSetConnectionDetails +0  $ok"
  "QVSetFingerCaptureDevice +0  $ok"
  "QVUserSignOn +0  $ok"
  "QVOfflineCapturePS +[1-9][0-9]+  $ok"
  "QVValidateOfflineDataPackage +0  $ok"
  "QVDestroyAllocatedMemory +0  $ok"
  "QVSignOffCurrentUser +0  $ok"
  "QVDestroyInterface +0  $ok"
)
expect_export_lines "$out" "${expected[@]}"
grep -q "^Taveno Host Port=$test_host_port" "$work/desk/QVIntegrationDLL.ini"
