// The caller's slots of one enrolment as an integration library hands them to the bridge: 15
// image slots, 12 encoding slots and 12 quality values, with the pointer arrays the enrolment
// exports take. Every slot starts filled with a marker byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "enrolment_bridge/VandrelSlapScan.h"

namespace vss_testing {

struct CallerSlots {
  using EnrolmentEntry = decltype(&::IdentixEnrollPersonAndGetEnrolledFingerData);

  // `imageBytes(i)`: the capacity of image slot i.
  CallerSlots(const std::function<std::size_t(int)>& imageBytes, std::size_t templateBytes, int32_t quality) {
    for (int i = 0; i < 15; ++i) {
      images[i].assign(imageBytes(i), 0xAB);
      imageSizes[i] = static_cast<int32_t>(images[i].size());
      imagePointers[i] = images[i].data();
      imageSizePointers[i] = &imageSizes[i];
    }
    for (int i = 0; i < 12; ++i) {
      templates[i].assign(templateBytes, 0xCD);
      templateSizes[i] = static_cast<int32_t>(templateBytes);
      qualities[i] = quality;
      templatePointers[i] = templates[i].data();
      templateSizePointers[i] = &templateSizes[i];
      qualityPointers[i] = &qualities[i];
    }
  }
  // One enrolment through `entry` (either family's export, reached however the test binds it).
  int32_t Enrol(EnrolmentEntry entry, int32_t minimumNFIQ) {
    return entry(imageSizePointers.data(), imagePointers.data(), templateSizePointers.data(), templatePointers.data(),
                 qualityPointers.data(), minimumNFIQ, 0, 0);
  }

  std::array<std::vector<uint8_t>, 15> images;
  std::array<int32_t, 15> imageSizes{};
  std::array<uint8_t*, 15> imagePointers{};
  std::array<int32_t*, 15> imageSizePointers{};
  std::array<std::vector<uint8_t>, 12> templates;
  std::array<int32_t, 12> templateSizes{};
  std::array<int32_t, 12> qualities{};
  std::array<uint8_t*, 12> templatePointers{};
  std::array<int32_t*, 12> templateSizePointers{};
  std::array<int32_t*, 12> qualityPointers{};
};

}  // namespace vss_testing
