#include "devices/tests/RecordingSequenceLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

#include "stand_ins/AwSequence.h"

namespace sequence_test {

RecordingLibrary& RecordingLibrary::Instance() {
  static RecordingLibrary library;
  return library;
}

void RecordingLibrary::Reset() {
  scripts_.clear();
  calls_.clear();
  passOn_ = true;
}

std::vector<LibraryCall> RecordingLibrary::CallsOf(const std::string& name) const {
  std::vector<LibraryCall> found;
  for (const LibraryCall& call : calls_) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}

void* RecordingLibrary::RealEntry(const char* name) {
  // Loaded privately, so that the library's own calls stay inside it.
  if (module_ == nullptr) module_ = dlopen(AWSEQUENCE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module_ == nullptr) throw std::runtime_error(std::string("cannot load ") + AWSEQUENCE_PATH);
  void* entry = dlsym(module_, name);
  if (entry == nullptr) throw std::runtime_error(std::string("no entry ") + name);
  return entry;
}

}  // namespace sequence_test

namespace {

sequence_test::RecordingLibrary& Library() { return sequence_test::RecordingLibrary::Instance(); }

}  // namespace

// The library's entries, each through the recording library.
extern "C" {

int AwSeqCreate(AwSeqHandle* handle) { return Library().Enter<int>("AwSeqCreate", handle); }
int AwSeqClose(AwSeqHandle* handle) { return Library().Enter<int>("AwSeqClose", handle); }
int AwSeqSetImageSource(AwSeqHandle handle, int source) {
  return Library().Enter<int>("AwSeqSetImageSource", handle, source);
}
int AwSeqSetMatchCutoff(AwSeqHandle handle, int cutoff) {
  return Library().Enter<int>("AwSeqSetMatchCutoff", handle, cutoff);
}
int AwSeqMatchCutoff(AwSeqHandle handle, int* cutoff) {
  return Library().Enter<int>("AwSeqMatchCutoff", handle, cutoff);
}
int AwSeqGetWarningCount(AwSeqHandle handle) { return Library().Enter<int>("AwSeqGetWarningCount", handle); }
int AwSeqGetWarningCode(AwSeqHandle handle, int index) {
  return Library().Enter<int>("AwSeqGetWarningCode", handle, index);
}
int AwSeqSetFingerMissing(AwSeqHandle handle, int finger, int status) {
  return Library().Enter<int>("AwSeqSetFingerMissing", handle, finger, status);
}
int AwSeqFingerMissing(AwSeqHandle handle, int finger, int* status) {
  return Library().Enter<int>("AwSeqFingerMissing", handle, finger, status);
}
int AwSeqSetFingerRaw(AwSeqHandle handle, int number, const unsigned char* pixels, int rows, int columns) {
  return Library().Enter<int>("AwSeqSetFingerRaw", handle, number, pixels, rows, columns);
}
int AwSeqGetQualityDataSize(AwSeqHandle handle, int number, int* size) {
  return Library().Enter<int>("AwSeqGetQualityDataSize", handle, number, size);
}
int AwSeqClearFinger(AwSeqHandle handle, int number) {
  return Library().Enter<int>("AwSeqClearFinger", handle, number);
}
const char* AwSeqGetVersion(AwSeqHandle handle) { return Library().Enter<const char*>("AwSeqGetVersion", handle); }
int AwSeqQualityFingerScore(AwSeqHandle handle, int number, int* score) {
  return Library().Enter<int>("AwSeqQualityFingerScore", handle, number, score);
}
int AwSeqNFIQFingerScore(AwSeqHandle handle, int number, int* nfiq) {
  return Library().Enter<int>("AwSeqNFIQFingerScore", handle, number, nfiq);
}
int AwSeqNumberMinutia(AwSeqHandle handle, int number, int* count) {
  return Library().Enter<int>("AwSeqNumberMinutia", handle, number, count);
}
int AwSeqNumberCoreDelta(AwSeqHandle handle, int number, int* count) {
  return Library().Enter<int>("AwSeqNumberCoreDelta", handle, number, count);
}
int AwSeqGetQualityAnalysis(AwSeqHandle handle, int number, int* value) {
  return Library().Enter<int>("AwSeqGetQualityAnalysis", handle, number, value);
}
int AwSeqNumberSlapDigits(AwSeqHandle handle, int number, int* count) {
  return Library().Enter<int>("AwSeqNumberSlapDigits", handle, number, count);
}
int AwSeqGetOrientation(AwSeqHandle handle, int number, int* orientation) {
  return Library().Enter<int>("AwSeqGetOrientation", handle, number, orientation);
}
int AwSeqInitFingerPattern(AwSeqHandle handle, int method, const char* folder) {
  return Library().Enter<int>("AwSeqInitFingerPattern", handle, method, folder);
}
int AwSeqGetFingerPattern(AwSeqHandle handle, int number, int* pattern, float* value) {
  return Library().Enter<int>("AwSeqGetFingerPattern", handle, number, pattern, value);
}
int AwSeqGetHandedness(AwSeqHandle handle, int number, int* handedness, double* value) {
  return Library().Enter<int>("AwSeqGetHandedness", handle, number, handedness, value);
}
int AwSeqGetEncoding(AwSeqHandle handle, int number, unsigned char* encoding) {
  return Library().Enter<int>("AwSeqGetEncoding", handle, number, encoding);
}
int AwSeqMatchEncodings(AwSeqHandle handle, const unsigned char* first, const unsigned char* second, int* score) {
  return Library().Enter<int>("AwSeqMatchEncodings", handle, first, second, score);
}
int AwSeqMatchEncodingsWithOrientation(AwSeqHandle handle, const unsigned char* first, const unsigned char* second,
                                       int* score, int* orientation) {
  return Library().Enter<int>("AwSeqMatchEncodingsWithOrientation", handle, first, second, score, orientation);
}
int AwSeqMatchStatus(AwSeqHandle handle, int finger, int* status) {
  return Library().Enter<int>("AwSeqMatchStatus", handle, finger, status);
}
int AwSeqMatchScore(AwSeqHandle handle, int finger, int* score) {
  return Library().Enter<int>("AwSeqMatchScore", handle, finger, score);
}
int AwSeqMatchFingers(AwSeqHandle handle, int first, int second, int* score) {
  return Library().Enter<int>("AwSeqMatchFingers", handle, first, second, score);
}
int AwSeqMatchFingersWithOrientation(AwSeqHandle handle, int first, int second, int* score, int* orientation) {
  return Library().Enter<int>("AwSeqMatchFingersWithOrientation", handle, first, second, score, orientation);
}
int AwSeqSegmentedFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return Library().Enter<int>("AwSeqSegmentedFingerRaw", handle, number, rows, columns, buffer);
}
int AwSeqConstructedImageRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return Library().Enter<int>("AwSeqConstructedImageRaw", handle, number, rows, columns, buffer);
}
int AwSeqCroppedFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return Library().Enter<int>("AwSeqCroppedFingerRaw", handle, number, rows, columns, buffer);
}
int AwSeqQualityFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return Library().Enter<int>("AwSeqQualityFingerRaw", handle, number, rows, columns, buffer);
}
int AwSeqQualityKeyRaw(AwSeqHandle handle, int rows, int columns, unsigned char* buffer) {
  return Library().Enter<int>("AwSeqQualityKeyRaw", handle, rows, columns, buffer);
}
int AwSeqSetCentering(AwSeqHandle handle, int number, int method, int rowMin, int columnMin, int rowMax,
                      int columnMax) {
  return Library().Enter<int>("AwSeqSetCentering", handle, number, method, rowMin, columnMin, rowMax, columnMax);
}
int AwSeqCentering(AwSeqHandle handle, int number, int* method, int* rowMin, int* columnMin, int* rowMax,
                   int* columnMax) {
  return Library().Enter<int>("AwSeqCentering", handle, number, method, rowMin, columnMin, rowMax, columnMax);
}
int AwSeqSetMinImageSize(AwSeqHandle handle, int number, int size) {
  return Library().Enter<int>("AwSeqSetMinImageSize", handle, number, size);
}

}  // extern "C"
