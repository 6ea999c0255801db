#include "verification_client/Zlqqrmu.h"

#include <QByteArray>
#include <QLabel>
#include <QString>
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/DisplayPlatform.h"
#include "platform/ProcessMessages.h"
#include "verification_client/DMU.h"
#include "verification_client/QRMRecords.h"
#include "verification_client/VandrelQRMU.h"
#include "verification_client/frmProgressU.h"

namespace qrm {

namespace {

using namespace std::chrono_literals;

constexpr int kNoReply = -1;
constexpr int kFailed = -2;
constexpr int kNoProxy = -3;
constexpr int kNotANumber = -6;
constexpr int kCallFailed = -1000;
constexpr int kQueryFailed = -91999;

constexpr int32_t kSearchTypeFingerprints = 2;
constexpr int32_t kAbsentFinger = -1;
constexpr size_t kResultIDNumberLength = 13;
constexpr size_t kBase64LineLength = 76;

// ---- reading input records ----

class ENotANumber : public std::runtime_error {
 public:
  ENotANumber() : std::runtime_error("a number field holds no number") {}
};

// Plain decimal text with an optional "-" that fits 32 bits; nothing else, blanks included.
std::optional<int32_t> ParseNumber(std::string_view text) {
  int32_t value = 0;
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(text.data(), last, value);
  if (text.empty() || error != std::errc() || end != last) return std::nullopt;
  return value;
}

// The caller's record, copied once at the start.
class TInputRecord {
 public:
  TInputRecord(const char* record, size_t size) : record_(Present(record), size) {}

  // Up to the field's width or its first NUL byte.
  std::string Text(TRecordField field) const { return record_.Text(field); }
  bool IsNumber(TRecordField field) const { return ParseNumber(Text(field)).has_value(); }
  int32_t Number(TRecordField field) const {
    const std::optional<int32_t> value = ParseNumber(Text(field));
    if (!value) throw ENotANumber();
    return *value;
  }
  // A finger field of exactly "X" stands for no finger.
  int32_t Finger(TRecordField field) const { return Text(field) == "X" ? kAbsentFinger : Number(field); }

 private:
  static const char* Present(const char* record) {
    if (record == nullptr) throw std::invalid_argument("no input record");
    return record;
  }

  TFixedRecord record_;
};

// ---- portraits handed out by handle ----

class TPortraitTable {
 public:
  uint32_t Add(std::vector<uint8_t> portrait) {
    std::lock_guard lock(mutex_);
    // Handles are never 0 (no portrait), and a handle still held is never given again.
    do ++last_;
    while (last_ == 0 || portraits_.count(last_) != 0);
    portraits_.emplace(last_, std::move(portrait));
    return last_;
  }

  int Copy(uint32_t handle, unsigned char* buffer, int bufferLength) {
    std::lock_guard lock(mutex_);
    const auto found = portraits_.find(handle);
    if (found == portraits_.end() || bufferLength < 0 || (buffer == nullptr && bufferLength > 0)) return kFailed;
    const std::vector<uint8_t>& portrait = found->second;
    const size_t count = std::min(portrait.size(), size_t(bufferLength));
    if (count > 0) std::memcpy(buffer, portrait.data(), count);
    return static_cast<int>(portrait.size());
  }

  int Release(uint32_t handle) {
    std::lock_guard lock(mutex_);
    return portraits_.erase(handle) == 1 ? 0 : kFailed;
  }

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::vector<uint8_t>> portraits_;
  uint32_t last_ = 0;
};

TPortraitTable& Portraits() {
  static TPortraitTable table;
  return table;
}

// ---- writing output records ----

class TOutputRecord {
 public:
  explicit TOutputRecord(size_t size) : record_(size) {}

  // Cut to the field; a shorter text leaves the rest of the field NUL.
  void Text(TRecordField field, std::string_view text) { record_.Put(field, text); }
  void Number(TRecordField field, int32_t value) { record_.PutNumber(field, value); }
  // A portrait of two bytes or more goes to the table; its handle fills the four-byte field.
  void Portrait(TRecordField handleField, TRecordField lengthField, const TBytesProperty& portrait) {
    const std::vector<uint8_t>& bytes = portrait.Value();
    Text(lengthField, std::to_string(bytes.size()));
    if (bytes.size() < 2) return;
    record_.PutHandle(handleField, Portraits().Add(bytes));
  }

