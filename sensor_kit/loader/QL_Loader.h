#pragma once
// A firmware bundle read into memory: the coherence values that name the firmware and one record
// per package. The bundle is usually appended to a copy of the loader program itself.
//
// File layout (integers u32 little-endian; S file size, D directory offset):
//   0      D bytes of anything (the program), covered by the CRC only
//   D      N, number of packages; then N package sizes
//          L, then L bytes of coherence text (lines ended by CR LF)
//          the N packages back to back
//   S-6    D
//   S-2    CRC-16/XMODEM of bytes 0..S-3, most significant byte first
//
// Coherence keys (found by substring, lines in any order): "Coherence Hash pour :" (required),
// "SOFTWARE_REFERENCE=" and "Hash=" (value up to the line feed less the character before it),
// "VERSION_RELEASE=" (value up to CR LF). An empty reference or version, or two packages of one
// identifier, make a bundle the reader refuses.

#include <cstdint>
#include <string>
#include <vector>

#include "sensor_kit/loader/QL_Codes.h"

namespace kpt_loader {

constexpr uint32_t QL_FLAG_REPORT = 0x01;
constexpr uint32_t QL_FLAG_NO_GARBAGE_COLLECTOR = 0x10;
constexpr uint32_t QL_FLAG_20 = 0x20;

constexpr size_t QL_TEXT = 256;          // every text field, terminator included
constexpr size_t QL_PACKAGE_NAME = 134;  // 133 characters and the zero
constexpr size_t QL_HASH_DIGITS = 30;    // 15 bytes in hexadecimal

struct BundlePackage {
  uint32_t size = 0;
  const uint8_t* data = nullptr;  // inside the loader's tail buffer
  uint8_t identifier = 0;
  uint8_t day = 0;
  uint8_t month = 0;
  uint8_t year = 0;
  uint8_t erasable = 0;
  uint8_t kind = 0;
  uint8_t flags = 0;
  uint32_t codeSize = 0;
  uint8_t check[2] = {};
  char name[QL_PACKAGE_NAME] = {};
};

struct QL_Loader {
  char codeHash[QL_TEXT] = {};
  char softwareReference[QL_TEXT] = {};
  char version[QL_TEXT] = {};
  std::vector<BundlePackage> records;
  uint32_t recordCount = 0;
  std::vector<uint8_t> tail;  // the bytes from D to the end of the file
  uint8_t report = 0;
  uint8_t noGarbageCollector = 0;
  uint8_t flag20 = 0;
  char reportSuffix[QL_TEXT] = {};
  // Set once a report line could not be written (the report is incomplete).
  mutable uint8_t reportLost = 0;

  // Flags combine QL_FLAG_*; any other bit gives -830 and changes nothing. The suffix (null: none)
  // is kept to 255 characters.
  int Init(uint32_t flags, const char* suffix);
};

// Reads and checks the bundle file into the loader: 0, -831 (cannot open), -832 (CRC), -833
// (directory, sizes, coherence text or a package header that does not hold).
int QL_SLib_InitLoader(const char* path, QL_Loader* loader);
// The same on bytes already in memory (the whole file).
int QL_ReadBundle(const uint8_t* bytes, size_t size, QL_Loader* loader);
// Frees the records and the tail; harmless twice or after a failed read.
void KPT_QL_CloseLoader(QL_Loader* loader);

}  // namespace kpt_loader
