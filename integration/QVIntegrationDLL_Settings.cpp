// Exports that adjust the interface between captures: the search service, the host connection
// and packet size, demo mode and quality-score display, the verification service's settings, the
// release of handed-out blocks and the interface switches.

#include <QLabel>
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HandedOutBlocks.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SettingsKeys.h"
#include "integration/frmCaptureFingersU.h"
#include "integration/frmSignonU.h"

using namespace qvi;

namespace {

constexpr int32_t kMinPackageSize = 1000;
constexpr int32_t kMaxPackageSize = 50000;

// The connection exports report an exception of their own by the result alone.
Frame ConnectionFrame() { return Frame{CreatedTest::CaptureForm, kExceptionNoLastCode, kTextException, false}; }

void CopyWithoutTerminator(const std::string& text, char* buffer) {
  std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), QVI_CONNECTION_TEXT_MAX));
}

// A value set that the settings file could not store holds for the interface all the same, and
// the export says so.
void TellIfHeld(bool stored) {
  if (!stored) SetResult(kSuccess, kTextSettingHeld);
}

// The host's and the verification service's address and port, each a pair of settings keys.
int32_t SetConnection(int32_t (TDM::*write)(const char*, const char*), const char* address, const char* port) {
  return RunFramed(ConnectionFrame(), [&] {
    const int32_t result = (DM->*write)(address, port);
    if (result == kDataModuleException) SetResult(kConnectionException, kTextException);
    if (result == kDataModuleRefused) SetResult(kIncorrectConnectionDetails, kTextIncorrectConnectionDetails);
    TellIfHeld(result != kSettingHeld);
  });
}

// The texts go into the buffers also when reading failed.
int32_t GetConnection(int32_t (TDM::*read)(std::string&, std::string&), char* addressBuffer, char* portBuffer) {
  return RunFramed(ConnectionFrame(), [&] {
    std::string address;
    std::string port;
    const int32_t result = (DM->*read)(address, port);
    if (addressBuffer == nullptr || portBuffer == nullptr) throw std::invalid_argument("no buffer");
    CopyWithoutTerminator(address, addressBuffer);
    CopyWithoutTerminator(port, portBuffer);
    if (result == kDataModuleException) SetResult(kConnectionException, kTextException);
  });
}

void ShowDemoPanels(bool on) {
  if (frmSignon != nullptr) frmSignon->pnlDemoMode->setVisible(on);
  if (frmCaptureFingers != nullptr) frmCaptureFingers->pnlDemoMode->setVisible(on);
  DM->DemoMode = on ? 1 : 0;
}

}  // namespace

