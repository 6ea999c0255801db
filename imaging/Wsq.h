// WSQ gray-scale fingerprint image compression (FBI WSQ, version 3.1): the encoder and the
// decoder of 8-bit grey images at 500 ppi.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/GreyImage.h"

namespace imaging {

enum class WsqStatus {
  Ok = 0,
  // encoding
  BadImage,  // no pixels, or a side outside 1..kWsqMaxSide, or more than kWsqMaxPixels
  BadRatio,  // requested ratio outside kWsqMinRatio..kWsqMaxRatio
  // decoding; each names the part of the stream found wrong
  BadScale,    // scale other than 1, 2 or 4
  NotWsq,      // the stream does not begin with the SOI marker
  Truncated,   // the stream ends inside a segment or before EOI
  BadMarker,   // unknown, repeated or misplaced marker
  BadSegment,  // a segment's length does not fit its content
  BadFrameHeader,
  BadTransformTable,
  UnsupportedFilter,  // even-length filters: not used by any encoder in service, not read here
  BadQuantizationTable,
  BadHuffmanTable,
  MissingTable,  // a block or the image needs a table or frame header not yet given
  BadEntropyData,
  ImageTooLarge,  // the frame header asks for more than kWsqMaxPixels
  // both
  OutOfMemory,
};

inline constexpr int kWsqMaxSide = 65535;
inline constexpr std::int64_t kWsqMaxPixels = 40'000'000;
inline constexpr double kWsqMinRatio = 2.0;
inline constexpr double kWsqMaxRatio = 100.0;

struct WsqEncodeOptions {
  double ratio = 10.0;  // requested size of the raw image over the size of the stream
};

// Compresses the image into `stream`, replacing its content; the image's ppi is recorded in the
// NISTCOM comment (-1 when unknown).
// The stream holds SOI, the NISTCOM comment, DTT, DQT, two DHT, SOF, three blocks and EOI; its
// size comes within about one percent of width * height / ratio unless the image holds too
// little detail to fill it.
WsqStatus WsqEncode(const GreyImage& image, const WsqEncodeOptions& options, std::vector<std::uint8_t>& stream);

// A decoded image and the scanner levels its frame header gave.
struct WsqImage : GreyImage {
  std::uint8_t black = 0;    // scanner black level from the frame header
  std::uint8_t white = 255;  // scanner white level from the frame header
};

// Decodes a whole stream of `size` bytes. Scale 1 gives the full image; 2 and 4 give the image
// at half or a quarter of each side, reconstructed from the low-frequency subbands only.
// Never reads outside [data, data + size).
WsqStatus WsqDecode(const std::uint8_t* data, std::size_t size, int scale, WsqImage& image);

}  // namespace imaging
