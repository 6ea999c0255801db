// TSequence: the object, its images, the match cut-off, warnings, version and the last result.
#include "devices/TSequence.h"

#include <QDate>
#include <QLabel>
#include <QLocale>
#include <cfenv>
#include <cstring>
#include <exception>

#include "devices/SequenceNumbers.h"

namespace devices {

using sequence_numbers::In;
using sequence_numbers::kStatusMissing;
using sequence_numbers::kStatusWhileLoading;

namespace {

constexpr int kImageSourceOnCreate = 1;
constexpr int kDefaultMatchCutoff = 20000;
constexpr int kMaxMatchCutoff = 200000;
constexpr std::size_t kVersionTextLimit = 50;
// The library is asked for the quality data size once per finger a slap makes available.
constexpr int kFourFingerSlapQueries = 12;
constexpr int kThumbSlapQueries = 2;

// The numbers loading a slap makes available (ranges of image numbers).
struct SlapSpan {
  int slap;
  sequence_numbers::Range first;
  sequence_numbers::Range second;
};
constexpr SlapSpan kSlapSpans[] = {
    {13, {15, 18}, {23, 26}},
    {14, {19, 22}, {27, 30}},
    {31, {32, 33}, {32, 33}},
};

const SlapSpan* SpanOf(int slap) {
  for (const SlapSpan& span : kSlapSpans) {
    if (span.slap == slap) return &span;
  }
  return nullptr;
}

std::string ShortDate() { return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString(); }

}  // namespace

TSequence::TSequence() {
  // The library's arithmetic expects every floating-point exception masked.
  fedisableexcept(FE_ALL_EXCEPT);
  int code = CreateSequenceObject();
  if (code == kSeqOk) {
    SetMatchCutoff(kDefaultMatchCutoff);
    GetMatchCutoff(&matchCutoff_);
  } else {
    matchCutoff_ = 0;
  }
  ProcessMessageDisplay("Constructor", code);
}

TSequence::~TSequence() {
  labelReturnValue_ = nullptr;
  labelMethod_ = nullptr;
  labelMessage_ = nullptr;
  ForgetAll();
  DestroySequenceObject();
  ProcessMessageDisplay("Destructor", kSeqOk);
}

QLabel* TSequence::vLabelReturnValue() const { return labelReturnValue_; }
QLabel* TSequence::vLabelMethod() const { return labelMethod_; }
QLabel* TSequence::vLabelMessage() const { return labelMessage_; }
void TSequence::setLabelReturnValue(QLabel* label) { labelReturnValue_ = label; }
void TSequence::setLabelMethod(QLabel* label) { labelMethod_ = label; }
void TSequence::setLabelMessage(QLabel* label) { labelMessage_ = label; }

int TSequence::Run(const char* method, const std::function<int()>& body) {
  int code;
  try {
    code = body();
  } catch (const std::exception& error) {
    DetailText = std::string("[") + error.what() + "]";
    code = kSeqException;
  } catch (...) {
    DetailText = "[]";
    code = kSeqException;
  }
  ProcessMessageDisplay(method, code);
  return code;
}

int TSequence::Refuse(int code, const std::string& detail) {
  DetailText = detail;
  return code;
}

void TSequence::ProcessMessageDisplay(const std::string& method, int code) {
  std::string text;
  GetErrorMessage(code, &text);
  lastReturnValue_ = code;
  lastMethod_ = method;
  lastMessage_ = text;
  if (labelReturnValue_ != nullptr) labelReturnValue_->setText(QString::number(code));
  if (labelMethod_ != nullptr) labelMethod_->setText(QString::fromLatin1(method.c_str()));
  if (labelMessage_ != nullptr) labelMessage_->setText(QString::fromLatin1(text.c_str()));
}

void TSequence::Forget(int number) {
  const int i = number - 1;
  ImagePresent[i] = 0;
  ImageWidth[i] = 0;
  ImageHeight[i] = 0;
  std::vector<unsigned char>().swap(ImageCopy[i]);
}

void TSequence::ForgetAll() {
  for (int number = 1; number <= kSequenceImageCount; ++number) Forget(number);
}

int TSequence::CreateSequenceObject() {
  return Run("CreateSequenceObject", [this] {
    if (SequenceHandle != 0) DestroySequenceObject();
    int code = AwSeqCreate(&SequenceHandle);
    if (code == kSeqOk) code = SetImageSource(kImageSourceOnCreate);
    ForgetAll();
    return code;
  });
}

int TSequence::DestroySequenceObject() {
  return Run("DestroySequenceObject", [this] {
    int code = kSeqOk;
    if (SequenceHandle != 0) code = AwSeqClose(&SequenceHandle);
    SequenceHandle = 0;
    patternInitialised_ = false;
    return code;
  });
}

int TSequence::SetImageSource(int source) {
  return Run("SetImageSource", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!In(source, {{0, 2}})) return Refuse(kSeqBadImageSource, "(Expect 0 - 2)");
    return AwSeqSetImageSource(SequenceHandle, source);
  });
}

