#pragma once
// Capture through the enrolment bridge for devices 1 (Identix) and 2 (Velloq): the data module's
// own component lets go of the scanner, the bridge takes it and runs its enrolment wizard into
// buffers owned here, and every finger it reports becomes the data module's entry for that
// finger: finger number, NFIQ value and the image as a WSQ image record. The routines run inside
// the frame of the export that calls them; they report through LastCode and LastMessage and
// return LastCode.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "enrolment_bridge/EnrolledFingerDataBuffers.h"

namespace qvi {

// What the bridge is asked for when the supervisor overrides the capture.
inline constexpr int32_t kSupervisorMinimumNFIQ = 6;
// The finger images the bridge hands back are this many pixels square.
inline constexpr int32_t kBridgeFingerSide = 512;
inline constexpr std::size_t kBridgeFingerSlotSize = 640'000;
inline constexpr std::size_t kBridgeSlapSlotSize = 3'200'000;

// The slots of one enrolment, allocated zero-filled for a capture and released with it.
class EnrolmentSlots {
 public:
  EnrolmentSlots();
  EnrolmentSlots(const EnrolmentSlots&) = delete;
  EnrolmentSlots& operator=(const EnrolmentSlots&) = delete;

  const vss::EnrolledFingerDataBuffers& Buffers() const { return buffers_; }
  uint8_t* Image(int slot) { return images_[slot].data(); }
  int32_t Quality(int slot) const { return qualities_[slot]; }

 private:
  std::array<std::vector<uint8_t>, vss::kImageSlots> images_;
  std::array<int32_t, vss::kImageSlots> imageSizes_{};
  std::array<std::vector<uint8_t>, vss::kTemplateSlots> templates_;
  std::array<int32_t, vss::kTemplateSlots> templateSizes_{};
  std::array<int32_t, vss::kImageSlots> qualities_{};
  std::array<uint8_t*, vss::kImageSlots> imagePointers_{};
  std::array<int32_t*, vss::kImageSlots> imageSizePointers_{};
  std::array<uint8_t*, vss::kTemplateSlots> templatePointers_{};
  std::array<int32_t*, vss::kTemplateSlots> templateSizePointers_{};
  std::array<int32_t*, vss::kImageSlots> qualityPointers_{};
  vss::EnrolledFingerDataBuffers buffers_;
};

// Creates the bridge's Identix interface when it does not exist, then passes the flag on: with it
// set, the bridge's enrolment skips its random finger verification. The create routine's code;
// -60400 when raised.
int32_t Identix_SetOverride(bool override);

// The applicant's fingers through the bridge's wizard on the Identix scanner (the Velloq slap
// scanner). Before anything else every finger entry of the data module is emptied (finger number
// and size 0), so that no finger of an earlier capture reaches the next package. 0 with the
// entries of the fingers the bridge reports; the bridge's code with "Identix: " and its text;
// -30001 when a finger does not compress (the fingers before it keep their entries); the binding's
// codes; -60400 when raised. The bridge releases the scanner on every way out once it took it.
int32_t CaptureFingerUsingIdentixScanner();
int32_t CaptureFingerUsingVelloqScanner();

}  // namespace qvi
