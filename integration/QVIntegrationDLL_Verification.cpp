// The identity-verification exports: a person verified by ID number, by one or two fingerprints,
// by the reference of an earlier request or by the thumbs of an offline package, and earlier
// results fetched again, through the verification client. The exports fill the client's request
// records, call it and hand its answer (or an answer rebuilt from it, with the portrait in the
// caller's buffer) to the caller; what the answer means is for the caller to read.

#include <cstring>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/VerificationRecords.h"
#include "verification_client/Zlqqrmu.h"

using namespace qvi;

namespace {

// What the client returns when the service could not be called.
constexpr int kClientCallFailed = -1000;
// What its result queries return for a failed query, an unreachable service included.
constexpr int kClientQueryFailed = -91999;

constexpr std::size_t kMinUserIdentifier = 5;
constexpr std::size_t kUserIdentifierLength = 20;
constexpr std::size_t kReferenceLength = 50;
constexpr std::size_t kIDNumberReferenceLength = 10;
constexpr std::size_t kIDNumberLength = 13;
constexpr std::size_t kWsqRecordHead = 11;
constexpr int32_t kRightThumb = 1;
constexpr int32_t kLeftThumb = 6;

// At most `length` characters of a caller's text; no text is an empty one.
std::string Cut(const char* text, std::size_t length) {
  return text == nullptr ? std::string() : std::string(text, ::strnlen(text, length));
}

// ---- the verification frame ----

// One test of the frame: when it holds, the export ends with the code and text. `busy` says
// that another call holds the busy flag.
struct TRefusal {
  std::function<bool(bool busy)> refused;
  int32_t code;
  const char* text;
};

TRefusal NotCreated(int32_t code = kInterfaceNotCreated) {
  return {[](bool) { return DM == nullptr; }, code, kTextInterfaceNotCreated};
}
TRefusal Busy(int32_t code = kInterfaceBusy) {
  return {[](bool busy) { return busy; }, code, kTextInterfaceBusy};
}
TRefusal NoBuffer(const void* buffer, int32_t code, const char* text) {
  return {[buffer](bool) { return buffer == nullptr; }, code, text};
}
TRefusal NoIDNumber(const char* idNumber) {
  return {[idNumber](bool) { return idNumber == nullptr; }, kParameterEmpty, kTextParameterEmpty};
}
TRefusal NoUserIdentifier(const char* user) {
  return {[user](bool) { return user == nullptr; }, kUserIdentifierInvalid, kTextUserIdentifierNull};
}
TRefusal ShortUserIdentifier(const char* user) {
  return {[user](bool) { return ::strnlen(user, kMinUserIdentifier) < kMinUserIdentifier; }, kUserIdentifierInvalid,
          kTextUserIdentifierShort};
}

// The frame of the exports that name a user: created, not busy, a user identifier of 5
// characters or more.
std::vector<TRefusal> UserRefusals(const char* user, int32_t busyCode = kInterfaceBusy) {
  return {NotCreated(), Busy(busyCode), NoUserIdentifier(user), ShortUserIdentifier(user)};
}

class EPortraitTooLarge : public std::runtime_error {
 public:
  EPortraitTooLarge() : std::runtime_error(kTextPortraitTooLarge) {}
};

// The exports hold the busy flag for the whole call, as every framed export does: the client
// pumps the caller's messages while it waits, and a second call (from those messages or from
// another thread) must not run the client or destroy the interface meanwhile. Every list of
// refusals holds Busy, so `work` runs only with the flag held. A call refused because another
// runs leaves that call's result alone. An exception raised inside sets the result like any
// other failure.
int32_t RunVerification(const char* exportName, const std::vector<TRefusal>& refusals,
                        const std::function<void()>& work) {
  const TBusyHold hold;
  const bool busy = !hold.Held();
  if (!busy) SetResult(kSuccess, kTextSuccess);
  try {
    for (const TRefusal& refusal : refusals) {
      if (!refusal.refused(busy)) continue;
      if (!busy) SetResult(refusal.code, refusal.text);
      return refusal.code;
    }
    work();
    return LastCode;
  } catch (const EPortraitTooLarge&) {
    SetResult(kPortraitBufferError, kTextPortraitTooLarge);
    return kPortraitBufferError;
  } catch (...) {
    SetResult(kExportException, std::string(kTextExceptionWithPrefix) + exportName);
    return kExportException;
  }
}

// The client's failure codes, as QRMLastFailure gives them.
constexpr int kClientNoReply = -1;
constexpr int kClientNoProxy = -3;

// What the client answered: its result (for the verifications the service's ResponseCode once the
// service was called), and the service's ResponseCode and ResponseMessage as the answer record
// holds them.
struct TClientAnswer {
  int result;
  int responseCode;
  std::string responseMessage;
};

template <class Output>
TClientAnswer ClientAnswer(int result, const TFixedRecord& reply) {
  return {result, TDM::TextToInt(reply.Text(Output::ResponseCode)), reply.Text(Output::ResponseMessage)};
}

// Judges the client's call by the failure it reports, so that a service's own ResponseCode is
// never taken for a failure nor a failure for success: a service that could not be called
// gives -61000, one that sent no reply object -61003, a request that could not be made
// -61002, each with the client's reason. Otherwise `passOn` hands the client's result to the
// caller unchanged, else the call counts as made (0), the ResponseCode left in the answer for
// the caller to read. A negative ResponseCode is told in the service's own words either way,
// never with a success text.
void ReportClientResult(const TClientAnswer& answer, bool passOn = false) {
  char reason[512] = {};
  const int failure = QRMLastFailure(reason, sizeof reason);
  if (failure == kClientCallFailed || failure == kClientQueryFailed || failure == kClientNoProxy) {
    SetResult(kServiceNotReached, std::string(kTextServiceNotReached) + ": " + reason);
  } else if (failure == kClientNoReply) {
    SetResult(kServiceNoReply, kTextServiceNoReply);
  } else if (failure < 0) {
    SetResult(kVerificationRequestFailed, kTextVerificationRequestFailedPrefix + std::string(reason));
  } else if (const int serviceCode = passOn ? answer.result : answer.responseCode; serviceCode < 0) {
    SetResult(passOn ? serviceCode : kSuccess,
              kTextServiceFailedPrefix + std::to_string(serviceCode) +
                  (answer.responseMessage.empty() ? "" : ": " + answer.responseMessage));
  } else if (passOn) {
    LastCode = answer.result;
  } else {
    SetResult(kSuccess, kTextVerificationSuccess);
  }
}

TVerificationArguments Arguments(const char* user, int32_t integratorKey, const char* machineReference,
                                 const char* idNumber, int32_t applicationCode, const char* userReference,
                                 std::size_t userReferenceLength, int32_t qvReference) {
  return {Cut(user, kUserIdentifierLength),
          integratorKey,
          Cut(machineReference, kReferenceLength),
          Cut(idNumber, kIDNumberLength),
          applicationCode,
          Cut(userReference, userReferenceLength),
          qvReference};
}

// ---- answers and portraits ----

class EPortraitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The portrait that the client keeps for one answer, under the handle in the answer's portrait
// field. The handle means nothing to the caller: the field is cleared in the answer, and the
// portrait is released when this goes, whatever became of the call.
class TClientPortrait {
 public:
  TClientPortrait(TFixedRecord& answer, TRecordField handleField, TRecordField lengthField)
      : length_(TDM::TextToInt(answer.Text(lengthField))), handle_(answer.Handle(handleField)) {
    answer.Clear(handleField);
  }
  ~TClientPortrait() {
    if (handle_ != 0) QRMReleasePortrait(handle_);
  }
  TClientPortrait(const TClientPortrait&) = delete;
  TClientPortrait& operator=(const TClientPortrait&) = delete;

