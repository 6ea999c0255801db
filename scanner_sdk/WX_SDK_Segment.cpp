// The segmentation exports: slaps cut into finger records and finger images with their quality
// class, also straight after a take; the quality class of one finger image; and the check of
// single-finger captures against the fingers of a slap.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "imaging/QualityClass.h"
#include "imaging/RidgeStructure.h"
#include "imaging/SlapSegmentation.h"
#include "imaging/TemplateMatching.h"
#include "scanner_sdk/FingerImages.h"
#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/SdkManager.h"
#include "scanner_sdk/WX_SDK.h"

using namespace wx_sdk;

namespace {

constexpr int32_t kFewestSlapType = 1, kMostSlapType = 6;
constexpr int32_t kOneFingerSlapType = 6;
// The context of a take variant that cannot be had: its own code, not "Memory is full".
constexpr int32_t kTakeContextFailed = -1;

struct Outputs {
  int32_t* count;
  WX_SegmentInfo** records;
  uint8_t*** images;
  int32_t** widths;
  int32_t** heights;

  bool complete() const {
    return count != nullptr && records != nullptr && images != nullptr && widths != nullptr && heights != nullptr;
  }
  void clear() const {
    *count = 0;
    *records = nullptr;
    *images = nullptr;
    *widths = nullptr;
    *heights = nullptr;
  }
  // Frees the first `made` finger images and every array, leaving no output.
  void release(int32_t made) const {
    for (int32_t i = 0; *images != nullptr && i < made; ++i) WX_FreeImageData((*images)[i]);
    WX_FreeImageData(*records);
    WX_FreeImageData(*images);
    WX_FreeImageData(*widths);
    WX_FreeImageData(*heights);
    clear();
  }
};

int runSegmentation(const uint8_t* image, int32_t width, int32_t height, int32_t slapType,
                    imaging::SegmentationContext* context, imaging::SegmentationResult* result) {
  switch (slapType) {
    case 1:
      return imaging::segmentFourFingers(image, width, height, context, result, imaging::kLeftHand);
    case 2:
      return imaging::segmentFourFingers(image, width, height, context, result, imaging::kRightHand);
    case 3:
      return imaging::segmentFourFingers(image, width, height, context, result, imaging::kEitherHand);
    case 4:  // two thumbs
      return imaging::segmentTwoFingers(image, width, height, context, result, imaging::kLeftHand);
    case 5:  // two fingers
      return imaging::segmentTwoFingers(image, width, height, context, result, imaging::kRightHand);
    default:
      return imaging::segmentOneFinger(image, width, height, context, result, imaging::kSingleFinger);
  }
}

void fillRecord(WX_SegmentInfo& record, const imaging::SegmentationResult& result, int i, bool fewer) {
  const int code = result.codes[static_cast<std::size_t>(i)];
  record.fingerCode = !fewer && code >= 1 && code <= 10 ? code : 0;
  const auto& b = result.boxes[static_cast<std::size_t>(i)];
  record.topLeftX = b[0];
  record.topLeftY = b[1];
  record.topRightX = b[2];
  record.topRightY = b[3];
  record.bottomLeftX = b[4];
  record.bottomLeftY = b[5];
  record.bottomRightX = b[6];
  record.bottomRightY = b[7];
  record.rotationAngle = result.angles[static_cast<std::size_t>(i)];
}

// The segmentation shared by every export: outputs are either all handed over (0, -217, -218)
// or none. `contextFailure` is the result when the work context cannot be made.
int32_t segmentInto(const uint8_t* image, int32_t width, int32_t height, int32_t slapType, const Outputs& out,
                    int32_t contextFailure) {
  if (slapType < kFewestSlapType || slapType > kMostSlapType || !out.complete()) return WX_ERR_INVALID_PARAMETER;
  out.clear();
  if (image == nullptr || width < imaging::kSmallestSlapSide || height < imaging::kSmallestSlapSide ||
      width > imaging::kLargestSlapSide || height > imaging::kLargestSlapSide)
    return WX_ERR_INVALID_PARAMETER;
  std::unique_ptr<imaging::SegmentationContext> context;
  try {
    context = imaging::createSegmentationContext(width, height);
  } catch (const std::bad_alloc&) {
  }
  if (!context) return contextFailure;
  imaging::SegmentationResult result;
  const int found = runSegmentation(image, width, height, slapType, context.get(), &result);
  if ((found != imaging::kSegmentationDone && found != imaging::kSegmentationFewerFingers &&
       found != imaging::kSegmentationOtherHand) ||
      result.count < 1)
    return WX_ERR_SEGMENT;
  const int32_t count = result.count;
  const std::size_t n = static_cast<std::size_t>(count);
  *out.records = static_cast<WX_SegmentInfo*>(std::calloc(n, sizeof(WX_SegmentInfo)));
  *out.images = static_cast<uint8_t**>(std::calloc(n, sizeof(uint8_t*)));
  *out.widths = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
  *out.heights = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
  if (*out.records == nullptr || *out.images == nullptr || *out.widths == nullptr || *out.heights == nullptr) {
    out.release(0);
    return WX_ERR_MEMORY;
  }
  // Read once per call, after the fingers are found.
  const int rotate = SdkManager::instance().segRotation.load() != 0 ? 1 : 0;
  const bool fewer = found == imaging::kSegmentationFewerFingers;
  // Each finger is cut and rated on its own, the fingers of a slap at once; the first finger that
  // fails decides, as in finger order.
  std::vector<int> scores(n, 0);
  std::vector<char> done(n, 0);
#pragma omp parallel for schedule(dynamic)
  for (int32_t i = 0; i < count; ++i) {
    try {
      int w = 0, h = 0;
      if (fingerImageSize(context.get(), &result, &w, &h, i, rotate) != kFingerImageDone) continue;
      auto* pixels = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(w) * static_cast<std::size_t>(h)));
      (*out.images)[i] = pixels;
      (*out.widths)[i] = w;
      (*out.heights)[i] = h;
      done[static_cast<std::size_t>(i)] =
          pixels != nullptr && extractFingerImage(context.get(), &result, pixels, w, h,
                                                  &scores[static_cast<std::size_t>(i)], i, rotate) == kFingerImageDone;
    } catch (const std::bad_alloc&) {
    }
  }
  if (std::find(done.begin(), done.end(), 0) != done.end()) {
    out.release(count);
    return WX_ERR_QUALITY;
  }
  // A single finger is found in any image that is not blank, noise and printed forms too: what was
  // found must show a finger's ridge flow.
  if (slapType == kOneFingerSlapType &&
      !imaging::showsFingerRidgeFlow((*out.images)[0], (*out.widths)[0], (*out.heights)[0])) {
    out.release(count);
    return WX_ERR_SEGMENT;
  }
  for (int32_t i = 0; i < count; ++i) {
    fillRecord((*out.records)[i], result, i, fewer);
    // A finger whose print goes on beyond the image's edge is part of a finger: no class is given.
    (*out.records)[i].qualityClass =
        imaging::fingerCutByImageEdge(image, width, height, result.boxes[static_cast<std::size_t>(i)])
            ? 0
            : imaging::scoreToQualityClass(scores[static_cast<std::size_t>(i)]);
  }
  *out.count = count;
  if (found == imaging::kSegmentationOtherHand) return WX_ERR_HAND_TYPE;
  return fewer ? WX_ERR_FEWER_FINGERS : WX_OK;
}

