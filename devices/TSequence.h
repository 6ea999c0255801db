// TSequence: the sequence-check library behind one object. It owns one library sequence object,
// hands 8-bit grey images to it under image numbers 1 to 45, keeps its own copy and size of every
// image it handed over, and offers the library's quality, pattern, encoding, matching and derived
// image functions as methods.
//
// Every method checks its arguments and returns a code: 0, a positive code of the library or a
// negative code of the component (SequenceCode). The method name, code and text of the last call
// are kept and mirrored on up to three optional labels.
//
// Buffers the caller hands in come with their size in bytes; a buffer smaller than the method
// reads or writes is refused with kSeqBadBuffer before anything is touched.
#pragma once

#include <QPointer>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "stand_ins/AwSequence.h"

class QLabel;

namespace devices {

// The component's own codes; the library's codes (3 to 302, 1001, 2001 to 2048 and the warnings
// 10000 to 10002) are passed on unchanged.
enum SequenceCode : int {
  kSeqOk = 0,
  kSeqNoObject = -1000,
  kSeqException = -1010,
  kSeqNullPointer = -1011,
  kSeqBadNumber = -1100,
  kSeqBadStatus = -1101,
  kSeqBadCutoff = -1102,
  kSeqBadCentringMethod = -1103,
  kSeqBadCentringBox = -1104,
  kSeqOutputTooSmall = -1105,
  kSeqBadBuffer = -1106,
  kSeqBadAngle = -1107,
  kSeqBadAngleSpan = -1108,
  kSeqBadIncrement = -1109,
  kSeqBadClassificationMethod = -1110,
  kSeqEmptyPatternFolder = -1111,
  kSeqNotLoaded = -1112,
  kSeqPatternNotInitialised = -1113,
  kSeqZeroDimensions = -1114,
  kSeqVersionNull = -1115,
  kSeqVersionEmpty = -1116,
  kSeqBadImageSource = -1117,
  kSeqBadWarningIndex = -1118,
  kSeqNoWarnings = -1119,
};

// The text of a code without the component's detail; "Unknown Aware return code (n)" for a code
// outside the table.
std::string SequenceCodeText(int code);

inline constexpr int kSequenceImageCount = 45;
inline constexpr std::size_t kSequenceEncodingSize = AWSEQ_ENCODING_SIZE;
inline constexpr int kSequenceVersionNumber = 20000;
inline constexpr const char* kSequenceVersionText = "Aware Sequence Component V03.00.00";

class TSequence {
 public:
  TSequence();
  ~TSequence();
  TSequence(const TSequence&) = delete;
  TSequence& operator=(const TSequence&) = delete;

  // --- published properties
  bool vSequenceObjectExist() const { return getSequenceObjectExist(); }
  bool vFingerPaternInitialised() const { return patternInitialised_; }
  int vMatchCutoff() const { return matchCutoff_; }
  int vVersionInt() const { return getVersionInt(); }
  std::string vVersionString() const { return getVersionString(); }
  // Asks the library on every read (and so becomes the last method).
  std::string vDLLVersionString() { return GetSequenceVersion(); }
  QLabel* vLabelReturnValue() const;
  QLabel* vLabelMethod() const;
  QLabel* vLabelMessage() const;
  int vLastReturnValue() const { return lastReturnValue_; }
  const std::string& vLastMethod() const { return lastMethod_; }
  const std::string& vLastMessage() const { return lastMessage_; }
  // The labels are not owned; one that is destroyed is no longer written.
  void setLabelReturnValue(QLabel* label);
  void setLabelMethod(QLabel* label);
  void setLabelMessage(QLabel* label);

  bool getSequenceObjectExist() const { return SequenceHandle != 0; }
  int getVersionInt() const { return kSequenceVersionNumber; }
  std::string getVersionString() const { return kSequenceVersionText; }
  // The detail of the last failed check or caught exception.
  const std::string& detailText() const { return DetailText; }

  // --- object, images and last result
  int CreateSequenceObject();
  int DestroySequenceObject();
  int SetImageSource(int source);
  int SetMatchCutoff(int cutoff);
  int GetMatchCutoff(int* cutoff);
  int GetWarningCount();
  int GetWarningCode(int index);
  int SetFingerStatus(int finger, int status);
  int GetFingerStatus(int finger, int* status);
  // The status (1 when it cannot be read); the code goes to *code when given.
  int ReturnFingerStatus(int finger, int* code = nullptr);
  // `image` holds width x height bytes, rows without gaps. 80 to 87 load 15 to 22.
  int SetFingerRAW(int number, const unsigned char* image, int width, int height);
  // 0 clears every number.
  int ClearFinger(int number);
  // 1 or 0, or a negative code.
  int ReturnImagePresent(int number);
  int GetFingerDimensions(int number, unsigned int* width, unsigned int* height);
  std::string GetSequenceVersion();
  void ProcessMessageDisplay(const std::string& method, int code);
  void GetErrorMessage(int code, std::string* text) const;

