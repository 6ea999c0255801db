#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent and quiet when everything is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config lld
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # The sanitized build's compiler, its sanitizers' runtime and its OpenMP runtime.
  clang libclang-rt-14-dev libomp-dev clang-format
  qt6-base-dev
  zlib1g-dev libssl-dev
  libusb-1.0-0-dev libudev-dev
  # sd-bus for logind's sleep signal; the tests give it a bus of their own.
  libsystemd-dev dbus-daemon
  # The emulated USB bus on which the scanner SDK's libusb back end is tested.
  umockdev libumockdev-dev
  libx11-dev libxtst-dev xvfb
  # The window manager of the interactive desk test's second run.
  openbox
  libopencv-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
  # The server that the agent database tests start as their own process, on a port and with a
  # configuration of their own; the package's service is not needed.
  firebird3.0-server
  # Keeps every core busy in scripts/stress-tests.sh.
  stress-ng
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# Packages that bring a service (the Firebird server) do not start it while being installed,
# unless the machine already has a policy of its own.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