int TSequence::SetMatchCutoff(int cutoff) {
  return Run("SetMatchCutoff", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!In(cutoff, {{0, kMaxMatchCutoff}})) return static_cast<int>(kSeqBadCutoff);
    const int code = AwSeqSetMatchCutoff(SequenceHandle, cutoff);
    GetMatchCutoff(&matchCutoff_);
    return code;
  });
}

int TSequence::GetMatchCutoff(int* cutoff) {
  return Run("GetMatchCutoff", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (cutoff == nullptr) return static_cast<int>(kSeqNullPointer);
    *cutoff = 0;
    return AwSeqMatchCutoff(SequenceHandle, cutoff);
  });
}

int TSequence::GetWarningCount() {
  int count = kSeqNoObject;
  Run("GetWarningCount", [&] {
    count = SequenceHandle == 0 ? static_cast<int>(kSeqNoObject) : AwSeqGetWarningCount(SequenceHandle);
    return count >= 0 ? static_cast<int>(kSeqOk) : count;
  });
  return count;
}

int TSequence::GetWarningCode(int index) {
  return Run("GetWarningCode", [&] {
    const int count = GetWarningCount();
    if (count < 0) return count;
    if (count == 0) return static_cast<int>(kSeqNoWarnings);
    if (index >= 0 && index < count) return AwSeqGetWarningCode(SequenceHandle, index);
    return Refuse(kSeqBadWarningIndex,
                  "Requested " + std::to_string(index) + " last index available is " + std::to_string(count - 1));
  });
}

int TSequence::SetFingerStatus(int finger, int status) {
  return Run("SetFingerStatus", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!sequence_numbers::IsFinger(finger)) return Refuse(kSeqBadNumber, "(Expect 1 - 10)");
    if (!In(status, {{0, 2}})) return Refuse(kSeqBadStatus, "(Expect 0 - 2)");
    return AwSeqSetFingerMissing(SequenceHandle, finger, status);
  });
}

int TSequence::GetFingerStatus(int finger, int* status) {
  return Run("GetFingerStatus", [&] {
    if (status != nullptr) *status = kStatusMissing;
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!sequence_numbers::IsFinger(finger)) return Refuse(kSeqBadNumber, "(Expect 1 - 10)");
    if (status == nullptr) return static_cast<int>(kSeqNullPointer);
    return AwSeqFingerMissing(SequenceHandle, finger, status);
  });
}

int TSequence::ReturnFingerStatus(int finger, int* code) {
  int status = kStatusMissing;
  const int result = Run("ReturnFingerStatus", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!sequence_numbers::IsFinger(finger)) return Refuse(kSeqBadNumber, "(Expect 1 - 10)");
    const int answer = AwSeqFingerMissing(SequenceHandle, finger, &status);
    if (answer != kSeqOk) status = kStatusMissing;
    return answer;
  });
  if (code != nullptr) *code = result;
  return status;
}

