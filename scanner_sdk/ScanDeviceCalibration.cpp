// The calibration reference of a scanner, its check before a capture and the sensor self test.

#include <algorithm>
#include <cstdlib>

#include "imaging/ImageFilters.h"
#include "scanner_sdk/FrameFilters.h"
#include "scanner_sdk/FramePresence.h"
#include "scanner_sdk/ScanDevice.h"

namespace wx_sdk {

namespace {

constexpr uint32_t kType32 = 32;
constexpr uint32_t kType50 = 50;
constexpr int kAttempts = 4;
constexpr double kExposureStep = 0.95;
constexpr int32_t kDarkestPlaten50 = 100;
constexpr int32_t kBrightestPlaten = 241;
constexpr int32_t kBrightestReference = 250;
constexpr int32_t kLevelDrift = 4;
constexpr int32_t kSelfTestWarningLevel = 221;
constexpr int32_t kSurfaceDarkLimit = 252;
constexpr int32_t kSurfaceDirtArea = 50;

// Every second pixel of every second row.
imaging::GreyImage halfSize(const imaging::GreyImage& frame) {
  imaging::GreyImage half(frame.width / 2, frame.height / 2);
  for (int y = 0; y < half.height; ++y) {
    for (int x = 0; x < half.width; ++x) half.At(x, y) = frame.At(2 * x, 2 * y);
  }
  return half;
}

// The mean of every second reference entry of every second row, at most 255.
int32_t measureReferenceLevel(const IntImage& reference) {
  int64_t sum = 0, count = 0;
  for (int y = 0; y < reference.height; y += 2) {
    for (int x = 0; x < reference.width; x += 2) {
      sum += reference.values[static_cast<std::size_t>(y) * reference.width + x];
      ++count;
    }
  }
  return count == 0 ? 255 : static_cast<int32_t>(std::min<int64_t>(sum / count, 255));
}

void smoothImage(imaging::GreyImage& image) {
  imaging::boxMeanFilterFlat(image.width, image.height, image.pixels.data(), 1);
}

int32_t surfaceCode(SurfaceResult result) {
  if (result == kSurfaceDirt) return kSensorDirty;
  if (result == kSurfaceFinger) return kFingerOnSensor;
  return kOk;
}

// The corrected test image smoothed, against its copy taken before the smoothing.
SurfaceResult checkCorrected(imaging::GreyImage& corrected, int32_t brightLimit, int32_t maximumDirtGrey) {
  imaging::GreyImage copy = corrected;
  smoothImage(corrected);
  return checkSensorSurface(corrected, copy, kSurfaceDarkLimit, brightLimit, kSurfaceDirtArea, maximumDirtGrey);
}

int16_t reduced(int16_t exposure) { return static_cast<int16_t>(exposure * kExposureStep); }

// The image a calibration frame is judged by: type 50 the frame itself, the others every second
// pixel of every second row.
imaging::GreyImage testImageOf(uint32_t type, const imaging::GreyImage& frame) {
  return type == kType50 ? frame : halfSize(frame);
}

// The surface of `test` (a test image of `type`) corrected against `reference` at `level`, or as
// it came when there is no reference; kInvalidParameter when the reference does not fit.
int32_t checkTestImage(uint32_t type, imaging::GreyImage test, const IntImage& reference, int32_t level) {
  if (!reference.values.empty()) {
    bool corrected = type == kType50
                         ? flatFieldCorrect(kFlatSameSize, static_cast<int32_t>(type), test, reference, 0, 0, level)
                         : flatFieldCorrect(kFlatHalfSize, static_cast<int32_t>(type), test, reference, 0, 0, level);
    if (!corrected) return kInvalidParameter;
  }
  bool type32 = type == kType32;
  return surfaceCode(checkCorrected(test, type32 ? 230 : 240, type32 ? 240 : 250));
}

}  // namespace

// A reference made from a frame with a finger on it flattens that finger away, in this check and
// in every later one: a finger is looked for against the last reference before it is replaced.
bool ScanDevice::fingerBeforeReference(const imaging::GreyImage& test, int32_t level) const {
  return checkTestImage(deviceType, test, referenceImage, level) == kFingerOnSensor;
}

int32_t ScanDevice::calibrate() {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  imaging::GreyImage frame;
  int32_t result = readCalibrationFrame(frame);
  if (result != kOk) return result;
  imaging::GreyImage test = testImageOf(deviceType, frame);
  if (fingerBeforeReference(test, sampleBrightness(0, static_cast<int32_t>(deviceType), test).mean)) {
    return kFingerOnSensor;
  }
  FlatFieldReference built = buildReference(frame);
  referenceImage = std::move(built.reference);
  backgroundLevel = built.mean;
  calibrated = true;
  return kOk;
}

int32_t ScanDevice::readCalibrationFrame(imaging::GreyImage& frame) {
  if (deviceType != kType50) {
    int32_t result = setFrameKind(kFrameCapture, captureState.modeIndex, false);
    if (result != kOk) return result;
  }
  return readWindowFrame(frame);
}

int32_t ScanDevice::checkCalibration() {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  usePrimaryLevel = true;
  imaging::GreyImage frame, test;
  int32_t level = 0;
  bool passed = false;
  for (int attempt = 0; attempt < kAttempts && !passed; ++attempt) {
    if (attempt > 0) {
      modelData.exposureRoll = reduced(modelData.exposureRoll);
      modelData.exposurePreview = reduced(modelData.exposurePreview);
      modelData.exposureCapture = reduced(modelData.exposureCapture);
    }
    int32_t result = readCalibrationFrame(frame);
    if (result != kOk) return result;
    test = testImageOf(deviceType, frame);
    level = sampleBrightness(0, static_cast<int32_t>(deviceType), test).mean;
    if (deviceType == kType50) {
      if (level < kDarkestPlaten50) return kLightTooStrong;
      passed = true;
    } else {
      passed = level < kBrightestPlaten;
    }
  }
  if (!passed) return kLightTooStrong;
  if (fingerBeforeReference(test, level)) return kFingerOnSensor;

  FlatFieldReference built = buildReference(frame);
  int32_t secondLevel = 0;
  if (deviceType == 48) {
    secondLevel = measureReferenceLevel(built.reference);
    if (std::abs(secondLevel - level) > kLevelDrift) usePrimaryLevel = false;
  }
  int32_t surface = checkTestImage(deviceType, test, built.reference, usePrimaryLevel ? level : secondLevel);
  if (surface != kOk) return surface;
  if (built.mean >= kBrightestReference) return kLightTooStrong;
  referenceImage = std::move(built.reference);
  backgroundLevel = built.mean;
  secondaryLevel = secondLevel;
  calibrated = true;
  return kOk;
}

int32_t ScanDevice::selfTest(int32_t quick) {
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  int32_t result = setFrameKind(kFrameCapture, captureState.modeIndex, false);
  if (result != kOk) return result;
  imaging::GreyImage first, second;
  result = readWindowFrame(first);
  if (result == kOk) result = readWindowFrame(second);
  if (result != kOk) return result;
  if (first.width != second.width || first.height != second.height) return kReadFailed;
  for (std::size_t k = 0; k < first.pixels.size(); ++k) {
    first.pixels[k] = static_cast<uint8_t>((first.pixels[k] + second.pixels[k]) / 2);
  }
  imaging::GreyImage test = halfSize(first);
  BrightnessSample sample = sampleBrightness(0, static_cast<int32_t>(deviceType), test);
  if (sample.tooBright) return kLightTooStrong;
  if (sample.mean >= kSelfTestWarningLevel && sample.limit > sample.mean) return kLightStrongWarning;
  if (quick == 1) return kOk;
  // Without a reference (never calibrated) the frame is checked as it came.
  if (!referenceImage.values.empty()) {
    flatFieldCorrect(kFlatHalfSize, static_cast<int32_t>(deviceType), test, referenceImage, 0, 0, sample.mean);
  }
  bool type32 = deviceType == kType32;
  return surfaceCode(checkCorrected(test, type32 ? 220 : 230, type32 ? 245 : 255));
}

}  // namespace wx_sdk