  // --- quality and analysis
  int GetFingerQualityScore(int number, int* score);
  int GetFingerNFIQScore(int number, int* nfiq);
  int GetFingerNumberOfMinutia(int number, int* count);
  int GetFingerNumberCoreDelta(int number, int* count);
  int GetQualityAnalysis(int number, int* value);
  int GetNumberSlapDigits(int number, int* count);
  int GetSlapOrientation(int number, int* orientation);
  // The getter's value (0 when it failed); the getter's code goes to *code when given.
  int ReturnFingerQualityScore(int number, int* code = nullptr);
  int ReturnFingerNFIQScore(int number, int* code = nullptr);
  int ReturnFingerNumberOfMinutia(int number, int* code = nullptr);
  int ReturnFingerNumberCoreDelta(int number, int* code = nullptr);
  int ReturnNumberSlapDigits(int number, int* code = nullptr);
  int InitFingerPattern(int method, const std::string& folder);
  int GetFingerPattern(int number, int* pattern, std::string* text, float* value);
  int GetSlapHandedness(int number, int* handedness, double* value);

  // --- encodings and matching (encodings are kSequenceEncodingSize bytes)
  int GetEncoding(int number, unsigned char* encoding, std::size_t encodingSize);
  int MatchEncodings(const unsigned char* first, std::size_t firstSize, const unsigned char* second,
                     std::size_t secondSize, int* score);
  int MatchEncodingsWithOrientation(const unsigned char* first, std::size_t firstSize, const unsigned char* second,
                                    std::size_t secondSize, int* score, int* orientation);
  int MatchFingerStatus(int finger, int* status);
  int MatchFingerScore(int finger, int* score);
  int MatchFingerScoreWithOrientation(int finger, int* score, int* orientation);
  int MatchDifferentFingers(int imageOne, int imageTwo, int* score);
  int MatchDifferentFingersWithOrientation(int imageOne, int imageTwo, int* score, int* orientation);
  // The flat image number of a finger 1 to 10; 0 for any other number.
  static int GetMatchingSlapNumber(int finger);

  // --- derived images and segmentation settings. Grey outputs are OutputX x OutputY bytes, the
  // quality image and key four bytes a pixel; `bufferSize` is the caller's buffer in bytes.
  int GetSegmentedImageRAW(int number, int OutputX, int OutputY, unsigned char* buffer, std::size_t bufferSize);
  int GetConstructedImageRAW(int number, int OutputX, int OutputY, unsigned char* buffer, std::size_t bufferSize);
  int GetCroppedImageRAW(int number, int OutputX, int OutputY, unsigned char* buffer, std::size_t bufferSize);
  int GetQualityImageRAW(int number, int OutputX, int OutputY, unsigned char* buffer, std::size_t bufferSize);
  int GetQualityKeyRAW(int OutputX, int OutputY, unsigned char* buffer, std::size_t bufferSize);
  // The component's own copy: valid until the number is cleared or loaded again; read only.
  int GetSourceImagePointer(int number, const unsigned char** image, int* width, int* height);
  // A new copy of TImageManipulation::NewArray that the caller owns. A block in *image that an
  // earlier call handed out is freed first; any other block is left to its owner.
  int GetSourceImageData(int number, unsigned char** image, int* width, int* height);
  int SetFingerprintCenteringSettings(int number, int method, int min1, int min2, int max1, int max2, bool all);
  int GetFingerprintCenteringSettings(int number, int* method, int* min1, int* min2, int* max1, int* max2);
  int SetMinImageSizeForSeg(int number, int size);

