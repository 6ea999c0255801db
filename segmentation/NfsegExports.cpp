#include "segmentation/NfsegExports.h"

#include <cstring>
#include <memory>

#include "segmentation/ExportChecks.h"
#include "segmentation/NfsegPipelines.h"
#include "segmentation/SlapSegment.h"

namespace vqt_segment {
namespace {

constexpr int kSlapFingers = 4;
constexpr int kThumbFingers = 2;
constexpr std::int32_t kThumbsHand = 14;

// Where a finger of the rotated-box cut starts on its canvas side: centred one pixel short only
// when it takes less than half the side, else at 0.
std::uint32_t HalfCanvasOffset(std::uint32_t canvas, std::uint32_t side) {
  return canvas > 2 * side ? ((canvas - side) >> 1) - 1 : 0;
}

struct SlapWork {
  std::unique_ptr<TFPImage> slap;
  std::unique_ptr<TFPImage> images[kSlapFingers];
  FingerBoxRecord records[kSlapFingers];
};

// The working slap, or null when the image cannot hold it (a side of 4096).
std::unique_ptr<TFPImage> ReadSlap(const std::uint8_t* slapImage, std::uint32_t slapWidth, std::uint32_t slapHeight) {
  auto slap = std::make_unique<TFPImage>(slapWidth, slapHeight);
  if (slap->getRows() == nullptr) return nullptr;
  slap->readPacked(slapImage, slapWidth, slapHeight);
  return slap;
}

// Places the finger at (left, top) on a canvas of 255 and copies the canvas into the buffer;
// false when the finger has no pixels to place.
bool PlaceAndCopy(TFPImage& finger, std::uint32_t width, std::uint32_t height, std::uint32_t left, std::uint32_t top,
                  std::uint8_t* buffer) {
  if (finger.getRows() == nullptr) return false;
  if (finger.resizeAndPlace(width, height, 0, 0, top, left) != 0) return false;
  std::memcpy(buffer, finger.getRows()[0], static_cast<std::size_t>(width) * height);
  return true;
}

// The checks and the working slap of the four-finger exports; kSegmentOk when the work can begin.
std::int32_t BeginFourFingers(const std::uint8_t* slapImage, std::uint32_t slapWidth, std::uint32_t slapHeight,
                              std::uint32_t slapType, std::uint8_t* const* fingerImages, std::uint32_t fingerWidth,
                              std::uint32_t fingerHeight, const BoxOutputs& out, SlapWork& work) {
  const std::int32_t checked = checkSlapArguments(slapWidth, slapHeight, slapType, SlapTypes::FourOrThumbs,
                                                  fingerImages, kSlapFingers, fingerWidth, fingerHeight);
  if (checked != kSegmentOk) return checked;
  const std::int32_t given = checkSlapPointers(slapImage, &out);
  if (given != kSegmentOk) return given;
  work.slap = ReadSlap(slapImage, slapWidth, slapHeight);
  return work.slap ? kSegmentOk : kOutputCopyFailed;
}

// The least share of its crop's rows a finger found again in the crop holds.
constexpr double kWholeCutShare = 0.5;

// The finger position each crop of a slap is segmented as once more.
std::int32_t CropPosition(std::uint32_t slapType, int i) { return slapType == kSlapLeftFour ? 10 - i : i + 2; }

}  // namespace

std::int32_t segmentSlapImage(const FingerSegmenter& segmenter, const std::uint8_t* slapImage, std::uint32_t slapWidth,
                              std::uint32_t slapHeight, std::uint32_t slapType, std::uint8_t* const* fingerImages,
                              std::uint32_t fingerWidth, std::uint32_t fingerHeight, const BoxOutputs& out) {
  try {
    SlapWork work;
    const std::int32_t begun = BeginFourFingers(slapImage, slapWidth, slapHeight, slapType, fingerImages, fingerWidth,
                                                fingerHeight, out, work);
    if (begun != kSegmentOk) return begun;
    // A failed search leaves the fingers without pixels, which the copy reports.
    segmentFingersNfseg(segmenter, *work.slap, static_cast<std::int32_t>(slapType), kSlapFingers, work.images,
                        work.records);
    for (int i = 0; i < kSlapFingers; ++i) {
      TFPImage* finger = work.images[i].get();
      if (finger == nullptr) return kOutputCopyFailed;
      const std::uint32_t left = HalfCanvasOffset(fingerWidth, finger->width());
      const std::uint32_t top = HalfCanvasOffset(fingerHeight, finger->height());
      if (!PlaceAndCopy(*finger, fingerWidth, fingerHeight, left, top, fingerImages[i])) return kOutputCopyFailed;
      writeBox(work.records[i], i, out);
    }
  } catch (...) {
    return kOutputCopyFailed;
  }
  return kSegmentOk;
}

std::int32_t segmentSlapImage2(const FingerSegmenter& segmenter, const std::uint8_t* slapImage, std::uint32_t slapWidth,
                               std::uint32_t slapHeight, std::uint32_t slapType, std::uint8_t* const* fingerImages,
                               std::uint32_t fingerWidth, std::uint32_t fingerHeight, const BoxOutputs& out) {
  try {
    SlapWork work;
    const std::int32_t begun = BeginFourFingers(slapImage, slapWidth, slapHeight, slapType, fingerImages, fingerWidth,
                                                fingerHeight, out, work);
    if (begun != kSegmentOk) return begun;
    for (auto& image : work.images) image = std::make_unique<TFPImage>();
    // A finger that cannot be cut is a failure, never a black finger with success.
    if (cropFingersNfseg(segmenter, *work.slap, static_cast<std::int32_t>(slapType), kSlapFingers, work.images,
                         work.records) != 0) {
      return kOutputCopyFailed;
    }
    // Every finger is made before any is written: a failure leaves the caller's buffers alone.
    std::unique_ptr<TFPImage> centred[kSlapFingers];
    for (int i = 0; i < kSlapFingers; ++i) {
      // Segmented once more inside its crop. A search there that stops at the fingertip (a
      // neighbour's edge in the crop taken for the joint) would hand back a fingertip: the crop,
      // cut at the finger's own angle from its tip, is the finger then.
      const TFPImage& crop = *work.images[i];
      centred[i] = std::make_unique<TFPImage>();
      if (extractCoreImage(segmenter, crop, CropPosition(slapType, i), centred[i], 0, 0) != 0) return kOutputCopyFailed;
      if (centred[i]->height() < kWholeCutShare * crop.height()) centred[i] = std::make_unique<TFPImage>(crop);
      if (!centreOnCanvas(*centred[i], fingerWidth, fingerHeight) || centred[i]->getRows() == nullptr ||
          centred[i]->width() != fingerWidth || centred[i]->height() != fingerHeight) {
        return kOutputCopyFailed;
      }
    }
    for (int i = 0; i < kSlapFingers; ++i) {
      std::memcpy(fingerImages[i], centred[i]->getRows()[0], static_cast<std::size_t>(fingerWidth) * fingerHeight);
      writeBox(work.records[i], i, out);
    }
  } catch (...) {
    return kOutputCopyFailed;
  }
  return kSegmentOk;
}

std::int32_t segmentThumbs(const FingerSegmenter& segmenter, const std::uint8_t* slapImage, std::uint32_t slapWidth,
                           std::uint32_t slapHeight, std::uint8_t* const* fingerImages, std::uint32_t fingerWidth,
                           std::uint32_t fingerHeight) {
  const std::int32_t checked = checkSlapArguments(slapWidth, slapHeight, 0, SlapTypes::NotChecked, fingerImages,
                                                  kThumbFingers, fingerWidth, fingerHeight);
  if (checked != kSegmentOk) return checked;
  if (slapImage == nullptr) return kSlapSizeOutOfBounds;
  try {
    SlapWork work;
    work.slap = ReadSlap(slapImage, slapWidth, slapHeight);
    if (!work.slap) return kThumbsFailed;
    if (segmentFingersNfseg(segmenter, *work.slap, kThumbsHand, kThumbFingers, work.images, work.records) < 0)
      return kThumbsFailed;
    for (int i = 0; i < kThumbFingers; ++i) {
      TFPImage* thumb = work.images[i].get();
      // A thumb not found is a failed segmentation, not a failed copy.
      if (thumb == nullptr || thumb->getRows() == nullptr) return kThumbsFailed;
      const std::uint32_t left = centringOffset(fingerWidth, thumb->width());
      const std::uint32_t top = centringOffset(fingerHeight, thumb->height());
      if (!PlaceAndCopy(*thumb, fingerWidth, fingerHeight, left, top, fingerImages[i])) return kOutputCopyFailed;
    }
  } catch (...) {
    return kOutputCopyFailed;
  }
  return kSegmentOk;
}

std::int32_t getCore(const FingerSegmenter& segmenter, const std::uint8_t* fingerImage, std::uint32_t imageWidth,
                     std::uint32_t imageHeight, std::uint8_t* coreImage, std::uint32_t coreWidth,
                     std::uint32_t coreHeight) {
  if (imageWidth > kMaxSide || imageHeight > kMaxSide || coreWidth > kMaxSide || coreHeight > kMaxSide)
    return kCoreSizeOutOfBounds;
  if (fingerImage == nullptr) return kInputReadFailed;
  if (coreImage == nullptr && coreWidth > 0 && coreHeight > 0) return kCoreCopyFailed;
  try {
    auto work = std::make_unique<TFPImage>(imageWidth, imageHeight);
    if (work->getRows() == nullptr) return kImageCreationFailed;
    auto result = std::make_unique<TFPImage>(coreWidth, coreHeight);
    if (work->readPacked(fingerImage, imageWidth, imageHeight) < 0) return kInputReadFailed;
    if (extractCoreImage(segmenter, *work, 1, result, coreWidth, coreHeight) != 0) return kCoreUnspecified;
    const std::size_t bytes = static_cast<std::size_t>(coreWidth) * coreHeight;
    if (bytes == 0) return kSegmentOk;
    if (result->getRows() == nullptr || result->width() != coreWidth || result->height() != coreHeight)
      return kCoreCopyFailed;
    std::memcpy(coreImage, result->getRows()[0], bytes);
  } catch (...) {
    return kCoreUnspecified;
  }
  return kSegmentOk;
}

std::int32_t getNistPattern(const PatternClassifier& classifier, const std::uint8_t* fingerImage,
                            std::uint32_t imageWidth, std::uint32_t imageHeight, char* patternClass,
                            float* patternConfidence, std::int32_t* coreX, std::int32_t* coreY,
                            const char* runtimeFolder) {
  if (imageWidth > kMaxSide || imageHeight > kMaxSide) return kCoreSizeOutOfBounds;
  if (imageWidth < kPatternMinSide || imageHeight < kPatternMinSide) return kCoreSizeOutOfBounds;
  // No folder named: none of its files can be there.
  if (runtimeFolder == nullptr) return kPatternFilesMissing;
  if (fingerImage == nullptr) return kInputReadFailed;
  if (patternClass == nullptr || patternConfidence == nullptr || coreX == nullptr || coreY == nullptr)
    return kPatternFailed;
  PatternResult result;
  try {
    auto work = std::make_unique<TFPImage>(imageWidth, imageHeight);
    if (work->getRows() == nullptr) return kImageCreationFailed;
    if (work->readPacked(fingerImage, imageWidth, imageHeight) < 0) return kInputReadFailed;
    // The middle of a larger image, or the image at the top-left of a white canvas; not scaled.
    const std::uint32_t top = imageHeight > kPatternHeight ? (imageHeight - kPatternHeight) >> 1 : 0;
    const std::uint32_t left = imageWidth > kPatternWidth ? (imageWidth - kPatternWidth) >> 1 : 0;
    if (work->resizeAndPlace(kPatternWidth, kPatternHeight, top, left, 0, 0) != 0) return kImageCreationFailed;
    const std::int32_t code = classifier(*work, result, runtimeFolder);
    if (code == kPatternFileMissing) return kPatternFilesMissing;
    if (code != kPatternDone) return kPatternFailed;
  } catch (...) {
    return kPatternFailed;
  }
  *patternClass = result.patternClass;
  *patternConfidence = result.confidence;
  *coreX = result.coreX;
  *coreY = result.coreY;
  return kSegmentOk;
}

}  // namespace vqt_segment