int TSequence::SetFingerRAW(int number, const unsigned char* image, int width, int height) {
  return Run("SetFingerRAW", [&] {
    int step = 1;
    try {
      if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
      if (!In(number, {{1, 22}, {31, 31}, {34, 38}, {40, 41}, {43, 45}, {80, 87}})) {
        return Refuse(kSeqBadNumber, "(Expect 1 - 31, 34 - 37, 38, 40, 41 - 45)");
      }
      if (image == nullptr) return static_cast<int>(kSeqNullPointer);
      if (width <= 0 || height <= 0) return static_cast<int>(kSeqZeroDimensions);
      const bool alias = In(number, {{sequence_numbers::kFirstAlias, sequence_numbers::kLastAlias}});
      const int kept = alias ? number - sequence_numbers::kFirstAlias + sequence_numbers::kFirstAliased : number;
      step = 2;
      // An alias clears the number it stands for: that is where its old image is kept.
      ClearFinger(kept);
      std::array<int, 10> statuses{};
      for (int finger = 1; finger <= 10; ++finger) {
        GetFingerStatus(finger, &statuses[finger - 1]);
        SetFingerStatus(finger, kStatusWhileLoading);
      }
      step = 4;
      int code = AwSeqSetFingerRaw(SequenceHandle, number, image, height, width);
      step = 5;
      if (code > 0) {
        step = 8;
        code = AwSeqSetFingerRaw(SequenceHandle, number, image, height, width);
        step = 9;
      }
      step = 12;
      for (int finger = 1; finger <= 10; ++finger) SetFingerStatus(finger, statuses[finger - 1]);
      step = 13;
      if (code != kSeqOk) return code;
      step = 14;
      std::int32_t size = 0;
      code = AwSeqGetQualityDataSize(SequenceHandle, kept, &size);
      step = 15;
      const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
      ImageWidth[kept - 1] = width;
      ImageHeight[kept - 1] = height;
      ImageCopy[kept - 1].assign(image, image + bytes);
      step = 16;
      ImagePresent[kept - 1] = 1;
      const int slap = kept == 34 ? 13 : kept == 35 ? 14 : kept;
      if (const SlapSpan* span = SpanOf(slap)) {
        for (const sequence_numbers::Range& range : {span->first, span->second}) {
          for (int derived = range.low; derived <= range.high; ++derived) ImagePresent[derived - 1] = 1;
        }
        const int queries = slap == 31 ? kThumbSlapQueries : kFourFingerSlapQueries;
        for (int query = 0; query < queries; ++query) code = AwSeqGetQualityDataSize(SequenceHandle, kept, &size);
      }
      step = 17;
      return code;
    } catch (const std::exception& error) {
      return Refuse(kSeqException, std::string("[") + error.what() + "][" + std::to_string(step) + "]" + ShortDate() +
                                       "[X:" + std::to_string(width) + "] " + " [Y:" + std::to_string(height) + "]");
    }
  });
}

int TSequence::ClearFinger(int number) {
  return Run("ClearFinger", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!In(number, {{0, kSequenceImageCount}})) return Refuse(kSeqBadNumber, "(Expect 0 - 45)");
    const int code = AwSeqClearFinger(SequenceHandle, number);
    if (number == 0) {
      ForgetAll();
    } else {
      Forget(number);
    }
    if (code == kSeqOk) {
      if (const SlapSpan* span = SpanOf(number)) {
        for (const sequence_numbers::Range& range : {span->first, span->second}) {
          for (int derived = range.low; derived <= range.high; ++derived) ImagePresent[derived - 1] = 0;
        }
      }
    }
    return code;
  });
}

int TSequence::ReturnImagePresent(int number) {
  int result = kSeqOk;
  Run("ReturnImagePresent", [&] {
    result =
        In(number, {{1, kSequenceImageCount}}) ? (Present(number) ? 1 : 0) : Refuse(kSeqBadNumber, "(Expect 1 - 45)");
    return result >= 0 ? static_cast<int>(kSeqOk) : result;
  });
  return result;
}

int TSequence::GetFingerDimensions(int number, unsigned int* width, unsigned int* height) {
  return Run("GetFingerDimensions", [&] {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    if (!In(number, {{1, 14}})) return Refuse(kSeqBadNumber, "(Expect 1 - 14)");
    if (width != nullptr) *width = static_cast<unsigned int>(ImageWidth[number - 1]);
    if (height != nullptr) *height = static_cast<unsigned int>(ImageHeight[number - 1]);
    return static_cast<int>(kSeqOk);
  });
}

std::string TSequence::GetSequenceVersion() {
  std::string version;
  Run("GetSequenceVersion", [&] {
    if (SequenceHandle == 0) return static_cast<int>(kSeqNoObject);
    const char* text = AwSeqGetVersion(SequenceHandle);
    if (text == nullptr) return static_cast<int>(kSeqVersionNull);
    version.assign(text, strnlen(text, kVersionTextLimit));
    return version.empty() ? static_cast<int>(kSeqVersionEmpty) : static_cast<int>(kSeqOk);
  });
  return version;
}

}  // namespace devices
