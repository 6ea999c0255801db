#include "sensor_kit/loader/tests/BundleBuilder.h"

#include "sensor_kit/serial/SerialPacket.h"

namespace loader_testing {
namespace {

void Put32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

Bytes MakePackage(const PackageSpec& spec) {
  Bytes p(18, 0);
  p[1] = spec.check[0];
  p[2] = spec.check[1];
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(spec.codeSize >> (8 * i));
  p[10] = spec.identifier;
  p[11] = spec.kind;
  p[12] = spec.erasable;
  p[13] = spec.day;
  p[14] = spec.month;
  p[15] = spec.year;
  p[17] = spec.flags;
  Put32(p, spec.stepA);
  p.resize(19 + spec.stepA, 0xAA);
  Put32(p, spec.stepB);
  p.resize(19 + spec.stepA + spec.stepB, 0xBB);
  p.insert(p.end(), spec.name.begin(), spec.name.end());
  if (spec.terminateName) p.push_back(0);
  p.insert(p.end(), spec.content.begin(), spec.content.end());
  return p;
}

std::string CoherenceText(const std::string& reference, const std::string& version, const std::string& hash,
                          const std::string& lineEnd) {
  return "Coherence Hash pour :" + lineEnd + "SOFTWARE_REFERENCE=" + reference + lineEnd +
         "VERSION_RELEASE=" + version + lineEnd + "Hash=" + hash + lineEnd;
}

Bytes BundleBuilder::Build() const {
  Bytes out = prefix;
  const auto d = static_cast<uint32_t>(out.size());
  Put32(out, count.value_or(static_cast<uint32_t>(packages.size())));
  for (size_t i = 0; i < packages.size(); ++i) {
    const auto stated = i < sizes.size() ? sizes[i] : std::nullopt;
    Put32(out, stated.value_or(static_cast<uint32_t>(packages[i].size())));
  }
  Put32(out, length.value_or(static_cast<uint32_t>(coherence.size())));
  out.insert(out.end(), coherence.begin(), coherence.end());
  for (const auto& package : packages) out.insert(out.end(), package.begin(), package.end());
  Put32(out, directory.value_or(d));
  const uint16_t crc = kpt_tlrs232::Crc16(out.data(), out.size());
  const uint8_t high = static_cast<uint8_t>(crc >> 8), low = static_cast<uint8_t>(crc);
  out.push_back(crcLowByteFirst ? low : high);
  out.push_back(crcLowByteFirst ? high : low);
  return out;
}

}  // namespace loader_testing