// The score of an image and a finger that do not match.
constexpr int kNoMatch = -1;

// Names each of the first `images` images after the finger it matches best (`scores`, one row of
// `fingers` per image), no finger twice: the best-scoring pair of all is named first, then the
// best of the images and fingers left, and so on (ties: the earlier image, then the earlier
// finger). An image left without a matching finger gets 0.
void nameBestMatches(const std::vector<int>& scores, int32_t images, int32_t fingers, const WX_SegmentInfo* records,
                     int32_t* fingerCodes) {
  std::vector<char> imageNamed(static_cast<std::size_t>(images), 0), fingerTaken(static_cast<std::size_t>(fingers), 0);
  for (int32_t i = 0; i < images; ++i) fingerCodes[i] = 0;
  for (;;) {
    int best = kNoMatch;
    int32_t bestImage = -1, bestFinger = -1;
    for (int32_t i = 0; i < images; ++i) {
      if (imageNamed[static_cast<std::size_t>(i)]) continue;
      for (int32_t j = 0; j < fingers; ++j) {
        const int score = scores[static_cast<std::size_t>(i * fingers + j)];
        if (!fingerTaken[static_cast<std::size_t>(j)] && score > best) {
          best = score;
          bestImage = i;
          bestFinger = j;
        }
      }
    }
    if (bestImage < 0) return;
    imageNamed[static_cast<std::size_t>(bestImage)] = 1;
    fingerTaken[static_cast<std::size_t>(bestFinger)] = 1;
    fingerCodes[bestImage] = records[bestFinger].fingerCode;
  }
}

