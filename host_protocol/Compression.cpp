#include "host_protocol/Compression.h"

#include <zlib.h>

namespace relay {

namespace {

constexpr size_t kLengthPrefix = 4;

}  // namespace

bool CompressDataZIP(std::vector<uint8_t>& data, uint8_t& compressionType, SmallData small) {
  const auto size = static_cast<uint32_t>(data.size());
  if (size < kMinCompressSize && small == SmallData::StayPlain) {
    compressionType = 0;
    return true;
  }
  compressionType = 1;
  // Room for zlib's worst case: data that does not shrink (fingerprint images already
  // compressed) still goes in the compressed form, a few bytes larger.
  uLongf packedLength = compressBound(size);
  std::vector<uint8_t> packed(kLengthPrefix + packedLength);
  if (compress2(packed.data() + kLengthPrefix, &packedLength, data.data(), size, 9) != Z_OK || packedLength == 0)
    return false;
  for (size_t i = 0; i < kLengthPrefix; ++i) packed[i] = static_cast<uint8_t>(size >> (8 * i));
  packed.resize(kLengthPrefix + packedLength);
  data.swap(packed);
  return true;
}

bool UnCompressDataZIP(std::vector<uint8_t>& data, uint32_t maxPlainSize, EmptyPlainData empty) {
  if (data.size() <= kLengthPrefix) return false;
  uint32_t declared = 0;
  for (size_t i = 0; i < kLengthPrefix; ++i) declared |= static_cast<uint32_t>(data[i]) << (8 * i);
  if (declared > maxPlainSize) return false;
  if (declared == 0 && empty == EmptyPlainData::Refuse) return false;

  // One spare byte tells a stream that inflates to more than it declared from one that fits.
  std::vector<uint8_t> plain(static_cast<size_t>(declared) + 1);
  uLongf plainLength = declared + 1;
  const int result = uncompress(plain.data(), &plainLength, data.data() + kLengthPrefix,
                                static_cast<uLong>(data.size() - kLengthPrefix));
  if (result != Z_OK || plainLength != declared) return false;
  plain.resize(declared);
  data.swap(plain);
  return true;
}

}  // namespace relay