  // The buffer is cleared, so that it never keeps an earlier person's portrait; a portrait of
  // 1 to 999,999 bytes goes into it. A longer one cannot, and the call fails.
  void CopyInto(uint8_t* buffer) const {
    if (buffer == nullptr) throw EPortraitError("no portrait buffer");
    std::memset(buffer, 0, QVI_PORTRAIT_BUFFER_SIZE);
    if (length_ >= QVI_PORTRAIT_BUFFER_SIZE) throw EPortraitTooLarge();
    if (length_ <= 0) return;
    if (QRMCopyPortrait(handle_, buffer, length_) < 0) throw EPortraitError("the client holds no such portrait");
  }

 private:
  int32_t length_;
  uint32_t handle_;
};

void CopyToCaller(const TFixedRecord& record, char* answer) {
  if (answer == nullptr) throw std::invalid_argument("no answer record");
  std::memcpy(answer, record.Bytes().data(), record.Bytes().size());
}

// How the client's answer reaches the caller: as it is, or rebuilt for a portrait variant with
// the portrait in the caller's buffer.
struct THandOver {
  char* answer;
  uint8_t* portraitBuffer = nullptr;
  std::span<const TFieldCopy> rebuiltFields = {};
  std::size_t rebuiltSize = 0;
};

void HandOver(TFixedRecord& reply, TRecordField portraitField, TRecordField lengthField, const THandOver& to) {
  const TClientPortrait portrait(reply, portraitField, lengthField);
  CopyToCaller(to.rebuiltFields.empty() ? reply : Rebuilt(reply, to.rebuiltFields, to.rebuiltSize), to.answer);
  if (to.portraitBuffer != nullptr || !to.rebuiltFields.empty()) portrait.CopyInto(to.portraitBuffer);
}

// ---- the client's three calls ----

// The images are handed on as they are.
TClientAnswer AskByFingerprints(const TFixedRecord& request, const uint8_t* image1, const uint8_t* image2,
                                const THandOver& to) {
  if (to.answer == nullptr) throw std::invalid_argument("no answer record");
  TFixedRecord reply(QRMVerificationOutput::Size);
  const int result = QRMVerification(request.Bytes().data(), reply.Data(), image1, image2);
  HandOver(reply, QRMVerificationOutput::Portrait, QRMVerificationOutput::PortraitLength, to);
  return ClientAnswer<QRMVerificationOutput>(result, reply);
}

TClientAnswer AskByReference(const TVerificationArguments& arguments, const THandOver& to) {
  if (to.answer == nullptr) throw std::invalid_argument("no answer record");
  TFixedRecord reply(QRMVerificationByQVReferenceOutput::Size);
  const int result = QRMVerificationByQVReference(ByReferenceRequest(arguments).Bytes().data(), reply.Data());
  HandOver(reply, QRMVerificationByQVReferenceOutput::Portrait, QRMVerificationByQVReferenceOutput::PortraitLength, to);
  return ClientAnswer<QRMVerificationByQVReferenceOutput>(result, reply);
}

TClientAnswer AskForResult(int32_t qvReference, const char* idNumber, const THandOver& to) {
  if (to.answer == nullptr) throw std::invalid_argument("no answer record");
  TFixedRecord reply(QRMResultOutput::Size);
  const int result = QRMResultByQVReference(qvReference, Cut(idNumber, kIDNumberLength).c_str(), reply.Data());
  HandOver(reply, QRMResultOutput::Portrait, QRMResultOutput::PortraitLength, to);
  return ClientAnswer<QRMResultOutput>(result, reply);
}

// ---- verification from a package ----

// The thumbs of an offline package: their WSQ data without the image record's head.
struct TPackageThumbs {
  std::vector<uint8_t> image1, image2;
  TFingerImage finger1, finger2;
  std::string idNumber;
};

// False, with the result set, when the package cannot be read.
bool ReadPackageThumbs(const uint8_t* package, int32_t length, TPackageThumbs& thumbs) {
  relay::ApplicantStaticData staticData;
  relay::FingerSlots<uint16_t> numbers{};
  relay::FingerSlots<uint16_t> sizes{};
  relay::FingerSlots<std::vector<uint8_t>> images;
  relay::OfflinePackageOutputs out;
  out.StaticData = &staticData;
  out.Fingers.FingerNumber = &numbers;
  out.Fingers.ImageSize = &sizes;
  out.Fingers.Image = &images;
  const std::span<const uint8_t> bytes =
      package == nullptr || length < 0 ? std::span<const uint8_t>() : std::span(package, std::size_t(length));
  const int16_t code =
      DM->RelayComm.ReadCivilMatchImageStoragePackage_Offline(bytes, true, out, AcceptPackagesWithoutFingers != 0);
  if (code != 0) {
    SetResult(code > 0 ? -code : code, kTextStaticRetrievalFailedPrefix + DM->RelayComm.vLastErrorMessage());
    return false;
  }
  thumbs.idNumber = staticData.CaptureIdentifier;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    // An image part no longer than its head holds no WSQ data.
    if (sizes[i] <= kWsqRecordHead || images[i].size() < sizes[i]) continue;
    const bool right = numbers[i] == kRightThumb;
    if (!right && numbers[i] != kLeftThumb) continue;
    // A later record of the same finger replaces an earlier one.
    (right ? thumbs.image1 : thumbs.image2).assign(images[i].begin() + kWsqRecordHead, images[i].begin() + sizes[i]);
    (right ? thumbs.finger1 : thumbs.finger2) = {numbers[i], int32_t(sizes[i] - kWsqRecordHead)};
  }
  return true;
}

