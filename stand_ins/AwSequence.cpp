#include "stand_ins/AwSequence.h"

extern "C" {

int AwSeqCreate(AwSeqHandle* handle) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqClose(AwSeqHandle* handle) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqSetImageSource(AwSeqHandle handle, int source) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqSetMatchCutoff(AwSeqHandle handle, int cutoff) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqMatchCutoff(AwSeqHandle handle, int* cutoff) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqGetWarningCount(AwSeqHandle handle) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqGetWarningCode(AwSeqHandle handle, int index) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqSetFingerMissing(AwSeqHandle handle, int finger, int status) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqFingerMissing(AwSeqHandle handle, int finger, int* status) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqSetFingerRaw(AwSeqHandle handle, int number, const unsigned char* pixels, int rows, int columns) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqGetQualityDataSize(AwSeqHandle handle, int number, int* size) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqClearFinger(AwSeqHandle handle, int number) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
const char* AwSeqGetVersion(AwSeqHandle handle) { return nullptr; }
int AwSeqQualityFingerScore(AwSeqHandle handle, int number, int* score) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqNFIQFingerScore(AwSeqHandle handle, int number, int* nfiq) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqNumberMinutia(AwSeqHandle handle, int number, int* count) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqNumberCoreDelta(AwSeqHandle handle, int number, int* count) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqGetQualityAnalysis(AwSeqHandle handle, int number, int* value) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqNumberSlapDigits(AwSeqHandle handle, int number, int* count) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqGetOrientation(AwSeqHandle handle, int number, int* orientation) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqInitFingerPattern(AwSeqHandle handle, int method, const char* folder) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqGetFingerPattern(AwSeqHandle handle, int number, int* pattern, float* value) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqGetHandedness(AwSeqHandle handle, int number, int* handedness, double* value) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqGetEncoding(AwSeqHandle handle, int number, unsigned char* encoding) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqMatchEncodings(AwSeqHandle handle, const unsigned char* first, const unsigned char* second, int* score) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqMatchEncodingsWithOrientation(AwSeqHandle handle, const unsigned char* first, const unsigned char* second,
                                       int* score, int* orientation) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqMatchStatus(AwSeqHandle handle, int finger, int* status) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqMatchScore(AwSeqHandle handle, int finger, int* score) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqMatchFingers(AwSeqHandle handle, int first, int second, int* score) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }
int AwSeqMatchFingersWithOrientation(AwSeqHandle handle, int first, int second, int* score, int* orientation) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqSegmentedFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqConstructedImageRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqCroppedFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqQualityFingerRaw(AwSeqHandle handle, int number, int rows, int columns, unsigned char* buffer) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqQualityKeyRaw(AwSeqHandle handle, int rows, int columns, unsigned char* buffer) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqSetCentering(AwSeqHandle handle, int number, int method, int rowMin, int columnMin, int rowMax,
                      int columnMax) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqCentering(AwSeqHandle handle, int number, int* method, int* rowMin, int* columnMin, int* rowMax,
                   int* columnMax) {
  return AWSEQ_ERR_NULL_POINTER_ADDRESS;
}
int AwSeqSetMinImageSize(AwSeqHandle handle, int number, int size) { return AWSEQ_ERR_NULL_POINTER_ADDRESS; }

}  // extern "C"
