#include "segmentation/SegmentMessages.h"

#include <cstdio>
#include <cstring>

namespace vqt_segment {
namespace {

struct Message {
  std::int32_t code;
  const char* text;
};

constexpr Message kMessages[] = {
    {kSegmentOk, "All OK"},
    {kSlapSizeOutOfBounds, "Slap image dimensions out of bounds"},
    {kSlapTypeOutOfBounds, "Slap image number out of bounds"},
    {kOutputSizeOutOfBounds, "Output image dimensions out of bounds"},
    {kNullOutputImage, "NULL image pointer for output image(s)"},
    {kOutputCopyFailed, "Error copying data to output slap image(s)"},
    {kCoreCopyFailed, "Error copying data to output core image"},
    {kCoreUnspecified, "Unspecified error on GetCore function"},
    {kCoreSizeOutOfBounds, "Core image dimensions out of bounds"},
    {kInputReadFailed, "Error on input memory data read"},
    {kImageCreationFailed, "Error on image class creation"},
    {kAmpSizeOutOfBounds, "Input image dimensions for amp detection out of bounds"},
    {kSegmentV3Failed, "Error on slap image segmentation (v3)"},
    {kPatternFailed, "Error on NIST pattern classification function"},
    {kPatternFilesMissing, "NIST pattern classification parameter files(s) not found"},
    {kThumbsFailed, "Error on thumb image segmentation"},
    {kSegmentV4Failed, "Unspecified error on slap image segmentation (v4)"},
    {kQualityControlFailed, "Unspecified error on segmentation quality control display"},
    {kAmpFlagsMismatch, "Mismatch between amp status information and fingers expected"},
    {kAmpNullImageArray, "NULL image pointer for amp detection input image array"},
};

// The per-image texts of the amputation check, each followed by the image's number 1 to 10.
constexpr Message kNumberedMessages[] = {
    {kAmpNullImageBase, "NULL image pointer for amp detection input image no "},
    {kAmpCreateImageBase, "Failed to instantiate image class no "},
    {kAmpReadImageBase, "Failed to read image data for image no "},
    {kAmpScoreImageBase, "Failure on amputation prediction for image no "},
};

constexpr const char* kUnknown = "Unknown Error Code?";

}  // namespace

void messageText(std::int32_t code, char (&area)[kMessageAreaSize]) {
  std::memset(area, 0, sizeof area);
  for (const Message& m : kMessages) {
    if (m.code == code) {
      std::snprintf(area, sizeof area, "%s", m.text);
      return;
    }
  }
  for (const Message& m : kNumberedMessages) {
    const std::int32_t n = m.code - code;
    if (n >= 1 && n <= 10) {
      std::snprintf(area, sizeof area, "%s%d", m.text, static_cast<int>(n));
      return;
    }
  }
  std::snprintf(area, sizeof area, "%s", kUnknown);
}

}  // namespace vqt_segment
