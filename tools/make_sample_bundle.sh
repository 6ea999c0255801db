#!/usr/bin/env bash
# Makes a small firmware bundle to try the loader with against the simulated sensor:
#
#   tools/make_sample_bundle.sh OUT [REFERENCE [VERSION]]
#
# Behind a few bytes that stand for the loader program: two erasable packages, "main" (identifier
# 2) and "tables" (identifier 3), the coherence text naming REFERENCE (default KPT) and VERSION
# (default 1.0), the directory offset and the CRC-16/XMODEM of the file, most significant byte
# first. The bytes of each package are also written as OUT.2.pkg and OUT.3.pkg, so that a
# simulated sensor can be given an older firmware ("package <file>").
set -euo pipefail

out=${1:?usage: make_sample_bundle.sh OUT [REFERENCE [VERSION]]}
reference=${2:-KPT}
version=${3:-1.0}

# Byte strings are kept as hexadecimal text, two digits a byte.
u8() { printf '%02x' "$(($1 & 255))"; }
u32() { u8 "$1"; u8 "$(($1 >> 8))"; u8 "$(($1 >> 16))"; u8 "$(($1 >> 24))"; }
text() {
  local t=$1 i code
  for ((i = 0; i < ${#t}; i++)); do
    printf -v code '%d' "'${t:i:1}"
    u8 "$code"
  done
}
write() { printf '%b' "$(sed 's/../\\x&/g' <<<"$1")" >"$2"; }

# One package: header (check bytes, code size, identifier, kind 1, erasable, date 26/12/15), the
# two skipped blocks of the header (empty), the name and the code.
package() {
  local identifier=$1 name=$2 check=$3 code=$4
  u8 0; u8 "$check"; u8 0x34; u8 0
  u32 $((${#code} / 2))
  u8 0; u8 0; u8 "$identifier"; u8 1; u8 1; u8 15; u8 12; u8 26; u8 0; u8 0
  u32 3; u32 4
  text "$name"; u8 0
  printf '%s' "$code"
}

# The code bytes change with the version, so that a new version replaces the packages.
stamp=$(printf '%s' "$version" | cksum | cut -d' ' -f1)
main=$(package 2 main $((stamp & 255)) "$(text "main code $version")")
tables=$(package 3 tables $(((stamp >> 8) & 255)) "$(text "tables $version")")
coherence=$(text $'Coherence Hash pour :\r\nSOFTWARE_REFERENCE='"$reference"$'\r\nVERSION_RELEASE='"$version"$'\r\nHash=00112233445566778899AABBCCDDEE\r\n')

prefix=$(text "ELF!")
body="$prefix$(u32 2)$(u32 $((${#main} / 2)))$(u32 $((${#tables} / 2)))$(u32 $((${#coherence} / 2)))$coherence$main$tables"
body="$body$(u32 $((${#prefix} / 2)))"

crc=0
for ((i = 0; i < ${#body}; i += 2)); do
  crc=$((crc ^ (16#${body:i:2} << 8)))
  for ((bit = 0; bit < 8; bit++)); do
    if ((crc & 0x8000)); then crc=$(((crc << 1 ^ 0x1021) & 0xFFFF)); else crc=$(((crc << 1) & 0xFFFF)); fi
  done
done

write "$body$(u8 $((crc >> 8)))$(u8 "$crc")" "$out"
write "$main" "$out.2.pkg"
write "$tables" "$out.3.pkg"
echo "$out: $reference $version, packages 2 (main) and 3 (tables)"
