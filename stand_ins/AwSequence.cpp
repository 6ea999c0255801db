// The library's entries: each finds its sequence object by handle, checks the caller's
// pointers and hands the work to it. One lock keeps the handle table and the objects whole
// when callers share them across threads.
#include "stand_ins/AwSequence.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "stand_ins/AwSeqObject.h"

namespace awsequence {
namespace {

constexpr char kVersion[] = "Sequence check library, version 1.0.0 r1";

std::mutex& tableLock() {
  static std::mutex lock;
  return lock;
}
std::map<AwSeqHandle, std::unique_ptr<Sequence>>& table() {
  static std::map<AwSeqHandle, std::unique_ptr<Sequence>> objects;
  return objects;
}
AwSeqHandle nextHandle = 1;

// Runs `work` on the object of `handle` under the lock; memory exhaustion becomes its code.
template <typename Work>
int withSequence(AwSeqHandle handle, Work work) {
  std::lock_guard<std::mutex> hold(tableLock());
  const auto found = table().find(handle);
  if (found == table().end()) return AWSEQ_ERR_NULL_POINTER_ADDRESS;
  try {
    return work(*found->second);
  } catch (const std::bad_alloc&) {
    return AWSEQ_ERR_OUT_OF_MEMORY;
  }
}

}  // namespace
}  // namespace awsequence

using awsequence::Sequence;
using awsequence::withSequence;