using TakeData = int32_t (*)(int32_t, int32_t, uint8_t**, int32_t*, int32_t*);

int32_t takeAndSegment(TakeData takeData, int32_t handle, int32_t timeoutMs, uint8_t** image, int32_t* width,
                       int32_t* height, int32_t* captureResult, int32_t slapType, const Outputs& out) {
  // Nothing is captured for a request that cannot be segmented.
  if (image == nullptr || width == nullptr || height == nullptr || captureResult == nullptr || !out.complete() ||
      slapType < kFewestSlapType || slapType > kMostSlapType)
    return WX_ERR_INVALID_PARAMETER;
  out.clear();
  *image = nullptr;
  *captureResult = takeData(handle, timeoutMs, image, width, height);
  if (*image == nullptr) return *captureResult;
  return segmentInto(*image, *width, *height, slapType, out, kTakeContextFailed);
}

}  // namespace

extern "C" {

int32_t WX_Segment(const uint8_t* image, int32_t width, int32_t height, int32_t slapType, int32_t* count,
                   WX_SegmentInfo** records, uint8_t*** images, int32_t** widths, int32_t** heights) {
  if (!SdkManager::instance().sdkHasDevices()) return WX_ERR_NO_DEVICE;
  return segmentInto(image, width, height, slapType, {count, records, images, widths, heights}, WX_ERR_MEMORY);
}

int32_t WX_SegmentImages(const uint8_t* image, int32_t width, int32_t height, int32_t slapType, int32_t* count,
                         WX_SegmentInfo** records, const char* prefix) {
  if (prefix == nullptr || count == nullptr || records == nullptr) return WX_ERR_INVALID_PARAMETER;
  uint8_t** images = nullptr;
  int32_t *widths = nullptr, *heights = nullptr;
  int32_t result = WX_Segment(image, width, height, slapType, count, records, &images, &widths, &heights);
  for (int32_t i = 0; result == WX_OK && i < *count; ++i) {
    // The names are bounded: a prefix that leaves no room for the suffix is refused.
    char name[PATH_MAX];
    const int length = std::snprintf(name, sizeof name, "%s_%02d.bmp", prefix, static_cast<int>(i));
    result = length < 0 || static_cast<std::size_t>(length) >= sizeof name
                 ? static_cast<int32_t>(WX_ERR_INVALID_PARAMETER)
                 : WX_SaveBitmap(images[i], widths[i], heights[i], name);
  }
  for (int32_t i = 0; images != nullptr && i < *count; ++i) WX_FreeImageData(images[i]);
  WX_FreeImageData(images);
  WX_FreeImageData(widths);
  WX_FreeImageData(heights);
  return result;
}

int32_t WX_TakeImageDataSegment(int32_t handle, int32_t timeoutMs, uint8_t** image, int32_t* width, int32_t* height,
                                int32_t* captureResult, int32_t slapType, int32_t* count, WX_SegmentInfo** records,
                                uint8_t*** images, int32_t** widths, int32_t** heights) {
  return takeAndSegment(WX_TakeImageData, handle, timeoutMs, image, width, height, captureResult, slapType,
                        {count, records, images, widths, heights});
}

int32_t WX_TakeCurrentImageDataSegment(int32_t handle, int32_t timeoutMs, uint8_t** image, int32_t* width,
                                       int32_t* height, int32_t* captureResult, int32_t slapType, int32_t* count,
                                       WX_SegmentInfo** records, uint8_t*** images, int32_t** widths,
                                       int32_t** heights) {
  return takeAndSegment(WX_TakeCurrentImageData, handle, timeoutMs, image, width, height, captureResult, slapType,
                        {count, records, images, widths, heights});
}

int32_t WX_SetSegRotateOption(uint8_t rotate) {
  SdkManager::instance().segRotation = rotate != 0 ? 1 : 0;
  return WX_OK;
}

int32_t WX_GetQualityScore(const uint8_t* image, int32_t width, int32_t height, int32_t* quality) {
  if (!SdkManager::instance().sdkHasDevices()) return WX_ERR_NO_DEVICE;
  if (quality == nullptr) return WX_ERR_INVALID_PARAMETER;
  int score = 0;
  try {
    if (imaging::computeQualityScore(image, width, height, &score) != imaging::kQualityDone) return WX_ERR_QUALITY;
  } catch (const std::bad_alloc&) {
    return WX_ERR_QUALITY;
  }
  *quality = imaging::scoreToQualityClass(score);
  return WX_OK;
}

int32_t WX_SequenceCheck(int32_t count, uint8_t** images, int32_t* widths, int32_t* heights, uint8_t* slapImage,
                         int32_t slapWidth, int32_t slapHeight, int32_t slapType, int32_t* fingerCodes,
                         int32_t securityLevel) {
  if (!SdkManager::instance().sdkHasDevices()) return WX_ERR_NO_DEVICE;
  if (count < 1 || images == nullptr || widths == nullptr || heights == nullptr || fingerCodes == nullptr)
    return WX_ERR_INVALID_PARAMETER;
  int32_t found = 0;
  WX_SegmentInfo* records = nullptr;
  uint8_t** fingers = nullptr;
  int32_t *fingerWidths = nullptr, *fingerHeights = nullptr;
  int32_t result =
      WX_Segment(slapImage, slapWidth, slapHeight, slapType, &found, &records, &fingers, &fingerWidths, &fingerHeights);
  const Outputs segmented{&found, &records, &fingers, &fingerWidths, &fingerHeights};
  // Every capture and every finger is extracted once, all at once, and the pairs are matched from
  // those templates in the order of the check (extraction reads the images without changing them:
  // the caller's captures stay as they were).
  std::vector<imaging::FingerTemplate> templates(result == WX_OK ? static_cast<std::size_t>(count + found) : 0);
  std::unique_ptr<imaging::TemplateContext> matching;
  if (result == WX_OK) {
#pragma omp parallel for schedule(dynamic)
    for (int32_t k = 0; k < count + found; ++k) {
      imaging::FingerTemplate& t = templates[static_cast<std::size_t>(k)];
      if (k < count)
        imaging::prepareFingerTemplate(images[k], widths[k], heights[k], t);
      else
        imaging::prepareFingerTemplate(fingers[k - count], fingerWidths[k - count], fingerHeights[k - count], t);
    }
    try {
      matching = imaging::createTemplateContext();
    } catch (const std::bad_alloc&) {
      result = WX_ERR_MEMORY;
    }
  }
  // Every image against every finger, in the order of the check, until a pair fails: the images
  // before it are named, the one it failed on gets 0.
  int32_t compared = result == WX_OK ? count : 0;
  std::vector<int> scores(static_cast<std::size_t>(compared) * static_cast<std::size_t>(found), kNoMatch);
  for (int32_t i = 0; result == WX_OK && i < count; ++i) {
    for (int32_t j = 0; j < found; ++j) {
      int score = 0;
      const int pair =
          imaging::matchFingerTemplates(*matching, templates[static_cast<std::size_t>(i)],
                                        templates[static_cast<std::size_t>(count + j)], securityLevel, &score);
      if (pair == imaging::kPairMatched) {
        scores[static_cast<std::size_t>(i * found + j)] = score;
      } else if (pair != imaging::kPairNoMatch) {
        result = pair;
        compared = i;
        fingerCodes[i] = 0;
        break;
      }
    }
  }
  nameBestMatches(scores, compared, found, records, fingerCodes);
  segmented.release(found);
  return result;
}

}  // extern "C"
