// The WAV check on byte images of whole files.

#include <gtest/gtest.h>

#include "scanner_sdk/WavData.h"
#include "scanner_sdk/tests/WavImages.h"

namespace wx_sdk {
namespace {

using scannertest::putLittleEndian;
using scannertest::wavFile;

// A chunk inserted between the format chunk and the data chunk.
std::vector<uint8_t> withChunkBeforeData(uint32_t declaredSize, std::size_t realSize) {
  std::vector<uint8_t> file = wavFile(1, 10);
  std::vector<uint8_t> chunk(8 + realSize, 0x11);
  std::memcpy(chunk.data(), "LIST", 4);
  putLittleEndian(chunk, 4, declaredSize, 4);
  file.insert(file.begin() + 36, chunk.begin(), chunk.end());
  return file;
}

TEST(WavData, FindsTheSamples) {
  struct {
    const char* name;
    std::vector<uint8_t> file;
    int64_t expected;
  } const cases[] = {
      {"canonical header", wavFile(1, 100), 44},
      {"no samples", wavFile(1, 0), 44},
      {"stereo", wavFile(2, 100), -1},
      {"odd chunk skipped by 8 + size", withChunkBeforeData(3, 3), 44 + 11},
      {"even chunk", withChunkBeforeData(4, 4), 44 + 12},
      {"chunk size running past the end", withChunkBeforeData(0x7FFFFFFF, 4), -1},
      {"chunk size near 4 GiB", withChunkBeforeData(0xFFFFFFF8, 4), -1},
      {"too short for the format fields", std::vector<uint8_t>(35, 0), -1},
  };
  for (const auto& test : cases) EXPECT_EQ(findWavData(test.file), test.expected) << test.name;
}

TEST(WavData, EachFormatFieldIsChecked) {
  struct {
    std::size_t at;
    uint32_t value;
    int bytes;
  } const cases[] = {{20, 3, 2}, {22, 0, 2}, {24, 48'000, 4}, {34, 8, 2}};
  for (const auto& test : cases) {
    std::vector<uint8_t> file = wavFile(1, 20);
    putLittleEndian(file, test.at, test.value, test.bytes);
    EXPECT_EQ(findWavData(file), -1) << test.at;
  }
}

TEST(WavData, TagsOtherThanDataAreNotLookedAt) {
  std::vector<uint8_t> file = wavFile(1, 20);
  std::memcpy(&file[0], "XXXX", 4);
  EXPECT_EQ(findWavData(file), 44);
}

TEST(WavData, ADataChunkClaimingMoreThanTheFileIsRefused) {
  std::vector<uint8_t> file = wavFile(1, 20);
  putLittleEndian(file, 40, 21, 4);
  EXPECT_EQ(findWavData(file), -1);
}

TEST(WavData, AFormatChunkLongerThanTheFileFindsNothing) {
  std::vector<uint8_t> file = wavFile(1, 20);
  putLittleEndian(file, 16, 0xFFFFFFF0, 4);
  EXPECT_EQ(findWavData(file), -1);
}

}  // namespace
}  // namespace wx_sdk
