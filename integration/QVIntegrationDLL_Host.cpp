// Exports that talk to the host about offline packages: the transmission of a package as a
// civil match request and the request for its match result.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "host_protocol/OfflinePackage.h"
#include "host_protocol/Relaycommfunctions.h"
#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HostExchangeCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/OfflineStaticData.h"
#include "integration/PackageTransmission.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/TimingLog.h"

using namespace qvi;

namespace {

constexpr const char* kTransmitMethod = "QVTransmitOfflineDataPackage";
constexpr const char* kResultMethod = "PerformHOST_REQUESTCivilMatchResultUsingApplicantID (0)";
constexpr const char* kQRMOnlyTag = "[QRM_ONLY]";
constexpr std::size_t kApplicantIDWidth = 20;
constexpr std::size_t kApplicantIDMinimum = 4;
constexpr int32_t kNoMatchResult = 99;
constexpr uint16_t kConnectFailedWaitMs = 1000;
constexpr uint16_t kRequestingWaitMs = 400;

// A package that its reader can read and that must not go to the host as a civil match: its
// code and text, or 0.
int32_t RefusedForTransmission(TDM& dm, const uint8_t* package, uint32_t length) {
  OfflinePackageContents contents;
  if (ReadOfflinePackage(dm, package, static_cast<int32_t>(length), true, contents) != 0)
    return 0;  // the transmission validates it again and reports the reader's code
  if (contents.UserDataLength == 1) {
    SetResult(kRebuiltPackage, kTextRebuiltPackage);
    return kRebuiltPackage;
  }
  if (contents.StaticData.Additional.find(kQRMOnlyTag) != std::string::npos) {
    SetResult(kPackageRefused, kTextQRMOnlyPackage);
    return kPackageRefused;
  }
  return 0;
}

// The package at the start of the caller's buffer, as long as its header says, as every reader of
// packages takes it: the length the caller gave may run beyond it (or beyond the buffer), and
// what follows the package is not the host's. A length of 0 or beyond what a package can be is
// no package: the transmission's reader refuses it, as the validation does.
std::vector<uint8_t> PackageOfTheBuffer(const uint8_t* package, uint32_t length) {
  if (length > uint32_t(INT32_MAX)) return {};
  const std::span<const uint8_t> given(package, length);
  return std::vector<uint8_t>(given.begin(), given.begin() + relay::OfflinePackageExtent(given));
}

using OfflineHeader = relay::STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER;

// The header of the package as it was before the transmission; empty for bytes that hold none.
std::vector<uint8_t> HeaderOf(const std::vector<uint8_t>& package) {
  if (package.size() < OfflineHeader::Size) return {};
  return std::vector<uint8_t>(package.begin(), package.begin() + OfflineHeader::Size);
}

// The header fields the transmission writes go back into the caller's buffer where it changed
// them, and nothing else: the caller may write the rest of its buffer meanwhile.
void CopyRewrittenHeaderFields(const std::vector<uint8_t>& headerBefore, const std::vector<uint8_t>& sent,
                               uint8_t* package) {
  constexpr std::size_t kFieldSize = 4;
  if (headerBefore.empty() || sent.size() < OfflineHeader::Size) return;
  for (const std::size_t at : {OfflineHeader::OffsetRequestReference, OfflineHeader::OffsetUploadModlueVersion,
                               OfflineHeader::OffsetIntegratorKey})
    if (!std::equal(sent.begin() + at, sent.begin() + at + kFieldSize, headerBefore.begin() + at))
      std::copy_n(sent.begin() + at, kFieldSize, package + at);
}

}  // namespace

namespace qvi {

void TransmitPackage(TDM& dm, uint32_t requestReference, uint32_t integratorKey, std::vector<uint8_t>& package) {
  const int16_t r = dm.RelayComm.PerformHOST_REQUESTCivilMatchImage_Offline(requestReference, integratorKey, package);
  if (r < 0)
    SetResult(r, kTextTransmitFailedPrefix + dm.RelayComm.vLastErrorMessage());
  else if (r == 0)
    LastCode = dm.HostRequestReference;
  else
    SetResult(-(kReplyCodeBase + r), relay::GetReplyCodeMessage(r));
}

}  // namespace qvi

