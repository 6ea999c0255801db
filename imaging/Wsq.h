// WSQ gray-scale fingerprint image compression (FBI WSQ, version 3.1): the encoder and the
// decoder of 8-bit grey images; the resolution travels in the stream's NISTCOM comment.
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
// The resolution of an image whose stream does not give it, and what the NISTCOM comment then holds.
inline constexpr int kWsqUnknownPpi = -1;

struct WsqEncodeOptions {
  double ratio = 10.0;  // requested size of the raw image over the size of the stream
};

// Compresses the image into `stream`, replacing its content; the image's ppi is recorded in the
// NISTCOM comment (kWsqUnknownPpi when it is not positive).
// The stream holds SOI, the NISTCOM comment, DTT, DQT, two DHT, SOF, three blocks and EOI. It
// sends every subband below 60 whose variance reaches 1.01, with the standard's bin widths over
// one quality factor q, which alone sets the size (the variances over the middle of each subband,
// or over whole subbands where subbands 0 to 3 hold less than 20,000 together in their middle): within 2 % of width *
// height / ratio, mostly within 0.3 %. Where no quantisation gives such a size, the stream is the largest found below
// the requested size: the size can jump across that band on an image that was WSQ-coded before
// (its coefficients cluster where the old bins put them), and an image with too little detail
// never fills it. Only where even the coarsest stream is larger than requested (a tiny image,
// whose tables alone are larger) is the stream larger: then it is the smallest found.
WsqStatus WsqEncode(const GreyImage& image, const WsqEncodeOptions& options, std::vector<std::uint8_t>& stream);

// A decoded image and the scanner levels its frame header gave. Its ppi is the resolution the
// stream's NISTCOM comment gives, divided by the scale; kWsqUnknownPpi when the stream gives none.
struct WsqImage : GreyImage {
  std::uint8_t black = 0;    // scanner black level from the frame header
  std::uint8_t white = 255;  // scanner white level from the frame header
};

// Decodes a whole stream of `size` bytes. Scale 1 gives the full image; 2 and 4 give the image
// at half or a quarter of each side, reconstructed from the low-frequency subbands only.
// Never reads outside [data, data + size).
WsqStatus WsqDecode(const std::uint8_t* data, std::size_t size, int scale, WsqImage& image);

}  // namespace imaging
