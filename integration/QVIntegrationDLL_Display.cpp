// The exports that show the fingers of an offline data package on the display form, each finger
// decoded from its WSQ image record, and report the button that closed the form.

#include <algorithm>
#include <cstring>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/HandedOutBlocks.h"
#include "integration/InterfaceObjects.h"
#include "integration/OfflineStaticData.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/frmDisplayCapturedDataU.h"

using namespace qvi;

namespace {

constexpr uint32_t kSensorImagePixels = 416 * 416;
constexpr int32_t kSensorSide = 416;
constexpr int32_t kLargeSide = 500;
constexpr int16_t kSlapSingleFingerDevice = 3;

// Decodes every finger of the package into the form; 0, or the code of the failure with
// LastMessage set. `lastRawSize` is the pixel count of the last decoded finger, 0 when none.
int32_t LoadFingers(TfrmDisplayCapturedData& form, OfflinePackageContents& contents, uint32_t& lastRawSize) {
  TWSQ& wsq = *DM->Wsq;
  for (std::size_t k = 0; k < contents.Fingers.Image.size(); ++k) {
    const uint16_t finger = contents.Fingers.FingerNumber[k];
    if (contents.Fingers.ImageSize[k] == 0 || finger == 0) continue;
    // The form holds fingers 1 to 10 only.
    if (finger > form.FingerPresent.size()) continue;
    const std::size_t f = finger - 1U;
    form.FingerPresent[f] = 1;
    form.FingerScore[f] = contents.Fingers.FingerQuality[k];
    uint8_t* raw = nullptr;
    uint32_t rawSize = 0;
    if (!DecodeFingerRecord(wsq, contents.Fingers.Image[k], &raw, &rawSize)) {
      SetResult(kWsqDecompressFailed, kTextWsqDecompressFailed);
      return kWsqDecompressFailed;
    }
    // An image larger than the form's buffer is refused rather than cut.
    if (rawSize > form.FingerPixels[f].size()) {
      ReleaseHandedOutBlock(raw);
      SetResult(kDisplayInvalidImageSizes, kTextDisplayInvalidImageSizes);
      return kDisplayInvalidImageSizes;
    }
    std::memcpy(form.FingerPixels[f].data(), raw, rawSize);
    ReleaseHandedOutBlock(raw);
    lastRawSize = rawSize;
  }
  return kSuccess;
}

int32_t DisplayOfflineFingerDataInternal(const uint8_t* package, int32_t length, uint16_t passMode, uint16_t failMode,
                                         uint16_t exitMode) {
  // A refused call leaves the running call's flag and result alone.
  const TBusyHold hold;
  if (!hold.Held()) return kInterfaceBusy;
  SetResult(kSuccess, kTextSuccess);
  if (package == nullptr) {
    SetResult(kDisplayPackageNull, kTextDisplayPackageNull);
    return kDisplayPackageNull;
  }
  if (frmDisplayCapturedData == nullptr || DM == nullptr) {
    SetResult(kInterfaceNotCreated, kTextInterfaceNotCreated);
    return kInterfaceNotCreated;
  }
  TfrmDisplayCapturedData& form = *frmDisplayCapturedData;
  try {
    form.FingerPresent.fill(0);
    OfflinePackageContents contents;
    const int32_t code = ReadOfflinePackage(*DM, package, length, true, contents);
    if (code != 0) {
      SetResult(code, kTextStaticRetrievalFailedPrefix + DM->RelayComm.vLastErrorMessage());
    } else {
      form.ClearFingers();
      uint32_t lastRawSize = 0;
      if (LoadFingers(form, contents, lastRawSize) == kSuccess) {
        int32_t side = DM->CaptureDevice == kSlapSingleFingerDevice ? kLargeSide : kSensorSide;
        if (lastRawSize > kSensorImagePixels) side = kLargeSide;
        if (lastRawSize != 0 && lastRawSize < kSensorImagePixels) {
          SetResult(kDisplayInvalidImageSizes, kTextDisplayInvalidImageSizes);
        } else {
          const int32_t result = form.ShowFingers(side, side, side, side, passMode, failMode, exitMode);
          if (result < 0)
            SetResult(kDisplayShowFailed, form.DisplayMessage);
          else
            LastCode = result;
        }
      }
    }
  } catch (...) {
    SetResult(kExportException, kTextDisplayException);
  }
  return LastCode;
}

}  // namespace

extern "C" {

int32_t QVDisplayOfflineFingerData(const uint8_t* package, int32_t length) {
  return DisplayOfflineFingerDataInternal(package, length, kButtonEnabled, kButtonEnabled, kButtonEnabled);
}

int32_t QVDisplayOfflineFingerDataEx(const uint8_t* package, int32_t length, uint16_t passMode, uint16_t failMode,
                                     uint16_t exitMode) {
  return DisplayOfflineFingerDataInternal(package, length, passMode, failMode, exitMode);
}

}  // extern "C"