  void CopyTo(char* output) const {
    if (output == nullptr) throw std::invalid_argument("no output record");
    std::memcpy(output, record_.Bytes().data(), record_.Bytes().size());
  }

 private:
  TFixedRecord record_;
};

// Both fingerprint replies, in the layout of either output record.
template <class Layout>
TOutputRecord FingerprintOutput(const TPLXVerificationReply& reply) {
  TOutputRecord out(Layout::Size);
  out.Number(Layout::QVQRMReference, reply.QVQRMReference.Value());
  out.Text(Layout::FirstNames, reply.FirstNames.Value());
  out.Number(Layout::ResponseCode, reply.ResponseCode.Value());
  out.Text(Layout::ResponseMessage, reply.ResponseMessage.Value());
  out.Number(Layout::Status, reply.Status.Value());
  out.Text(Layout::Surname, reply.Surname.Value());
  out.Text(Layout::ResultsDateTime, reply.ResultsDateTime.Value());
  out.Portrait(Layout::Portrait, Layout::PortraitLength, reply.Portrait);
  return out;
}

TOutputRecord ResultOutput(const TResultRetrieveReply& reply) {
  using L = QRMResultOutput;
  TOutputRecord out(L::Size);
  out.Number(L::QRMReference, reply.QRMReference.Value());
  out.Text(L::FirstNames, reply.FirstNames.Value());
  out.Number(L::ResponseCode, reply.ResponseCode.Value());
  out.Text(L::ResponseMessage, reply.ResponseMessage.Value());
  out.Text(L::ResultsDateTime, reply.ResultsDateTime.Value());
  out.Number(L::Status, reply.Status.Value());
  out.Text(L::Surname, reply.Surname.Value());
  out.Portrait(L::Portrait, L::PortraitLength, reply.Portrait);
  return out;
}

// ---- fingerprint images ----

// Base64 with "=" padding and CR LF after every complete line of 76 characters.
std::string WSQBase64Text(const unsigned char* image, int32_t length) {
  if (length == 0) return {};
  const QByteArray base64 = QByteArray::fromRawData(reinterpret_cast<const char*>(image), length).toBase64();
  std::string text;
  for (qsizetype at = 0; at < base64.size(); at += kBase64LineLength) {
    const QByteArray line = base64.mid(at, kBase64LineLength);
    text.append(line.constData(), static_cast<size_t>(line.size()));
    if (static_cast<size_t>(line.size()) == kBase64LineLength) text += "\r\n";
  }
  return text;
}

// One image of a fingerprint request. Length "0" exactly: not sent. Otherwise the Base64 text
// of the image is the property's value. The images are biometric data: they stay in memory.
void PutImage(const TInputRecord& in, TRecordField lengthField, const unsigned char* image, TBytesProperty& property) {
  if (in.Text(lengthField) == "0") return;
  const int32_t length = in.Number(lengthField);
  if (length < 0) throw std::invalid_argument("negative image length");
  if (length > 0 && image == nullptr) throw std::invalid_argument("no image");
  const std::string text = WSQBase64Text(image, length);
  property.Set(std::vector<uint8_t>(text.begin(), text.end()));
}

// ---- progress ----

constexpr auto kStepPause = 250ms;
constexpr auto kErrorPause = 500ms;

void PutStepText(const char* text) {
  if (frmProgress == nullptr) return;
  frmProgress->lblDetail->setText(QString::fromLatin1(text));
  frmProgress->repaint();
}

// Shows the step when the progress flag (read again now) is on, lets the caller's messages run
// and pauses so the user can read it.
void ProgressStep(const char* text, std::chrono::milliseconds pause = kStepPause) {
  if (!isProgressShown()) return;
  PutStepText(text);
  platform::ProcessMessages();
  std::this_thread::sleep_for(pause);
}

// The start of a verification function: the dialog and its first step, when progress is shown.
// Only then is the forms application made, and only where a display can be opened: without one
// (or in a caller whose application object shows no forms) the steps run without the dialog.
void StartProgress() {
  if (!isProgressShown()) return;
  if (frmProgress == nullptr && platform::EnsureFormsApplication()) frmProgress = new TfrmProgress();
  if (frmProgress != nullptr) frmProgress->show();
  ProgressStep("Initialise system");
}

// Hides the dialog when a verification function ends, whatever the result.
class TProgressCloser {
 public:
  TProgressCloser() = default;
  TProgressCloser(const TProgressCloser&) = delete;
  TProgressCloser& operator=(const TProgressCloser&) = delete;
  ~TProgressCloser() { Close(); }
  void Close() {
    if (frmProgress != nullptr) frmProgress->hide();
  }
};

// ---- the failure of the last call ----

// Kept per thread: a caller asks for it right after the call it made.
struct TFailure {
  int Code = 0;
  std::string Text;
};
thread_local TFailure LastFailure;

int Fail(int code, std::string text) {
  LastFailure = {code, std::move(text)};
  return code;
}

constexpr const char* kTextNoReply = "the service sent no reply";
constexpr const char* kTextNoProxy = "no service proxy";

// ---- service calls ----

// The reply of one operation (null when the service sent no reply object), or nothing when the
// call failed or there is no proxy; then the failure holds why. The call holds its proxy to the
// end, whatever endpoint is set meanwhile.
template <class Operation>
auto CallService(Operation operation) -> std::optional<decltype(operation(std::declval<IService1&>()))> {
  const std::shared_ptr<IService1> service = DataModule().CurrentService();
  if (service == nullptr) {
    Fail(kCallFailed, kTextNoProxy);
    return std::nullopt;
  }
  try {
    return operation(*service);
  } catch (const std::exception& error) {
    Fail(kCallFailed, error.what());
  } catch (...) {
    Fail(kCallFailed, "the service call failed");
  }
  return std::nullopt;
}

// ---- the five functions ----
// The verifications start their progress first, so that a forms application is made before
// anything could pump messages (which makes a plain application object).

int RunIDNumberValidation(const char* input, char* output) {
  using L = IDNumberValidationInput;
  TProgressCloser progress;
  StartProgress();
  DataModule();
  ProgressStep("Process data");
  const TInputRecord in(input, L::Size);

  ProgressStep("Connect to service");
  IDVerificationRequest2 request;
  request.QVIntegratorsKey.Set(in.Text(L::QVIntegratorsKey));
  request.QVReference.Set(in.Number(L::QVReference));
  request.QVUserIdentifier.Set(in.Text(L::QVUserIdentifier));
  request.ApplicationCode.Set(in.Number(L::ApplicationCode));
  request.IDNumber.Set(in.Text(L::IDNumber));
  request.ReferenceNo.Set(in.Text(L::ReferenceNo));
  request.SearchOrigin.Set(in.Number(L::SearchOrigin));
  request.UserMachineReference.Set(in.Text(L::UserMachineReference));

  platform::ProcessMessages();
  const auto reply = CallService([&](IService1& s) { return s.DoIDVerification(request); });
  if (!reply) return kCallFailed;
  if (*reply == nullptr) {
    ProgressStep("Error occured", kErrorPause);
    return Fail(kNoReply, kTextNoReply);
  }
  const IDVerificationResponse2& answer = **reply;
  if (output != nullptr) {
    using O = IDNumberValidationOutput;
    ProgressStep("Process result");
    TOutputRecord out(O::Size);
    out.Text(O::FirstNames, answer.FirstNames.Value());
    out.Number(O::ResponseCode, answer.ResponseCode.Value());
    out.Text(O::ResponseMessage, answer.ResponseMessage.Value());
    out.Number(O::Status, answer.Status.Value());
    out.Text(O::Surname, answer.Surname.Value());
    out.Text(O::ResultsDateTime, answer.ResultsDateTime.Value());
    out.Number(O::QVQRMReference, answer.QVQRMReference.Value());
    if (isProgressShown()) PutStepText("Success");
    out.CopyTo(output);
  }
  return answer.ResponseCode.Value();
}

int RunQRMVerification(const char* input, char* output, const unsigned char* wsqImage1,
                       const unsigned char* wsqImage2) {
  using L = QRMVerificationInput;
  TProgressCloser progress;
  StartProgress();
  DataModule();
  const TInputRecord in(input, L::Size);
  QRM_PLXVerificationRequest2 request;
  ProgressStep("Process data");
  PutImage(in, L::WSQLength1, wsqImage1, request.WSQData1);
  PutImage(in, L::WSQLength2, wsqImage2, request.WSQData2);

  request.QVIntegratorsKey.Set(in.Text(L::QVIntegratorsKey));
  request.QVReference.Set(in.Number(L::QVReference));
  request.QVUserIdentifier.Set(in.Text(L::QVUserIdentifier));
  request.ApplicationCode.Set(in.Number(L::ApplicationCode));
  request.QRMSearchType.Set(kSearchTypeFingerprints);
  request.FingerNo1.Set(in.Finger(L::FingerNo1));
  request.FingerNo2.Set(in.Finger(L::FingerNo2));
  request.IDNumber.Set(in.Text(L::IDNumber));
  request.ReferenceNo.Set(in.Text(L::ReferenceNo));
  request.SearchOrigin.Set(in.Number(L::SearchOrigin));
  request.UserMachineReference.Set(in.Text(L::UserMachineReference));

  ProgressStep("Connect to service");
  const auto reply = CallService([&](IService1& s) { return s.DoQRM_PLXVerification(request); });
  if (!reply) return kCallFailed;
  if (*reply == nullptr) return Fail(kNoReply, kTextNoReply);
  if (output == nullptr) throw std::invalid_argument("no output record");
  FingerprintOutput<QRMVerificationOutput>(**reply).CopyTo(output);
  return (*reply)->ResponseCode.Value();
}

int RunQRMVerificationByQVReference(const char* input, char* output) {
  using L = QRMVerificationByQVReferenceInput;
  TProgressCloser progress;
  StartProgress();
  if (!DataModule().CurrentService()) return Fail(kNoProxy, kTextNoProxy);
  const TInputRecord in(input, L::Size);
  QRM_PLXVerificationByRefRequest2 request;
  ProgressStep("Process data");
  for (const TRecordField number : {L::QVReference, L::ApplicationCode, L::SearchOrigin})
    if (!in.IsNumber(number)) return Fail(kNotANumber, ENotANumber().what());

  request.QVIntegratorsKey.Set(in.Text(L::QVIntegratorsKey));
  request.QVReference.Set(in.Number(L::QVReference));
  request.QVUserIdentifier.Set(in.Text(L::QVUserIdentifier));
  request.ApplicationCode.Set(in.Number(L::ApplicationCode));
  request.QRMSearchType.Set(kSearchTypeFingerprints);
  request.IDNumber.Set(in.Text(L::IDNumber));
  request.ReferenceNo.Set(in.Text(L::ReferenceNo));
  request.SearchOrigin.Set(in.Number(L::SearchOrigin));
  request.UserMachineReference.Set(in.Text(L::UserMachineReference));

  const auto reply = CallService([&](IService1& s) { return s.DoQRM_PLXVerificationByRef(request); });
  if (!reply) return kCallFailed;
  if (*reply == nullptr) return Fail(kNoReply, kTextNoReply);
  progress.Close();
  if (output == nullptr) throw std::invalid_argument("no output record");
  FingerprintOutput<QRMVerificationByQVReferenceOutput>(**reply).CopyTo(output);
  return (*reply)->ResponseCode.Value();
}

// The two result queries: the same steps with another key and operation. The output record is
// zeroed once the proxy is known, so no answer leaves it all zero.
template <class Request, class Reply>
int RunResultQuery(TIntegerProperty Request::*key, int32_t reference, const char* idNumber, char* output,
                   std::unique_ptr<Reply> (IService1::*operation)(const Request&)) {
  const std::shared_ptr<IService1> service = DataModule().CurrentService();
  if (service == nullptr) return Fail(kNoProxy, kTextNoProxy);
  if (output == nullptr || idNumber == nullptr) return Fail(kQueryFailed, "no output record or ID number");
  std::memset(output, 0, QRMResultOutput::Size);
  Request request;
  (request.*key).Set(reference);
  request.IDNumber.Set(std::string(idNumber, ::strnlen(idNumber, kResultIDNumberLength)));
  const std::unique_ptr<Reply> reply = (service.get()->*operation)(request);
  if (reply == nullptr) {
    Fail(kNoReply, kTextNoReply);  // the result stays 0, as callers of the query expect
    return 0;
  }
  ResultOutput(*reply).CopyTo(output);
  return 0;
}

// The C boundary: an exception becomes the function's failure code.
template <class Body>
int Guarded(int failure, Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// The C boundary of the five service functions: the failure starts empty and an exception
// becomes the function's failure code, with its message as the failure's text.
template <class Body>
int Recorded(int failure, Body body) noexcept {
  try {
    LastFailure = {};
    return body();
  } catch (const std::exception& error) {
    return Fail(failure, error.what());
  } catch (...) {
    return Fail(failure, "unknown error");
  }
}

}  // namespace

}  // namespace qrm

extern "C" {

int IDNumberValidation(const char* input, char* output) {
  return qrm::Recorded(qrm::kFailed, [&] { return qrm::RunIDNumberValidation(input, output); });
}

int QRMVerification(const char* input, char* output, const unsigned char* wsqImage1, const unsigned char* wsqImage2) {
  return qrm::Recorded(qrm::kFailed, [&] { return qrm::RunQRMVerification(input, output, wsqImage1, wsqImage2); });
}

int QRMVerificationByQVReference(const char* input, char* output) {
  return qrm::Recorded(qrm::kFailed, [&] { return qrm::RunQRMVerificationByQVReference(input, output); });
}

int QRMResultByQVReference(int32_t qvReference, const char* idNumber, char* output) {
  return qrm::Recorded(qrm::kQueryFailed, [&] {
    return qrm::RunResultQuery(&qrm::QRM_ResultRetrieveByQVRefRequest2::QVReference, qvReference, idNumber, output,
                               &qrm::IService1::DoQRM_ResultRetrieveByQVRef);
  });
}

// Its twin reports a failed query the same way (-91999) rather than as an empty answer.
int QRMResultByQRMReference(int32_t qrmReference, const char* idNumber, char* output) {
  return qrm::Recorded(qrm::kQueryFailed, [&] {
    return qrm::RunResultQuery(&qrm::QRM_ResultRetrieveByQRMRefRequest2::QRMReference, qrmReference, idNumber, output,
                               &qrm::IService1::DoQRM_ResultRetrieveByQRMRef);
  });
}

int QRMCopyPortrait(uint32_t handle, unsigned char* buffer, int bufferLength) {
  return qrm::Guarded(qrm::kFailed, [&] { return qrm::Portraits().Copy(handle, buffer, bufferLength); });
}

int QRMReleasePortrait(uint32_t handle) {
  return qrm::Guarded(qrm::kFailed, [&] { return qrm::Portraits().Release(handle); });
}

int QRMLastFailure(char* text, int length) {
  const qrm::TFailure& failure = qrm::LastFailure;
  if (text != nullptr && length > 0) {
    const size_t count = std::min(failure.Text.size(), size_t(length) - 1);
    std::memcpy(text, failure.Text.data(), count);
    text[count] = '\0';
  }
  return failure.Code;
}

int QRMReloadServiceEndpoint(void) {
  return qrm::Guarded(qrm::kFailed, [] {
    qrm::DataModule().FollowEndpointSettings();
    return 0;
  });
}

int QRMHoldSetting(const char* key, const char* value) {
  return qrm::Guarded(qrm::kFailed, [&] {
    if (key == nullptr) return qrm::kFailed;
    qrm::DataModule().HoldSetting(key, value);
    return 0;
  });
}

}  // extern "C"