  // --- slap swaps and placement tests. A swap or test that fails part-way puts every image and
  // finger status back as it was before the call. Output pointers may be null unless stated.
  // Replaces a finger's rolled image by the OutputX x OutputY segmented image of its flat
  // counterpart and marks it present; `image` (imageSize bytes) receives that image when given.
  int SwapRolledForFlat(int finger, int OutputX, int OutputY, unsigned char* image, std::size_t imageSize);
  // Mirrors the rolled images of one hand (slap 13 or 14): outer and inner pairs exchanged.
  int SwapHandFingers(int slap);
  // Exchanges the rolled images of fingers 1-5 with 6-10.
  int SwapHands();
  int SwapFlatThumbs();
  int SwapSlaps();
  // The rolled thumb's score against flat thumb 11 or 12 and whether it reaches the cut-off.
  int GetThumbScores(int thumb, unsigned int* score, unsigned short* passed);
  // The summed scores of a slap's four fingers against their rolled images and how many pass.
  int GetSlapScores(int slap, unsigned int* sum, unsigned short* count);
  // Which wrong placement best explains the scores, found by moving the images about.
  int TestInvalidPlacement(bool* handsExchanged, bool* rightReversed, bool* leftReversed, bool* thumbsExchanged);
  // The same verdict from comparisons of rolled and flat images in place, passing at `threshold`.
  int TestInvalidPlacement3(bool* handsExchanged, bool* rightReversed, bool* leftReversed, bool* thumbsExchanged,
                            int threshold);
  // One cached comparison of rolled finger `rolled` with the flat counterpart of finger
  // `position`: nothing happens when *score is not 200 (already compared). Every pointer is
  // required; no mirror of its own.
  int InvalidPlacementGetMatchScore(short rolled, short position, int* score, int* orientation, unsigned char* passed,
                                    short* counter, int threshold);

 private:
  // The common frame of a method: the body's code, -1010 for an exception it throws, then the
  // mirror under the method's name.
  int Run(const char* method, const std::function<int()>& body);
  // Sets the detail and gives the code back.
  int Refuse(int code, const std::string& detail);
  // Forgets presence, size and copy of one number (1 to 45).
  void Forget(int number);
  void ForgetAll();
  // The rule of the finger match methods: the finger and its slap or flat thumb hold images.
  bool FingerMatchable(int finger) const;
  // One value of the library for an image number, checked in the order object, number, pointer.
  using LibraryGetter = int (*)(AwSeqHandle, std::int32_t, std::int32_t*);
  int LibraryValue(const char* method, int number, bool accepted, const char* detail, bool clears, int* value,
                   LibraryGetter library);
  // The value half of the Return* companions.
  int ValueOf(int (TSequence::*getter)(int, int*), int number, int* code);
  // The grey and quality outputs: the checks, the buffer cleared, `fill` (the library) and, for
  // four bytes a pixel, every pixel's bytes reversed. `sizeDetail` null keeps the detail when the
  // buffer is too small.
  using RawFill = int (*)(AwSeqHandle, int number, int rows, int columns, unsigned char* buffer);
  int DerivedImage(const char* method, int number, bool accepted, const char* numberDetail, int OutputX, int OutputY,
                   unsigned char* buffer, std::size_t bufferSize, int bytesPerPixel, const char* sizeDetail,
                   RawFill fill);
  bool Present(int number) const { return ImagePresent[number - 1] != 0; }
  // What a swap or placement test may move: some images and the ten finger statuses, as they
  // were when held.
  struct Arrangement;
  Arrangement Hold(std::initializer_list<int> numbers);
  // Reloads or clears every held image that differs from what was held, then sets the statuses.
  void PutBack(const Arrangement& held);
  // Exchanges the held images (and, for fingers, the statuses) of two numbers: `first` is loaded
  // first. Stops at the first failing load.
  int Exchange(int first, int second, const Arrangement& held, bool withStatuses);
  // A swap's frame: holds `numbers`, runs `swap` and puts everything back when it fails.
  int Guarded(std::initializer_list<int> numbers, const std::function<int(const Arrangement&)>& swap);
  // The slap scores of slap 13 or 14 and the scores of its hand's flat thumb.
  int ScoreSide(int slap, unsigned short* slapCount, unsigned int* thumbScore, unsigned short* thumbPassed);

  AwSeqHandle SequenceHandle = 0;
  std::string DetailText;
  std::array<std::uint8_t, kSequenceImageCount> ImagePresent{};
  std::array<std::int32_t, kSequenceImageCount> ImageWidth{};
  std::array<std::int32_t, kSequenceImageCount> ImageHeight{};
  std::array<std::vector<unsigned char>, kSequenceImageCount> ImageCopy;
  bool patternInitialised_ = false;
  int matchCutoff_ = 0;
  QPointer<QLabel> labelReturnValue_;
  QPointer<QLabel> labelMethod_;
  QPointer<QLabel> labelMessage_;
  int lastReturnValue_ = 0;
  std::string lastMethod_;
  std::string lastMessage_;
  // Blocks of GetSourceImageData still with the caller.
  std::set<unsigned char*> handedOut_;
};

}  // namespace devices
