#pragma once
// Firmware bundles and packages made to measure for tests, good or deliberately broken.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace loader_testing {

using Bytes = std::vector<uint8_t>;

struct PackageSpec {
  uint8_t identifier = 2;
  uint8_t kind = 1;
  uint8_t erasable = 1;
  uint8_t day = 15, month = 12, year = 26;
  uint8_t flags = 0;
  uint32_t codeSize = 1000;
  uint8_t check[2] = {0x12, 0x34};
  std::string name = "package";
  uint32_t stepA = 3;  // B right after A
  uint32_t stepB = 4;  // the name right after B
  // From an array, not a list: the optimiser takes a list's bytes for uninitialized here.
  static constexpr uint8_t kContent[] = {0xC0, 0xDE};
  Bytes content = Bytes(std::begin(kContent), std::end(kContent));
  bool terminateName = true;
};

Bytes MakePackage(const PackageSpec& spec);

// The coherence text with its four keys; lineEnd ends every line.
std::string CoherenceText(const std::string& reference, const std::string& version, const std::string& hash,
                          const std::string& lineEnd = "\r\n");

struct BundleBuilder {
  Bytes prefix = {'E', 'L', 'F', '!'};
  std::string coherence = CoherenceText("KPT", "1.2.3", "00112233445566778899AABBCCDDEE");
  std::vector<Bytes> packages;
  // Values written in place of the true ones.
  std::optional<uint32_t> count, length, directory;
  std::vector<std::optional<uint32_t>> sizes;
  bool crcLowByteFirst = false;

  Bytes Build() const;
};

}  // namespace loader_testing
