// The data module's capture routines that the slap capture form's Identix path runs: one slap on
// the Identix scanner, or one flat capture on the slap scanner.

#include <exception>
#include <string>

#include "enrolment_bridge/BridgeDialogs.h"
#include "enrolment_bridge/Dmidentixu.h"

namespace vss {

namespace {
constexpr const char* kCaptureSlapImageException = "An exception occurred in TdmIdentix::CaptureSlapImage:";
}  // namespace

int TdmIdentix::CaptureSlapImage(uint8_t kind, uint32_t expectedCount, uint8_t*& slapImage) {
  try {
    const int code = Identix.StartAcquisition(kind, static_cast<int32_t>(expectedCount), &slapImage, nullptr, nullptr);
    return code == devices::kIdentixImageAcquired ? 0 : code;
  } catch (const std::exception& error) {
    MessageDlgWarning(std::string(kCaptureSlapImageException) + error.what());
    return kStepException;
  } catch (...) {
    MessageDlgWarning(kCaptureSlapImageException);
    return kStepException;
  }
}

int TdmIdentix::CaptureVelloqSlapImage(uint8_t*& slapImage) {
  try {
    // Sequencing segments this image at the scanner's raw size, and clears the mark.
    singleImageCapture = 1;
    const int code = DravikVelloq.StartCaptureMultiple(DravikVelloq.GetConnectedDeviceHandle(0), devices::ctFlatFinger);
    if (code != 0) return code;
    return DravikVelloq.ExportImageBufferToDblPointer(&slapImage);
  } catch (...) {
    singleImageCapture = 0;
    return kStepException;
  }
}

}  // namespace vss