extern "C" {

int AwSeqCreate(AwSeqHandle* handle) {
  if (!handle) return AWSEQ_ERR_NULL_POINTER_ADDRESS;
  std::lock_guard<std::mutex> hold(awsequence::tableLock());
  try {
    // Handles are not reused while the process lives, so a stale one never reaches a new object.
    if (awsequence::nextHandle <= 0) return AWSEQ_ERR_OUT_OF_MEMORY;
    const AwSeqHandle h = awsequence::nextHandle++;
    awsequence::table().emplace(h, std::make_unique<Sequence>());
    *handle = h;
    return AWSEQ_OK;
  } catch (const std::bad_alloc&) {
    return AWSEQ_ERR_OUT_OF_MEMORY;
  }
}

int AwSeqClose(AwSeqHandle* handle) {
  if (!handle) return AWSEQ_ERR_NULL_POINTER_ADDRESS;
  std::lock_guard<std::mutex> hold(awsequence::tableLock());
  if (awsequence::table().erase(*handle) == 0) return AWSEQ_ERR_NULL_POINTER_ADDRESS;
  *handle = 0;
  return AWSEQ_OK;
}

int AwSeqSetImageSource(AwSeqHandle handle, int source) {
  return withSequence(handle, [&](Sequence& s) { return s.setImageSource(source); });
}

int AwSeqSetMatchCutoff(AwSeqHandle handle, int cutoff) {
  return withSequence(handle, [&](Sequence& s) { return s.setMatchCutoff(cutoff); });
}

int AwSeqMatchCutoff(AwSeqHandle handle, int* cutoff) {
  return withSequence(handle, [&](Sequence& s) {
    if (!cutoff) return static_cast<int>(AWSEQ_ERR_NULL_MATCH_CUTOFF);
    *cutoff = s.matchCutoff();
    return static_cast<int>(AWSEQ_OK);
  });
}

int AwSeqGetWarningCount(AwSeqHandle handle) {
  int count = -1;
  withSequence(handle, [&](Sequence& s) {
    count = s.warningCount();
    return 0;
  });
  return count;
}

int AwSeqGetWarningCode(AwSeqHandle handle, int index) {
  int code = 0;
  withSequence(handle, [&](Sequence& s) {
    code = s.warningCode(index);
    return 0;
  });
  return code;
}

int AwSeqSetFingerMissing(AwSeqHandle handle, int finger, int status) {
  return withSequence(handle, [&](Sequence& s) { return s.setFingerMissing(finger, status); });
}

int AwSeqFingerMissing(AwSeqHandle handle, int finger, int* status) {
  return withSequence(handle, [&](Sequence& s) {
    return status ? s.fingerMissing(finger, status) : static_cast<int>(AWSEQ_ERR_NULL_MISSING);
  });
}

int AwSeqSetFingerRaw(AwSeqHandle handle, int number, const unsigned char* pixels, int rows, int columns) {
  return withSequence(handle, [&](Sequence& s) {
    return pixels ? s.setImage(number, pixels, rows, columns) : static_cast<int>(AWSEQ_ERR_NULL_IMAGE_BUFFER);
  });
}

int AwSeqGetQualityDataSize(AwSeqHandle handle, int number, int* size) {
  return withSequence(handle, [&](Sequence& s) {
    return size ? s.qualityDataSize(number, size) : static_cast<int>(AWSEQ_ERR_NULL_QUALITY_DATA);
  });
}

int AwSeqClearFinger(AwSeqHandle handle, int number) {
  return withSequence(handle, [&](Sequence& s) { return s.clear(number); });
}

const char* AwSeqGetVersion(AwSeqHandle handle) {
  const char* text = nullptr;
  withSequence(handle, [&](Sequence&) {
    text = awsequence::kVersion;
    return 0;
  });
  return text;
}

int AwSeqQualityFingerScore(AwSeqHandle handle, int number, int* score) {
  return withSequence(handle, [&](Sequence& s) {
    return score ? s.qualityScore(number, score) : static_cast<int>(AWSEQ_ERR_NULL_QUALITY_SCORE);
  });
}

int AwSeqNFIQFingerScore(AwSeqHandle handle, int number, int* nfiq) {
  return withSequence(handle, [&](Sequence& s) {
    return nfiq ? s.nfiq(number, nfiq) : static_cast<int>(AWSEQ_ERR_NULL_QUALITY_SCORE);
  });
}

int AwSeqNumberMinutia(AwSeqHandle handle, int number, int* count) {
  return withSequence(handle, [&](Sequence& s) {
    return count ? s.minutiae(number, count) : static_cast<int>(AWSEQ_ERR_NULL_MINUTIA_COUNT);
  });
}

int AwSeqNumberCoreDelta(AwSeqHandle handle, int number, int* count) {
  return withSequence(handle, [&](Sequence& s) {
    return count ? s.coreDelta(number, count) : static_cast<int>(AWSEQ_ERR_NULL_CORE_DELTA_COUNT);
  });
}

int AwSeqGetQualityAnalysis(AwSeqHandle handle, int number, int* value) {
  return withSequence(handle, [&](Sequence& s) {
    return value ? s.qualityAnalysis(number, value) : static_cast<int>(AWSEQ_ERR_NULL_QUALITY_DATA);
  });
}

int AwSeqNumberSlapDigits(AwSeqHandle handle, int number, int* count) {
  return withSequence(handle, [&](Sequence& s) {
    return count ? s.slapDigits(number, count) : static_cast<int>(AWSEQ_ERR_NULL_DIGITS);
  });
}

int AwSeqGetOrientation(AwSeqHandle handle, int number, int* orientation) {
  return withSequence(handle, [&](Sequence& s) {
    return orientation ? s.orientation(number, orientation) : static_cast<int>(AWSEQ_ERR_NULL_ANGLE);
  });
}

int AwSeqInitFingerPattern(AwSeqHandle handle, int method, const char* folder) {
  return withSequence(handle, [&](Sequence& s) {
    return folder ? s.initPattern(method, folder) : static_cast<int>(AWSEQ_ERR_NULL_FILE_PATH);
  });
}

int AwSeqGetFingerPattern(AwSeqHandle handle, int number, int* pattern, float* value) {
  return withSequence(handle, [&](Sequence& s) {
    return pattern && value ? s.pattern(number, pattern, value) : static_cast<int>(AWSEQ_ERR_NULL_POINTER);
  });
}

int AwSeqGetHandedness(AwSeqHandle handle, int number, int* handedness, double* value) {
  return withSequence(handle, [&](Sequence& s) {
    return handedness && value ? s.handedness(number, handedness, value) : static_cast<int>(AWSEQ_ERR_NULL_POINTER);
  });
}

int AwSeqGetEncoding(AwSeqHandle handle, int number, unsigned char* encoding) {
  return withSequence(handle, [&](Sequence& s) {
    return encoding ? s.encoding(number, encoding) : static_cast<int>(AWSEQ_ERR_NULL_ENCODING);
  });
}

int AwSeqMatchEncodings(AwSeqHandle handle, const unsigned char* first, const unsigned char* second, int* score) {
  return AwSeqMatchEncodingsWithOrientation(handle, first, second, score, nullptr);
}

int AwSeqMatchEncodingsWithOrientation(AwSeqHandle handle, const unsigned char* first, const unsigned char* second,
                                       int* score, int* orientation) {
  return withSequence(handle, [&](Sequence& s) {
    if (!first || !second) return static_cast<int>(AWSEQ_ERR_NULL_ENCODING);
    if (!score) return static_cast<int>(AWSEQ_ERR_NULL_MATCH_SCORE);
    return s.matchEncodings(first, second, score, orientation);
  });
}

int AwSeqMatchStatus(AwSeqHandle handle, int finger, int* status) {
  return withSequence(handle, [&](Sequence& s) {
    return status ? s.matchStatus(finger, status) : static_cast<int>(AWSEQ_ERR_NULL_MATCH_FLAG);
  });
}

int AwSeqMatchScore(AwSeqHandle handle, int finger, int* score) {
  return withSequence(handle, [&](Sequence& s) {
    return score ? s.matchScore(finger, score, nullptr) : static_cast<int>(AWSEQ_ERR_NULL_MATCH_SCORE);
  });
}

int AwSeqMatchFingers(AwSeqHandle handle, int first, int second, int* score) {
  return AwSeqMatchFingersWithOrientation(handle, first, second, score, nullptr);
}

int AwSeqMatchFingersWithOrientation(AwSeqHandle handle, int first, int second, int* score, int* orientation) {
  return withSequence(handle, [&](Sequence& s) {
    return score ? s.matchFingers(first, second, score, orientation) : static_cast<int>(AWSEQ_ERR_NULL_MATCH_SCORE);
  });
}

int AwSeqSegmentedFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return withSequence(handle, [&](Sequence& s) {
    return buffer ? s.segmentedImage(number, rows, columns, buffer) : static_cast<int>(AWSEQ_ERR_NULL_IMAGE_BUFFER);
  });
}

int AwSeqConstructedImageRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return withSequence(handle, [&](Sequence& s) {
    return buffer ? s.constructedImage(number, rows, columns, buffer) : static_cast<int>(AWSEQ_ERR_NULL_IMAGE_BUFFER);
  });
}

int AwSeqCroppedFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return withSequence(handle, [&](Sequence& s) {
    return buffer ? s.croppedImage(number, rows, columns, buffer) : static_cast<int>(AWSEQ_ERR_NULL_IMAGE_BUFFER);
  });
}

int AwSeqQualityFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return withSequence(handle, [&](Sequence& s) {
    return buffer ? s.qualityImage(number, rows, columns, buffer) : static_cast<int>(AWSEQ_ERR_NULL_IMAGE_BUFFER);
  });
}

int AwSeqQualityKeyRaw(AwSeqHandle handle, int rows, int columns, unsigned char* buffer) {
  return withSequence(handle, [&](Sequence&) {
    return buffer ? Sequence::qualityKey(rows, columns, buffer) : static_cast<int>(AWSEQ_ERR_NULL_IMAGE_BUFFER);
  });
}

int AwSeqSetCentering(AwSeqHandle handle, int number, int method, int rowMin, int columnMin, int rowMax,
                      int columnMax) {
  return withSequence(handle, [&](Sequence& s) {
    return s.setCentring(number, {method, rowMin, columnMin, rowMax, columnMax});
  });
}

int AwSeqCentering(AwSeqHandle handle, int number, int* method, int* rowMin, int* columnMin, int* rowMax,
                   int* columnMax) {
  return withSequence(handle, [&](Sequence& s) {
    if (!method) return static_cast<int>(AWSEQ_ERR_NULL_CENTRE_METHOD);
    if (!rowMin || !columnMin || !rowMax || !columnMax) return static_cast<int>(AWSEQ_ERR_NULL_CENTRE_BOX);
    awsequence::Centring c;
    const int code = s.centring(number, &c);
    if (code != AWSEQ_OK) return code;
    *method = c.method;
    *rowMin = c.rowMin;
    *columnMin = c.columnMin;
    *rowMax = c.rowMax;
    *columnMax = c.columnMax;
    return static_cast<int>(AWSEQ_OK);
  });
}

int AwSeqSetMinImageSize(AwSeqHandle handle, int number, int size) {
  return withSequence(handle, [&](Sequence& s) { return s.setMinImageSize(number, size); });
}

}  // extern "C"
