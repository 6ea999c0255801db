/*
 * Checks an image record's arguments and header, then copies a raw image through or has a squeezed
 * payload decoded into the pixels behind the output's header. Both entry points take the raw size
 * from the same header fields, so a buffer sized by the first is large enough for the second.
 * Decoder results are folded into the public codes, and no state is kept between calls.
 */
#include "sensor_kit/image/PicSqueeze.h"

#include <cstring>

#include "sensor_kit/image/SqueezeDecoder.h"
#include "sensor_kit/image/SqueezedImageFormat.h"

namespace pic_squeeze {
namespace {

int PublicCode(DecodeResult r) {
  switch (r) {
    case kDecodeOk:
      return COMPRESS_OK;
    case kDecodeBadStream:
    case kDecodeBadParameters:
      return COMPRESS_ERR_PARAMETER;
    case kDecodeNoMemory:
      return COMPRESS_ERR_MEMORY;
    case kDecodeBadDimensions:
      return COMPRESS_ERR_FAILED;
  }
  return COMPRESS_ERR_FAILED;
}

uint32_t HeaderRawSize(const uint8_t* image) {
  return RawImageSize(ReadLe16(image + image_header::kRows), ReadLe16(image + image_header::kColumns));
}

}  // namespace
}  // namespace pic_squeeze

extern "C" {

int COMPRESS_GetRawImageSize(const uint8_t* image, uint32_t length, uint32_t* size) {
  if (image == nullptr || size == nullptr || length < pic_squeeze::image_header::kSize) return COMPRESS_ERR_PARAMETER;
  *size = pic_squeeze::HeaderRawSize(image);
  return COMPRESS_OK;
}

int COMPRESS_UnCompressImage(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t* outputLength) {
  namespace header = pic_squeeze::image_header;
  if (input == nullptr || output == nullptr || outputLength == nullptr || inputLength < header::kSize) {
    return COMPRESS_ERR_PARAMETER;
  }
  const uint32_t rawSize = pic_squeeze::HeaderRawSize(input);
  // Checked before the kind, so raw and squeezed input both need the full room: 173068 bytes for
  // 416 x 416.
  if (*outputLength < rawSize) return COMPRESS_ERR_PARAMETER;
  if (input[header::kKind] == header::kKindRaw) {
    if (inputLength < rawSize) return COMPRESS_ERR_PARAMETER;
    // Input beyond the raw size is ignored, and *outputLength keeps the caller's value on this
    // path.
    std::memcpy(output, input, rawSize);
    return COMPRESS_OK;
  }
  if (input[header::kKind] != header::kKindSqueezed || input[header::kFlags] != header::kFlagsSqueezed) {
    return COMPRESS_ERR_PARAMETER;
  }
  const uint16_t rows = pic_squeeze::ReadLe16(input + header::kRows);
  const uint16_t columns = pic_squeeze::ReadLe16(input + header::kColumns);
  const int r = pic_squeeze::PublicCode(pic_squeeze::DecodeSqueezedPayload(
      input + header::kSize, inputLength - header::kSize, columns, rows, output + header::kSize));
  if (r != COMPRESS_OK) return r;
  // Written after the decode, so a failed one leaves the output's header bytes untouched.
  std::memcpy(output, input, header::kSize);
  output[header::kKind] = header::kKindRaw;
  output[header::kFlags] = header::kFlagsDecompressed;
  *outputLength = rawSize;
  return COMPRESS_OK;
}

}  // extern "C"
