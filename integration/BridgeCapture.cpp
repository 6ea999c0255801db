#include "integration/BridgeCapture.h"

#include <cstring>
#include <limits>
#include <string>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/IdentixBridge.h"
#include "integration/IdentixStartUp.h"
#include "integration/InterfaceObjects.h"

namespace qvi {

namespace {

// The auto-capture time-outs the Identix scanner is initialised with.
constexpr int32_t kIdentixTimeouts[3] = {40, 900, 40};

using EnrolEntry = decltype(BridgeEntries::IdentixEnrollPersonAndGetEnrolledFingerData);
using AvailableEntry = decltype(BridgeEntries::IdentixIsFingerAvailable);

// What the two families do differently around the same capture.
struct BridgeFamily {
  const char* routine;
  void (*ownComponentLetsGo)(TDM& dm);
  int32_t (*createInterface)();
  const bool& created;
  int32_t (*bridgeTakesScanner)();
  int32_t (*bridgeReleasesScanner)();
  EnrolEntry BridgeEntries::*enrol;
  AvailableEntry BridgeEntries::*available;
};

void EmptyFingerEntries(TDM& dm) {
  dm.FingerNumber.fill(0);
  dm.FingerQuality.fill(0);
  dm.ImageSize.fill(0);
}

// The finger's image compressed into its entry; false, the entry left empty, when it does not
// compress or its record does not fit the entry.
bool StoreFinger(TDM& dm, EnrolmentSlots& filled, int finger) {
  uint8_t* image = filled.Image(finger);
  uint32_t size = 0;
  if (!dm.CompressImageToWsq(image, kBridgeFingerSide, kBridgeFingerSide, size) ||
      size > std::numeric_limits<uint16_t>::max() || size > dm.FingerImage[finger].size())
    return false;
  std::memcpy(dm.FingerImage[finger].data(), image, size);
  dm.FingerNumber[finger] = static_cast<uint16_t>(finger + 1);
  dm.FingerQuality[finger] = static_cast<uint16_t>(filled.Quality(finger));
  dm.ImageSize[finger] = static_cast<uint16_t>(size);
  return true;
}

void StoreReportedFingers(TDM& dm, EnrolmentSlots& filled, AvailableEntry available) {
  for (int finger = 0; finger < static_cast<int>(kFingerSlots); ++finger) {
    if (available(finger + 1, nullptr) == 0) continue;
    if (!StoreFinger(dm, filled, finger))
      return SetResult(kBridgeWsqCompressionFailed, kTextBridgeWsqCompressionFailed);
  }
}

// The bridge's enrolment into fresh filled, once the bridge holds the scanner.
void Enrol(TDM& dm, const BridgeFamily& family) {
  EnrolmentSlots filled;
  // The wizard comes to the front.
  if (dm.ProgressShown != 0) dm.CloseProgress();
  const int32_t minimumNFIQ = dm.SupervisorOverride != 0 ? kSupervisorMinimumNFIQ : dm.MinimumNFIQ;
  const vss::EnrolledFingerDataBuffers& b = filled.Buffers();
  LastCode =
      (Bridge.*family.enrol)(b.imageSizes, b.images, b.templateSizes, b.templates, b.qualities, minimumNFIQ, 0, 0);
  if (LastCode != kSuccess) {
    LastMessage = GetIdentixMessage();
    return;
  }
  StoreReportedFingers(dm, filled, Bridge.*family.available);
}

int32_t CaptureThroughBridge(const BridgeFamily& family) {
  SetResult(kSuccess, kTextSuccess);
  if (DM == nullptr) {
    SetResult(kInterfaceNotCreated, kTextInterfaceNotCreated);
    return LastCode;
  }
  TDM& dm = *DM;
  bool scannerTaken = false;
  try {
    EmptyFingerEntries(dm);
    family.ownComponentLetsGo(dm);
    SetResult(kSuccess, kTextSuccess);
    if (!family.created) family.createInterface();
    if (!family.created) return LastCode;
    scannerTaken = true;
    LastCode = family.bridgeTakesScanner();
    if (LastCode != kSuccess)
      LastMessage = GetIdentixMessage();
    else
      Enrol(dm, family);
    scannerTaken = false;
    family.bridgeReleasesScanner();
  } catch (...) {
    SetResult(kBridgeCreateException, std::string(kTextExceptionWithPrefix) + family.routine);
    if (scannerTaken) {
      try {
        family.bridgeReleasesScanner();
      } catch (...) {
      }
    }
  }
  return LastCode;
}

void OwnIdentixLetsGo(TDM& dm) { Identix_UnInitializeIdentixScanner(dm); }

void OwnVelloqLetsGo(TDM& dm) {
  dm.WX.DisconnectFromDevice();
  dm.WX.UninitializeVelloqInterface();
  dm.VelloqInitialised = 0;
  Velloq_UnInitializeVelloqScanner(dm);
}

}  // namespace

EnrolmentSlots::EnrolmentSlots() {
  for (int i = 0; i < vss::kImageSlots; ++i) {
    images_[i].assign(i < vss::kFirstSlapSlot ? kBridgeFingerSlotSize : kBridgeSlapSlotSize, 0);
    imageSizes_[i] = static_cast<int32_t>(images_[i].size());
    imagePointers_[i] = images_[i].data();
    imageSizePointers_[i] = &imageSizes_[i];
    qualityPointers_[i] = &qualities_[i];
  }
  for (int i = 0; i < vss::kTemplateSlots; ++i) {
    templates_[i].assign(kFingerDataSize, 0);
    templateSizes_[i] = static_cast<int32_t>(kFingerDataSize);
    templatePointers_[i] = templates_[i].data();
    templateSizePointers_[i] = &templateSizes_[i];
  }
  buffers_ = {imageSizePointers_.data(), imagePointers_.data(), templateSizePointers_.data(), templatePointers_.data(),
              qualityPointers_.data()};
}

int32_t Identix_SetOverride(bool override) {
  SetResult(kSuccess, kTextSuccess);
  try {
    if (!BridgeIdentixCreated) Identix_CreateInterface();
    // Its answer does not matter: the interface exists.
    if (BridgeIdentixCreated) Bridge.IdentixSetOverride(override ? 1 : 0);
  } catch (...) {
    SetResult(kBridgeCreateException, std::string(kTextExceptionWithPrefix) + "Identix_CreateInterface");
  }
  return LastCode;
}

int32_t CaptureFingerUsingIdentixScanner() {
  static const BridgeFamily identix{
      "CaptureFingerUsingIdentixScanner",
      OwnIdentixLetsGo,
      Identix_CreateInterface,
      BridgeIdentixCreated,
      [] { return Bridge.IdentixInitializeDevice(kIdentixTimeouts[0], kIdentixTimeouts[1], kIdentixTimeouts[2]); },
      [] { return Bridge.IdentixUninitializeDevice(); },
      &BridgeEntries::IdentixEnrollPersonAndGetEnrolledFingerData,
      &BridgeEntries::IdentixIsFingerAvailable};
  return CaptureThroughBridge(identix);
}

int32_t CaptureFingerUsingVelloqScanner() {
  static const BridgeFamily velloq{"CaptureFingerUsingVelloqScanner",
                                   OwnVelloqLetsGo,
                                   Velloq_CreateInterface,
                                   BridgeVelloqCreated,
                                   [] { return Bridge.VelloqConnectToDevice(); },
                                   [] { return Bridge.VelloqDisonnectDevice(); },
                                   &BridgeEntries::VelloqEnrollPersonAndGetEnrolledFingerData,
                                   &BridgeEntries::VelloqIsFingerAvailable};
  return CaptureThroughBridge(velloq);
}

}  // namespace qvi
