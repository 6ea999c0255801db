#pragma once
// The simulated sensor's image records: a grey image as the raw record (kind 44) or squeezed
// (kind 60) the way the sensor compresses it, with the image a receiver rebuilds from it.

#include <cstdint>
#include <vector>

#include "imaging/GreyImage.h"
#include "sensor_kit/image/SqueezedImageFormat.h"

namespace simulators {

// The parameters the simulated sensor squeezes with unless a test picks others.
inline constexpr pic_squeeze::SqueezeParameters kSensorSqueeze{2, 1, 2, 4};

struct SqueezedImage {
  std::vector<uint8_t> record;   // header and payload
  imaging::GreyImage delivered;  // what a decompression of record gives (after its header)
};

// The raw record: the header (rows, columns, kind 44, 8 bits per pixel) and the pixels.
std::vector<uint8_t> SensorRawImage(const imaging::GreyImage& image);

// The squeezed record of an image whose sides are multiples of 4 and at most 65535, with valid
// parameters; an empty record otherwise.
SqueezedImage SqueezeSensorImage(const imaging::GreyImage& image,
                                 const pic_squeeze::SqueezeParameters& parameters = kSensorSqueeze);

// The squeezed record of coefficient planes given as they travel (width x height bytes: the
// block means as steps from the previous block, then the difference planes), for records no
// grey image leads to. Planes the parameters leave out are not sent.
std::vector<uint8_t> SqueezeCoefficients(int width, int height, const pic_squeeze::SqueezeParameters& parameters,
                                         const std::vector<uint8_t>& coefficients);

}  // namespace simulators
