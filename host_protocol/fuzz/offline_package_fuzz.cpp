// Offline data packages from files and peers. The first byte chooses what the rest is: a whole
// package as it arrives, or a plain body that is sealed here under a fixed header, so that the
// parsing behind the cipher and the compression is reached as well.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "host_protocol/Compression.h"
#include "host_protocol/Generalfunctions.h"
#include "host_protocol/OfflinePackage.h"
#include "host_protocol/WireBytes.h"

namespace {

class QuietPackages : public relay::TOfflinePackages {
 protected:
  void DoMessage(const std::string&, const std::string&, const std::string&, int16_t, int16_t, bool) override {}
};

std::vector<uint8_t> Seal(const uint8_t* body, size_t size) {
  using Header = relay::STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER;
  std::vector<uint8_t> plain(body, body + size), package(Header::Size, 0);
  uint8_t compression = 1;
  if (!relay::CompressDataZIP(plain, compression)) return {};
  for (size_t i = 0; i < 16; ++i) package[Header::OffsetGUID + i] = static_cast<uint8_t>(i * 37 + 1);
  package[Header::OffsetCompressionType] = compression;
  relay::WireWriter(package).U32(Header::OffsetBodyLength, static_cast<uint32_t>(plain.size()));
  const auto keys = relay::KeysOfOfflineHeader(package.data());
  relay::EncryptDES3(plain.data(), static_cast<uint32_t>(plain.size()), keys.Key1, keys.Key2, keys.Key3);
  package.insert(package.end(), plain.begin(), plain.end());
  return package;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> package =
      data[0] & 1 ? Seal(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
  QuietPackages reader;
  relay::ApplicantStaticData staticData;
  std::string userID;
  uint16_t userDataLength = 0;
  std::vector<uint8_t> userData, additional;
  relay::FingerSlots<uint16_t> sizes{};
  relay::FingerSlots<std::vector<uint8_t>> images;
  uint32_t additionalSize = 0;
  relay::OfflinePackageOutputs out;
  out.StaticData = &staticData;
  out.UserID = &userID;
  out.UserDataLength = &userDataLength;
  out.UserData = &userData;
  out.Fingers.ImageSize = &sizes;
  out.Fingers.Image = &images;
  out.AdditionalDataSize = &additionalSize;
  out.AdditionalData = &additional;
  reader.ReadCivilMatchImageStoragePackage_Offline(package, true, out, data[0] & 2);
  reader.ReadCivilMatchImageStoragePackage_Offline(package, false, {}, false);
  return 0;
}
