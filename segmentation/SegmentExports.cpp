// The exported functions of the segmentation library. Failures raised inside (running out of
// memory) are caught here and turned into each step's code. A finger copied out must fill its
// canvas (-1005 otherwise); the read code -1040 - n stays in the table for callers but is never
// returned.
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/RidgeStructure.h"
#include "segmentation/AmpScore.h"
#include "segmentation/ExportChecks.h"
#include "segmentation/ImageRotate.h"
#include "segmentation/NfsegExports.h"
#include "segmentation/QualityControl.h"
#include "segmentation/SegmentMessages.h"
#include "segmentation/SlapSegment.h"
#include "segmentation/VQT_Segment.h"

namespace vqt_segment {
namespace {

constexpr std::int32_t kVersion = 10155;
constexpr std::int32_t kAmputatedScore = 50;
constexpr int kAmpImages = 10;
constexpr double kPi = 3.14159265358979323846;

struct SlapWork {
  std::unique_ptr<TSlapImage> slap;
  FingerImageSlots images;
  FingerBoxRecord records[4];
  std::int32_t found = 0;
  std::int32_t type = kSlapUnknown;
};

// Reads the slap, segments it and places each finger on its canvas. false when the working
// slap cannot be made or the segmentation fails; raises on a failure inside.
bool SegmentAndPlace(const std::uint8_t* slapImage, std::uint32_t slapWidth, std::uint32_t slapHeight,
                     std::uint32_t slapType, std::int32_t expectedFingers, std::uint32_t fingerWidth,
                     std::uint32_t fingerHeight, bool useContrastMap, SlapWork& work) {
  work.slap = std::make_unique<TSlapImage>(slapWidth, slapHeight);
  if (work.slap->getRows() == nullptr) return false;
  work.slap->readPacked(slapImage, slapWidth, slapHeight);
  for (auto& image : work.images) image = std::make_unique<TFPImage>();
  const FingerBoxSlots boxes{&work.records[0], &work.records[1], &work.records[2], &work.records[3]};
  if (segmentSlapBoxes(*work.slap, work.images, boxes, expectedFingers, work.found, static_cast<std::int32_t>(slapType),
                       work.type, useContrastMap) < 0) {
    return false;
  }
  for (std::int32_t i = 0; i < work.found; ++i) {
    TFPImage& finger = *work.images[i];
    const std::uint32_t left = centringOffset(fingerWidth, finger.width());
    const std::uint32_t top = centringOffset(fingerHeight, finger.height());
    if (finger.resizeAndPlace(fingerWidth, fingerHeight, 0, 0, top, left) != 0) return false;
  }
  return true;
}

// The finger positions of a slap: two for the thumbs, else four.
std::int32_t Positions(std::uint32_t slapType) { return slapType == kSlapThumbs ? 2 : 4; }

struct FingerOutputs {
  std::uint8_t* const* fingerImages;
  BoxOutputs boxes;
};

// Slots 0 to slots - 1 into the caller's buffers; a slot without a finger gets a zero image and
// zeros. The rest stay as the caller left them. false when a finger is not of the canvas size.
bool CopyFingers(const SlapWork& work, std::int32_t slots, std::uint32_t fingerWidth, std::uint32_t fingerHeight,
                 const FingerOutputs& out) {
  const std::size_t bytes = static_cast<std::size_t>(fingerWidth) * fingerHeight;
  for (std::int32_t i = 0; i < slots; ++i) {
    const TFPImage* image = work.images[i].get();
    if (image == nullptr) {
      std::memset(out.fingerImages[i], 0, bytes);
      writeBox(FingerBoxRecord{}, i, out.boxes);
      continue;
    }
    if (image->width() != fingerWidth || image->height() != fingerHeight) return false;
    std::memcpy(out.fingerImages[i], image->getRows()[0], bytes);
    writeBox(work.records[i], i, out.boxes);
  }
  return true;
}

struct SlapRequest {
  const std::uint8_t* slapImage;
  std::uint32_t slapWidth, slapHeight, slapType;
  std::int32_t expectedFingers;
  std::uint32_t fingerWidth, fingerHeight;
};

// Segments and places; false when the segmentation cannot be done.
bool Segment(const SlapRequest& r, bool useContrastMap, SlapWork& work) {
  try {
    return SegmentAndPlace(r.slapImage, r.slapWidth, r.slapHeight, r.slapType, r.expectedFingers, r.fingerWidth,
                           r.fingerHeight, useContrastMap, work);
  } catch (...) {
    return false;
  }
}

}  // namespace
}  // namespace vqt_segment

using namespace vqt_segment;

