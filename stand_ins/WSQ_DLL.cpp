#include "stand_ins/WSQ_DLL.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/Wsq.h"

namespace {

constexpr char kVersion[] = "WSQ_DLL 1.0 (FBI WSQ 3.1)";

int DecodeResult(imaging::WsqStatus status) {
  using imaging::WsqStatus;
  switch (status) {
    case WsqStatus::Ok:
      return WSQ_OK;
    case WsqStatus::NotWsq:
      return WSQ_CORRUPT_NOT_WSQ;
    case WsqStatus::Truncated:
      return WSQ_CORRUPT_TRUNCATED;
    case WsqStatus::BadMarker:
      return WSQ_CORRUPT_MARKER;
    case WsqStatus::BadSegment:
      return WSQ_CORRUPT_SEGMENT;
    case WsqStatus::BadFrameHeader:
      return WSQ_CORRUPT_FRAME;
    case WsqStatus::BadTransformTable:
      return WSQ_CORRUPT_TRANSFORM_TABLE;
    case WsqStatus::UnsupportedFilter:
      return WSQ_CORRUPT_FILTER_LENGTH;
    case WsqStatus::BadQuantizationTable:
      return WSQ_CORRUPT_QUANTIZATION;
    case WsqStatus::BadHuffmanTable:
      return WSQ_CORRUPT_HUFFMAN_TABLE;
    case WsqStatus::MissingTable:
      return WSQ_CORRUPT_MISSING_TABLE;
    case WsqStatus::BadEntropyData:
      return WSQ_CORRUPT_ENTROPY_DATA;
    case WsqStatus::ImageTooLarge:
      return WSQ_CORRUPT_TOO_LARGE;
    case WsqStatus::BadScale:
      return WSQ_DECOMPRESS_BAD_SCALE;
    default:
      return WSQ_MEMORY_ERROR;
  }
}

}  // namespace

// The callers of the documented entry capture at the standard resolution.
extern "C" int wsq_compress_raw(const unsigned char* raw, int free_option, int rows, int columns, float ratio,
                                unsigned char /*option1*/, unsigned char /*option2*/, unsigned char** wsq,
                                int* wsq_size, float* ratio_achieved) {
  return wsq_compress_raw_ppi(raw, free_option, rows, columns, ratio, 1, 1, wsq, wsq_size, ratio_achieved,
                              imaging::kStandardPpi);
}

extern "C" int wsq_compress_raw_ppi(const unsigned char* raw, int free_option, int rows, int columns, float ratio,
                                    unsigned char /*option1*/, unsigned char /*option2*/, unsigned char** wsq,
                                    int* wsq_size, float* ratio_achieved, int ppi) {
  if (raw == nullptr) return WSQ_COMPRESS_NO_INPUT;
  if (free_option != 0) return WSQ_COMPRESS_BAD_FREE_OPTION;
  if (rows < 1 || rows > imaging::kWsqMaxSide) return WSQ_COMPRESS_BAD_ROWS;
  if (columns < 1 || columns > imaging::kWsqMaxSide || static_cast<long long>(rows) * columns > imaging::kWsqMaxPixels)
    return WSQ_COMPRESS_BAD_COLUMNS;
  if (!(ratio >= imaging::kWsqMinRatio && ratio <= imaging::kWsqMaxRatio)) return WSQ_COMPRESS_BAD_RATIO;
  if (wsq == nullptr || *wsq == nullptr) return WSQ_COMPRESS_NULL_OUTPUT;
  if (wsq_size == nullptr) return WSQ_COMPRESS_NULL_SIZE;
  if (ratio_achieved == nullptr) return WSQ_COMPRESS_NULL_RATIO;
  try {
    imaging::WsqEncodeOptions options;
    options.ratio = ratio;
    std::vector<unsigned char> stream;
    if (imaging::WsqEncode(imaging::GreyImage(raw, columns, rows, ppi), options, stream) != imaging::WsqStatus::Ok)
      return WSQ_COMPRESS_NO_MEMORY;  // the arguments were checked above; only memory is left
    if (*wsq_size < 0 || stream.size() > static_cast<std::size_t>(*wsq_size)) return WSQ_COMPRESS_OUTPUT_TOO_SMALL;
    std::memcpy(*wsq, stream.data(), stream.size());
    *wsq_size = static_cast<int>(stream.size());
    *ratio_achieved = static_cast<float>(static_cast<double>(rows) * columns / static_cast<double>(stream.size()));
    return WSQ_OK;
  } catch (...) {
    return WSQ_COMPRESS_NO_MEMORY;
  }
}

extern "C" int wsq_decompress_raw(const unsigned char* wsq, int wsq_size, int scale, int* rows, int* columns,
                                  unsigned char* black, unsigned char* white, int* raw_size, unsigned char** raw) {
  int ppi = 0;
  return wsq_decompress_raw_ppi(wsq, wsq_size, scale, rows, columns, black, white, raw_size, raw, &ppi);
}

extern "C" int wsq_decompress_raw_ppi(const unsigned char* wsq, int wsq_size, int scale, int* rows, int* columns,
                                      unsigned char* black, unsigned char* white, int* raw_size, unsigned char** raw,
                                      int* ppi) {
  if (wsq == nullptr || wsq_size <= 0) return WSQ_DECOMPRESS_NO_INPUT;
  if (scale != 1 && scale != 2 && scale != 4) return WSQ_DECOMPRESS_BAD_SCALE;
  if (rows == nullptr) return WSQ_DECOMPRESS_NULL_ROWS;
  if (columns == nullptr) return WSQ_DECOMPRESS_NULL_COLUMNS;
  if (black == nullptr) return WSQ_DECOMPRESS_NULL_BLACK;
  if (white == nullptr) return WSQ_DECOMPRESS_NULL_WHITE;
  if (raw_size == nullptr) return WSQ_DECOMPRESS_NULL_SIZE;
  if (raw == nullptr) return WSQ_DECOMPRESS_NULL_OUTPUT;
  if (ppi == nullptr) return WSQ_DECOMPRESS_NULL_PPI;
  try {
    imaging::WsqImage image;
    const int result = DecodeResult(imaging::WsqDecode(wsq, static_cast<std::size_t>(wsq_size), scale, image));
    if (result != WSQ_OK) return result;
    auto* pixels = static_cast<unsigned char*>(std::malloc(image.pixels.size()));
    if (pixels == nullptr) return WSQ_MEMORY_ERROR;
    std::memcpy(pixels, image.pixels.data(), image.pixels.size());
    *rows = image.height;
    *columns = image.width;
    *black = image.black;
    *white = image.white;
    *raw_size = static_cast<int>(image.pixels.size());
    *raw = pixels;
    *ppi = image.ppi;
    return WSQ_OK;
  } catch (...) {
    return WSQ_MEMORY_ERROR;
  }
}

extern "C" int wsq_version(char* text, int size) {
  if (text == nullptr) return WSQ_VERSION_NULL_TEXT;
  if (size < static_cast<int>(sizeof kVersion) - 1) return WSQ_VERSION_TEXT_TOO_SMALL;
  std::memcpy(text, kVersion, sizeof kVersion);
  return WSQ_OK;
}
