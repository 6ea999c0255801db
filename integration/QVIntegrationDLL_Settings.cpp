// Exports that adjust the interface between captures: the search service, the host connection
// and packet size, demo mode and quality-score display, the release of handed-out blocks and the
// interface switches.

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
#include "platform/IniFile.h"

using namespace qvi;

namespace {

constexpr int16_t kMinPackageSize = 1000;
constexpr int16_t kPackageSizeFallback = 8000;

// The connection exports report an exception of their own by the result alone.
Frame ConnectionFrame() { return Frame{CreatedTest::CaptureForm, kExceptionNoLastCode, kTextException, false}; }

void CopyWithoutTerminator(const std::string& text, char* buffer) {
  std::memcpy(buffer, text.data(), std::min<std::size_t>(text.size(), QVI_CONNECTION_TEXT_MAX));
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
  return RunFramed(ConnectionFrame(), [&] {
    if (DM->SetHostConnectionDetails(hostAddress, hostPort) == kDataModuleException)
      SetResult(kConnectionException, kTextException);
  });
}

int32_t QVGetConnectionDetails(char* hostAddress, char* hostPort) {
  return RunFramed(ConnectionFrame(), [&] {
    std::string address;
    std::string port;
    if (DM->GetHostConnectionDetails(address, port) == kDataModuleException) {
      SetResult(kConnectionException, kTextException);
      return;
    }
    if (hostAddress == nullptr || hostPort == nullptr) throw std::invalid_argument("no buffer");
    CopyWithoutTerminator(address, hostAddress);
    CopyWithoutTerminator(port, hostPort);
  });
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

int32_t QVSetTransPackageSize(int32_t size) {
  int16_t n = static_cast<int16_t>(size & 0xFFFF);
  if (n < kMinPackageSize) {
    SetResultUnlessBusy(kInvalidPackageSize, kTextInvalidPackageSize);
    return kInvalidPackageSize;
  }
  return RunFramed(NamedFrame("QVSetTransPackageSize"), [&] {
    try {
      DM->Registry.WriteString(kSettingsSection, kKeyPacketSize, std::to_string(n));
    } catch (const platform::IniFileError&) {
      DM->Registry.WriteString(kSettingsSection, kKeyPacketSize, std::to_string(kPackageSizeFallback));
      n = kPackageSizeFallback;
    }
    DM->RelayComm.setPacketSize(n);
  });
}

int32_t QVGetTransPackageSize(void) {
  return RunFramed(NamedFrame("QVGetTransPackageSize"),
                   [] { LastCode = TDM::TextToInt(DM->Registry.ReadString(kSettingsSection, kKeyPacketSize)); });
}

int32_t QVDestroyAllocatedMemory(uint8_t** block) {
  return RunFramed(Frame{CreatedTest::SignOnForm, kExceptionNoLastCode, kTextException, false}, [&] {
    if (block == nullptr) throw std::invalid_argument("no pointer");
    if (*block == nullptr) return;
    if (!ReleaseHandedOutBlock(*block)) {
      LastMessage = kTextFreeFailed;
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