const uint8_t* ImageOrNone(const std::vector<uint8_t>& image) { return image.empty() ? nullptr : image.data(); }

int32_t VerifyFromPackage(const char* exportName, bool portraitVariant, const char* user, int32_t integratorKey,
                          const char* machineReference, const char* userReference, const uint8_t* package,
                          int32_t length, char* answer, uint8_t* portraitBuffer) {
  const std::vector<TRefusal> refusals =
      portraitVariant
          ? std::vector<TRefusal>{NotCreated(kPackageVerificationNotCreated),
                                  Busy(kPackageVerificationBusy),
                                  NoBuffer(answer, kPortraitVariantAnswerNull, kTextOutputNull),
                                  NoBuffer(portraitBuffer, kPortraitBufferNull, kTextPortraitBufferNull),
                                  NoUserIdentifier(user),
                                  ShortUserIdentifier(user)}
          : std::vector<TRefusal>{NotCreated(), Busy(), NoBuffer(answer, kPackageAnswerNull, kTextOutputNull),
                                  NoUserIdentifier(user), ShortUserIdentifier(user)};
  return RunVerification(exportName, refusals, [&] {
    TPackageThumbs thumbs;
    if (!ReadPackageThumbs(package, length, thumbs)) return;
    if (thumbs.finger1.FingerNumber == kNoFinger && thumbs.finger2.FingerNumber == kNoFinger) {
      CopyToCaller(TFixedRecord(portraitVariant ? DNVerificationOutput::Size : QRMVerificationOutput::Size), answer);
      SetResult(kNoThumbImages, kTextNoThumbImages);
      return;
    }
    TVerificationArguments arguments =
        Arguments(user, integratorKey, machineReference, nullptr, 0, userReference, kReferenceLength, 0);
    arguments.IDNumber = thumbs.idNumber;
    const THandOver to = portraitVariant
                             ? THandOver{answer, portraitBuffer, DNVerificationFields(), DNVerificationOutput::Size}
                             : THandOver{answer};
    ReportClientResult(AskByFingerprints(FingerprintRequest(arguments, thumbs.finger1, thumbs.finger2),
                                         ImageOrNone(thumbs.image1), ImageOrNone(thumbs.image2), to));
  });
}

}  // namespace