extern "C" {

int32_t QVTransmitOfflineDataPackage(uint32_t requestReference, uint32_t integratorKey, uint8_t* package,
                                     uint32_t length) {
  bool timed = false;
  relay::LocalDateTime start, transferStart, transferEnd;
  bool transferred = false;
  Frame frame{CreatedTest::ByTheExport, kExportException, kTextTransmitException};
  frame.lastStep = [&](int32_t result) {
    if (timed || result == kExportException)
      WriteCallRow(kTransmitMethod, start, relay::ReadLocalClock(),
                   transferred ? MillisecondsBetween(transferStart, transferEnd) : 0, LastCode);
  };
  return RunFramed(frame, [&] {
    if (DM != nullptr && RefusedForTransmission(*DM, package, length) != 0) return;
    start = relay::ReadLocalClock();
    if (package == nullptr) {
      SetResult(kPackageRefused, kTextTransmitPackageNull);
      return;
    }
    timed = true;
    if (DM == nullptr) {
      SetResult(kInterfaceNotCreated, kTextInterfaceNotCreated);
      return;
    }
    std::vector<uint8_t> sent = PackageOfTheBuffer(package, length);
    const std::vector<uint8_t> headerBefore = HeaderOf(sent);
    transferStart = relay::ReadLocalClock();
    TransmitPackage(*DM, requestReference, integratorKey, sent);
    transferEnd = relay::ReadLocalClock();
    transferred = true;
    CopyRewrittenHeaderFields(headerBefore, sent, package);
  });
}

int32_t QVRequestResult(uint8_t showProgress, const char* applicantIdentifier, uint32_t hostRequestReference) {
  Frame frame{CreatedTest::DataModule, kResultException, ""};
  frame.exceptionSetsLastCode = false;
  frame.appendExceptionMessage = true;
  // Also after an exception; a call refused as busy leaves the running call's form alone.
  frame.lastStep = [](int32_t) {
    if (DM != nullptr) DM->CloseProgress();
  };
  return RunFramed(frame, [&] {
    TDM& dm = *DM;
    dm.ResultCode = kNoMatchResult;
    if (applicantIdentifier == nullptr) {
      SetResult(kResultIdentifierNull, kTextResultIdentifierNull);
      return;
    }
    const std::string applicant(applicantIdentifier, ::strnlen(applicantIdentifier, kApplicantIDWidth));
    if (applicant.size() < kApplicantIDMinimum) {
      SetResult(kResultIdentifierShort, kTextResultIdentifierShort);
      return;
    }
    if (hostRequestReference == 0) {
      SetResult(kResultReferenceMissing, kTextResultReferenceMissing);
      return;
    }
    if (showProgress) dm.ShowProgress("Connecting...");
    dm.RelayComm.setShowErrorMessages(false);
    if (dm.RelayComm.OpenClientConnection() != 0) {
      if (showProgress) {
        dm.ShowProgress("Unable to connect to server!");
        dm.WaitWithMessages(kConnectFailedWaitMs);
      }
      dm.CloseProgress();
      const int16_t code = dm.RelayComm.vLastReturnCode();
      SetResult(code > 0 ? -code : code, kTextConnectFailed);
      return;
    }
    if (showProgress) {
      dm.ShowProgress("Requesting result... ");
      dm.WaitWithMessages(kRequestingWaitMs);
    }
    const int16_t r = dm.RelayComm.PerformHOST_REQUESTCivilMatchResultUsingApplicantID(applicant, hostRequestReference);
    dm.CloseProgress();
    if (r < 0) {
      const std::string& error = dm.RelayComm.vLastErrorMessage();
      dm.WriteTraceLine(kResultMethod, "", true, error);
      SetResult(r, kTextResultRequestPrefix + error);
    } else if (r > 0) {
      const std::string text = relay::GetReplyCodeMessage(r);
      dm.WriteTraceLine(kResultMethod, "", true, text);
      if (r == relay::RD_NO_RESULT_READY)
        SetResult(kSuccess, kTextSuccess);
      else
        SetResult(-r, kTextResultRequestPrefix + text);
    } else if (dm.ResultCode == kNoMatchResult) {
      dm.WriteTraceLine(kResultMethod, "Result event not triggered", true, "");
      SetResult(kResultEventMissing, kTextResultInvalidType);
    } else {
      SetResult(dm.ResultCode, kTextSuccess);
    }
  });
}

}  // extern "C"