extern "C" {

int32_t QVSetSearchService(int32_t number) {
  if (DM == nullptr) {
    SetResultUnlessBusy(kSearchServiceSetException, "Exception occurred with QVSetSearchService");
    return kSearchServiceSetException;
  }
  DM->SearchService = number;
  return kSuccess;
}

int32_t QVGetSearchService(int32_t* number) {
  if (DM == nullptr || number == nullptr) {
    SetResultUnlessBusy(kSearchServiceGetException, "Exception occurred with QVGetSearchService");
    return kSearchServiceGetException;
  }
  *number = DM->SearchService;
  return kSuccess;
}

int32_t QVSetConnectionDetails(const char* hostAddress, const char* hostPort) {
  return SetConnection(&TDM::SetHostConnectionDetails, hostAddress, hostPort);
}

int32_t QVGetConnectionDetails(char* hostAddress, char* hostPort) {
  return GetConnection(&TDM::GetHostConnectionDetails, hostAddress, hostPort);
}

int32_t QVSetDemoModeOn(void) {
  return RunFramed(NamedFrame("SetDemoModeOn"), [] { ShowDemoPanels(true); });
}

int32_t QVSetDemoModeOff(void) {
  return RunFramed(NamedFrame("SetDemoModeOff"), [] { ShowDemoPanels(false); });
}

int32_t QVSetDisplayQualityScoreOn(void) {
  return RunFramed(NamedFrame("QVSetDisplayQualityScoreOn"), [] { DM->DisplayQualityScore = 1; });
}

int32_t QVSetDisplayQualityScoreOff(void) {
  return RunFramed(NamedFrame("QVSetDisplayQualityScoreOff"), [] { DM->DisplayQualityScore = 0; });
}

// The whole value is judged against the range its refusal names.
int32_t QVSetTransPackageSize(int32_t size) {
  if (size < kMinPackageSize || size > kMaxPackageSize) {
    SetResultUnlessBusy(kInvalidPackageSize, kTextInvalidPackageSize);
    return kInvalidPackageSize;
  }
  return RunFramed(NamedFrame("QVSetTransPackageSize"), [&] {
    TellIfHeld(DM->StoreSetting(kKeyPacketSize, std::to_string(size)));
    DM->RelayComm.setPacketSize(size);
  });
}

int32_t QVGetTransPackageSize(void) {
  return RunFramed(NamedFrame("QVGetTransPackageSize"), [] { LastCode = TDM::TextToInt(DM->Setting(kKeyPacketSize)); });
}

// The verification client reads the progress switch from the settings file at its calls.
int32_t QVSetVerificationShowProgress(int32_t value) {
  const int16_t flag = static_cast<int16_t>(value & 0xFFFF);
  Frame frame = NamedFrame("QVSetVerificationShowProgress");
  frame.refused = [&] {
    if (flag >= 0 && flag <= 1) return false;
    SetResult(kInvalidShowProgress, kTextInvalidShowProgress);
    return true;
  };
  return RunFramed(frame, [&] {
    TellIfHeld(DM->StoreSetting(kKeyQRMShowProgress, std::to_string(flag)));
    DM->ShareWithVerificationClient(kKeyQRMShowProgress);
  });
}

int32_t QVGetVerificationShowProgress(void) {
  return RunFramed(NamedFrame("QVGetVerificationShowProgress"),
                   [] { LastCode = TDM::TextToInt(DM->Setting(kKeyQRMShowProgress)); });
}

// The client is handed the address and port; a call that runs on the old endpoint keeps it.
int32_t QVSetVerificationConnectionDetails(const char* address, const char* port) {
  return SetConnection(&TDM::SetQRMConnectionDetails, address, port);
}

int32_t QVGetVerificationConnectionDetails(char* address, char* port) {
  return GetConnection(&TDM::GetQRMConnectionDetails, address, port);
}

int32_t QVDestroyAllocatedMemory(uint8_t** block) {
  return RunFramed(Frame{CreatedTest::SignOnForm, kExceptionNoLastCode, kTextException, false}, [&] {
    if (block == nullptr) throw std::invalid_argument("no pointer");
    if (*block == nullptr) return;
    // Not freed is no success: the caller's pointer still points where it did.
    if (!ReleaseHandedOutBlock(*block)) {
      SetResult(kFreeFailed, kTextFreeFailed);
      return;
    }
    *block = nullptr;
  });
}

int32_t QVSetAsMaster(int32_t isMaster, int32_t rotateImages180, int32_t imageRetrievalAllowed,
                      int32_t acceptPackagesWithoutFingers) {
  return RunFramed(NamedFrame("QVSetAsMaster"), [&] {
    IsMaster = static_cast<uint8_t>(isMaster);
    DM->Rotate180 = static_cast<uint8_t>(rotateImages180);
    ImageRetrievalAllowed = static_cast<uint8_t>(imageRetrievalAllowed);
    AcceptPackagesWithoutFingers = static_cast<uint8_t>(acceptPackagesWithoutFingers);
  });
}

int32_t QVUserInterfaceSwitch(int32_t value) {
  return RunFramed(NamedFrame("QVUserInterfaceSwitch"), [&] { DM->ShowMessages = static_cast<uint8_t>(value); });
}

int32_t QVIsTwainRegistered(void) {
  return RunFramed(NamedFrame("QVIsTwainRegistered"), [] {
    if (DM->TwainRegistered == 0) SetResult(kTwainNotRegistered, kTextTwainNotRegistered);
  });
}

}  // extern "C"