extern "C" {

int32_t QVIDVerification(const char* userIdentifier, int32_t integratorKey, const char* userMachineReference,
                         const char* idNumber, int32_t, int32_t, int32_t applicationCode, const char* userReference,
                         int32_t qvReference, char* answer) {
  return RunVerification("QVIDVerification", UserRefusals(userIdentifier), [&] {
    if (answer == nullptr) throw std::invalid_argument("no answer record");
    const TFixedRecord request =
        IDNumberValidationRequest(Arguments(userIdentifier, integratorKey, userMachineReference, idNumber,
                                            applicationCode, userReference, kIDNumberReferenceLength, qvReference));
    TFixedRecord reply(IDNumberValidationOutput::Size);
    const int result = IDNumberValidation(request.Bytes().data(), reply.Data());
    CopyToCaller(reply, answer);
    ReportClientResult(ClientAnswer<IDNumberValidationOutput>(result, reply));
  });
}

int32_t QVFingerprintVerification(const char* userIdentifier, int32_t integratorKey, const char* userMachineReference,
                                  const char* idNumber, int32_t, int32_t, int32_t applicationCode,
                                  const char* userReference, int32_t qvReference, const uint8_t* wsqImage1,
                                  int32_t fingerNumber1, int32_t byteCount1, const uint8_t* wsqImage2,
                                  int32_t fingerNumber2, int32_t byteCount2, char* answer) {
  return RunVerification("QVFingerprintVerification", UserRefusals(userIdentifier), [&] {
    const TFixedRecord request =
        FingerprintRequest(Arguments(userIdentifier, integratorKey, userMachineReference, idNumber, applicationCode,
                                     userReference, kReferenceLength, qvReference),
                           {fingerNumber1, byteCount1}, {fingerNumber2, byteCount2});
    ReportClientResult(AskByFingerprints(request, wsqImage1, wsqImage2, {answer}));
  });
}

int32_t DN_QVFingerprintVerification(const char* userIdentifier, int32_t integratorKey,
                                     const char* userMachineReference, const char* idNumber, int32_t, int32_t,
                                     int32_t applicationCode, const char* userReference, int32_t qvReference,
                                     const uint8_t* wsqImage1, int32_t fingerNumber1, int32_t byteCount1,
                                     const uint8_t* wsqImage2, int32_t fingerNumber2, int32_t byteCount2, char* answer,
                                     uint8_t* portrait) {
  std::vector<TRefusal> refusals = UserRefusals(userIdentifier, kVerificationPortraitBusy);
  refusals.insert(refusals.begin(), NoBuffer(portrait, kPortraitBufferNull, kTextPortraitBufferNull));
  return RunVerification("DN_QVFingerprintVerification", refusals, [&] {
    const TFixedRecord request =
        FingerprintRequest(Arguments(userIdentifier, integratorKey, userMachineReference, idNumber, applicationCode,
                                     userReference, kReferenceLength, qvReference),
                           {fingerNumber1, byteCount1}, {fingerNumber2, byteCount2});
    // The client's answer as it is, and the portrait besides.
    ReportClientResult(AskByFingerprints(request, wsqImage1, wsqImage2, {answer, portrait}), true);
  });
}

int32_t QVFingerprintVerificationByReference(const char* userIdentifier, int32_t integratorKey,
                                             const char* userMachineReference, const char* idNumber, int32_t, int32_t,
                                             int32_t applicationCode, const char* userReference, int32_t qvReference,
                                             char* answer) {
  return RunVerification("QVFingerprintVerificationByReference", UserRefusals(userIdentifier), [&] {
    ReportClientResult(AskByReference(Arguments(userIdentifier, integratorKey, userMachineReference, idNumber,
                                                applicationCode, userReference, kReferenceLength, qvReference),
                                      {answer}),
                       true);
  });
}

int32_t DN_QVFingerprintVerificationByReference(const char* userIdentifier, int32_t integratorKey,
                                                const char* userMachineReference, const char* idNumber, int32_t,
                                                int32_t, int32_t applicationCode, const char* userReference,
                                                int32_t qvReference, char* answer, uint8_t* portrait) {
  std::vector<TRefusal> refusals = UserRefusals(userIdentifier);
  refusals.insert(refusals.begin() + 2, NoBuffer(portrait, kPortraitBufferNull, kTextPortraitBufferNull));
  return RunVerification("DN_QVFingerprintVerificationByReference", refusals, [&] {
    TClientAnswer result;
    try {
      result =
          AskByReference(Arguments(userIdentifier, integratorKey, userMachineReference, idNumber, applicationCode,
                                   userReference, kReferenceLength, qvReference),
                         {answer, portrait, DNVerificationByReferenceFields(), DNVerificationByReferenceOutput::Size});
    } catch (const EPortraitError&) {
      SetResult(kPortraitBufferError, kTextPortraitBufferError);
      return;
    }
    ReportClientResult(result);
  });
}

// The result retrievals call the client too, and keep to the frame like the others. What they
// are not given is refused before the service is asked.
int32_t QVVerificationResultByAfisReference(int32_t qvReference, const char* idNumber, char* answer) {
  return RunVerification("QVVerificationResultByAfisReference", {NotCreated(), Busy(), NoIDNumber(idNumber)},
                         [&] { ReportClientResult(AskForResult(qvReference, idNumber, {answer})); });
}

int32_t DN_QVVerificationResultByAfisReference(int32_t qvReference, const char* idNumber, char* answer,
                                               uint8_t* portrait) {
  const std::vector<TRefusal> refusals = {
      NotCreated(), Busy(), NoBuffer(portrait, kPortraitBufferNull, kTextPortraitBufferNull), NoIDNumber(idNumber)};
  return RunVerification("DN_QVVerificationResultByAfisReference", refusals, [&] {
    ReportClientResult(AskForResult(qvReference, idNumber, {answer, portrait, DNResultFields(), DNResultOutput::Size}));
  });
}

int32_t QVFingerprintVerificationFromPackage(const char* userIdentifier, int32_t integratorKey,
                                             const char* userMachineReference, const char*, int32_t, int32_t, int32_t,
                                             const char* userReference, int32_t, const uint8_t* package,
                                             int32_t packageLength, char* answer) {
  return VerifyFromPackage("QVFingerprintVerificationFromPackage", false, userIdentifier, integratorKey,
                           userMachineReference, userReference, package, packageLength, answer, nullptr);
}

int32_t DN_QVFingerprintVerificationFromPackage(const char* userIdentifier, int32_t integratorKey,
                                                const char* userMachineReference, const char*, int32_t, int32_t,
                                                int32_t, const char* userReference, int32_t, const uint8_t* package,
                                                int32_t packageLength, char* answer, uint8_t* portrait) {
  return VerifyFromPackage("DN_QVFingerprintVerificationFromPackage", true, userIdentifier, integratorKey,
                           userMachineReference, userReference, package, packageLength, answer, portrait);
}

}  // extern "C"