extern "C" {

int32_t VQTSegment_ShowDLLVersion(void) { return kVersion; }

int32_t VQTSegment_GetLastMessage(int32_t code, uint32_t bufferLength, char* buffer) {
  if (bufferLength == 0) return kSegmentOk;
  if (buffer == nullptr) return kMessageBufferUnusable;
  std::memset(buffer, 0, bufferLength);
  char area[kMessageAreaSize];
  messageText(code, area);
  std::memcpy(buffer, area, bufferLength < kMessageCopyLimit ? bufferLength : kMessageCopyLimit);
  return kSegmentOk;
}

int32_t Segment_SlapImage4(const uint8_t* slapImage, uint32_t slapWidth, uint32_t slapHeight, uint32_t slapType,
                           int32_t* detectedSlapType, int32_t expectedFingers, int32_t* foundFingers,
                           uint8_t* const* fingerImages, uint32_t fingerWidth, uint32_t fingerHeight, int32_t* centreX,
                           int32_t* centreY, int32_t* boxWidth, int32_t* boxHeight, double* fingerAngle,
                           int32_t* fingerError, uint8_t noContrastMap, uint8_t showQualityControl,
                           int32_t* qualityControlResult, const uint8_t* amputated) {
  const std::int32_t checked = checkSlapArguments(slapWidth, slapHeight, slapType, SlapTypes::OrUnknown, fingerImages,
                                                  4, fingerWidth, fingerHeight);
  if (checked != kSegmentOk) return checked;
  const BoxOutputs boxOutputs{centreX, centreY, boxWidth, boxHeight, fingerAngle, fingerError};
  const std::int32_t given = checkSlapPointers(slapImage, &boxOutputs);
  if (given != kSegmentOk) return given;
  if (detectedSlapType == nullptr || foundFingers == nullptr || qualityControlResult == nullptr)
    return kNullOutputImage;
  if (amputated == nullptr) return kAmpFlagsMismatch;
  const int positions = Positions(slapType);
  std::int32_t present = 0;
  for (int i = 0; i < positions; ++i) present += amputated[i] == 0;
  if (present != expectedFingers) return kAmpFlagsMismatch;

  const SlapRequest request{slapImage, slapWidth, slapHeight, slapType, expectedFingers, fingerWidth, fingerHeight};
  SlapWork work;
  if (!Segment(request, noContrastMap == 0, work)) return kSegmentV4Failed;
  std::int32_t review = 0;
  if (showQualityControl != 0) {
    const FingerBoxSlots boxes{&work.records[0], &work.records[1], &work.records[2], &work.records[3]};
    review =
        runQualityControl(*work.slap, static_cast<std::int32_t>(slapType), work.found, work.images, boxes, amputated);
    if (review < 0) return kQualityControlFailed;
  }
  // After a review every slot holds what the operator gave that finger position.
  if (!CopyFingers(work, review > 0 ? 4 : work.found, fingerWidth, fingerHeight, {fingerImages, boxOutputs})) {
    return kOutputCopyFailed;
  }
  *detectedSlapType = work.type;
  *foundFingers = work.found;
  *qualityControlResult = review;
  return kSegmentOk;
}

int32_t Segment_SlapImage3(const uint8_t* slapImage, uint32_t slapWidth, uint32_t slapHeight, uint32_t slapType,
                           int32_t* detectedSlapType, int32_t expectedFingers, int32_t* foundFingers,
                           uint8_t* const* fingerImages, uint32_t fingerWidth, uint32_t fingerHeight, int32_t* centreX,
                           int32_t* centreY, int32_t* boxWidth, int32_t* boxHeight, double* fingerAngle,
                           int32_t* fingerError) {
  const std::int32_t checked = checkSlapArguments(slapWidth, slapHeight, slapType, SlapTypes::OrUnknown, fingerImages,
                                                  4, fingerWidth, fingerHeight);
  if (checked != kSegmentOk) return checked;
  const BoxOutputs boxOutputs{centreX, centreY, boxWidth, boxHeight, fingerAngle, fingerError};
  const std::int32_t given = checkSlapPointers(slapImage, &boxOutputs);
  if (given != kSegmentOk) return given;
  if (detectedSlapType == nullptr || foundFingers == nullptr) return kNullOutputImage;
  SlapWork work;
  if (!Segment({slapImage, slapWidth, slapHeight, slapType, expectedFingers, fingerWidth, fingerHeight}, true, work)) {
    return kSegmentV3Failed;
  }
  if (!CopyFingers(work, work.found, fingerWidth, fingerHeight, {fingerImages, boxOutputs})) {
    return kOutputCopyFailed;
  }
  *detectedSlapType = work.type;
  *foundFingers = work.found;
  return kSegmentOk;
}

int32_t CheckAmpStatus(const uint8_t* const* fingerImages, uint32_t imageWidth, uint32_t imageHeight,
                       int32_t* amputatedCount, uint8_t* amputatedFlags) {
  if (imageWidth > kMaxSide || imageHeight > kMaxSide) return kAmpSizeOutOfBounds;
  if (fingerImages == nullptr) return kAmpNullImageArray;
  for (int n = 1; n <= kAmpImages; ++n)
    if (fingerImages[n - 1] == nullptr) return kAmpNullImageBase - n;
  // Nowhere to write the verdict: refused as the export's null pointer.
  if (amputatedCount == nullptr || amputatedFlags == nullptr) return kAmpNullImageArray;
  std::int32_t count = 0;
  std::uint8_t flags[kAmpImages] = {};
  for (int n = 1; n <= kAmpImages; ++n) {
    std::unique_ptr<TFPImage> image;
    try {
      image = std::make_unique<TFPImage>(imageWidth, imageHeight);
    } catch (...) {
      return kAmpCreateImageBase - n;
    }
    if (image->getRows() == nullptr) return kAmpCreateImageBase - n;
    image->readPacked(fingerImages[n - 1], imageWidth, imageHeight);  // same size: nothing to allocate
    std::int32_t score = 0;
    bool ridgeFlow = false;
    try {
      score = ridgePresenceScore(*image);
      ridgeFlow = imaging::showsFingerRidgeFlow(fingerImages[n - 1], static_cast<int>(imageWidth),
                                                static_cast<int>(imageHeight));
    } catch (...) {
      return kAmpScoreImageBase - n;
    }
    // An image without a finger's ridge flow holds no finger, whatever edges it crosses.
    if (score <= kAmputatedScore || !ridgeFlow) {
      flags[n - 1] = 1;
      ++count;
    }
  }
  *amputatedCount = count;
  std::memcpy(amputatedFlags, flags, sizeof flags);
  return kSegmentOk;
}

int32_t RotateFinger(const uint8_t* fingerImage, uint32_t imageWidth, uint32_t imageHeight, int32_t angleDegrees,
                     uint8_t* rotatedImage) {
  if (imageWidth > kMaxSide || imageHeight > kMaxSide) return kCoreSizeOutOfBounds;
  if (fingerImage == nullptr) return kInputReadFailed;
  if (rotatedImage == nullptr) return kCoreCopyFailed;
  std::unique_ptr<TFPImage> image;
  try {
    image = std::make_unique<TFPImage>(imageWidth, imageHeight);
    if (image->getRows() == nullptr) return kImageCreationFailed;
    if (image->readPacked(fingerImage, imageWidth, imageHeight) < 0) return kInputReadFailed;
    rotateImage(*image, angleDegrees * kPi / 180.0);
  } catch (...) {
    return kImageCreationFailed;
  }
  std::memcpy(rotatedImage, image->getRows()[0], static_cast<std::size_t>(imageWidth) * imageHeight);
  return kSegmentOk;
}

int32_t Segment_SlapImage(const uint8_t* slapImage, uint32_t slapWidth, uint32_t slapHeight, uint32_t slapType,
                          uint8_t* const* fingerImages, uint32_t fingerWidth, uint32_t fingerHeight, int32_t* centreX,
                          int32_t* centreY, int32_t* boxWidth, int32_t* boxHeight, double* fingerAngle,
                          int32_t* fingerError) {
  return segmentSlapImage(ownFingerSegmenter(), slapImage, slapWidth, slapHeight, slapType, fingerImages, fingerWidth,
                          fingerHeight, {centreX, centreY, boxWidth, boxHeight, fingerAngle, fingerError});
}

int32_t Segment_SlapImage2(const uint8_t* slapImage, uint32_t slapWidth, uint32_t slapHeight, uint32_t slapType,
                           uint8_t* const* fingerImages, uint32_t fingerWidth, uint32_t fingerHeight, int32_t* centreX,
                           int32_t* centreY, int32_t* boxWidth, int32_t* boxHeight, double* fingerAngle,
                           int32_t* fingerError) {
  return segmentSlapImage2(ownFingerSegmenter(), slapImage, slapWidth, slapHeight, slapType, fingerImages, fingerWidth,
                           fingerHeight, {centreX, centreY, boxWidth, boxHeight, fingerAngle, fingerError});
}

int32_t Segment_Thumbs(const uint8_t* slapImage, uint32_t slapWidth, uint32_t slapHeight, uint8_t* const* fingerImages,
                       uint32_t fingerWidth, uint32_t fingerHeight) {
  return segmentThumbs(ownFingerSegmenter(), slapImage, slapWidth, slapHeight, fingerImages, fingerWidth, fingerHeight);
}

int32_t GetCore(const uint8_t* fingerImage, uint32_t imageWidth, uint32_t imageHeight, uint8_t* coreImage,
                uint32_t coreWidth, uint32_t coreHeight) {
  return getCore(ownFingerSegmenter(), fingerImage, imageWidth, imageHeight, coreImage, coreWidth, coreHeight);
}

int32_t GetNISTPattern(const uint8_t* fingerImage, uint32_t imageWidth, uint32_t imageHeight, char* patternClass,
                       float* patternConfidence, int32_t* coreX, int32_t* coreY, const char* runtimeFolder) {
  return getNistPattern(classifyPatternPcasys, fingerImage, imageWidth, imageHeight, patternClass, patternConfidence,
                        coreX, coreY, runtimeFolder);
}

}  // extern "C"
