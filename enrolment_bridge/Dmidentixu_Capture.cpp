// TdmIdentix: the capture steps that join a live capture on the scanner in use to the sequencing of
// the captured slap, the two capture routines behind the capture form, and the single-finger
// recapture of the finger quality review.

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "enrolment_bridge/BridgeCodes.h"
#include "enrolment_bridge/BridgeDialogs.h"
#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/frmCaptureFingersU.h"
#include "enrolment_bridge/frmDisplaySlapU.h"

namespace vss {

namespace {

// The slap scanner's capture mode of a single flat finger.
constexpr devices::enumCaptureType kFlatFingerMode = devices::ctFlatFinger;

constexpr const char* kCrLf = "\r\n";
constexpr const char* kRecaptureAdvice =
    "Successfully segmented fingers are marked with a green rectangle in the image below \r\n"
    "You can attempt to re-capture the expected finger(s) or return to the finger quality assessment screen by "
    "clicking cancel";

// The text of a failed single-finger recapture shown over its slap.
std::string RecaptureFailureText(int32_t result, int32_t found, const std::string& lastMessage) {
  if (result == kSeqWrongFingerCount)
    return "Expected 1 finger(s), but found " + std::to_string(found) + " finger(s) " + kCrLf + kRecaptureAdvice;
  if (result == kSeqLatentFound) {
    return "Expected 1 finger(s) and, found " + std::to_string(found) + " finger(s) indicated as LATENTS " + kCrLf +
           kRecaptureAdvice;
  }
  return "The image displayed generated the following error: " + lastMessage + kCrLf + kRecaptureAdvice;
}

// Sequencing reads a whole 1600 x 1500 slap: an Identix image of another size is cut, or padded
// with white at its right and bottom, into a buffer of that size.
void FitSlapBuffer(uint8_t*& slapImage, int width, int height) {
  if (width == kSlapWidth && height == kSlapHeight) return;
  uint8_t* fitted = devices::TImageManipulation::NewArray(kSlapImageSize);
  std::memset(fitted, 255, kSlapImageSize);
  const int rows = std::min(height, kSlapHeight);
  const int columns = std::min(width, kSlapWidth);
  for (int y = 0; y < rows && columns > 0; ++y)
    std::memcpy(fitted + static_cast<std::size_t>(y) * kSlapWidth,
                slapImage + static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                static_cast<std::size_t>(columns));
  devices::TImageManipulation::DeleteArray(slapImage);
  slapImage = fitted;
}

}  // namespace

uint8_t TdmIdentix::SingleFingerKind(int finger) const {
  const bool thumb = finger == 0 || finger == 5;
  const bool right = finger >= 1 && finger <= 4;
  if (identixActive != 0) return thumb ? kIdentixThumbs : right ? kIdentixRightFour : kIdentixLeftFour;
  if (velloqConnected != 0) return thumb ? kVelloqFewThumbs : right ? kVelloqRightFour : kVelloqLeftFour;
  return 0;
}

int TdmIdentix::CaptureAndSequenceSlap(uint8_t kind, uint32_t expectedCount, const FingerFlags& toCapture,
                                       uint8_t*& slapImage, int32_t* found, const FingerBuffers& done,
                                       const FingerBuffers& images, const FingerCells* nfiq,
                                       const FingerBuffers* encodings, SlapBoxes* boxes, uint8_t showProgress,
                                       uint8_t markAll, uint8_t latentCheck, uint8_t duplicateCheck,
                                       uint8_t markCaptured, uint8_t qualityControl, std::string* errorText) {
  try {
    const int32_t captured = frmCaptureFingers->CaptureSlap(kind, expectedCount, errorText, slapImage, toCapture);
    if (captured < 0) {
      if (captured != kStepCancelled) {
        MessageDlgWarning("An error occurred in TdmIdentix::CaptureAndSequenceSlap() while capturing the fingers. [" +
                          lastMessage + "]");
      }
      return captured;
    }
    return SequenceSlapImage(kind, expectedCount, toCapture, slapImage, found, done, images, nfiq, encodings, boxes,
                             showProgress, markAll, latentCheck, duplicateCheck, markCaptured, qualityControl,
                             errorText);
  } catch (...) {
    return kExceptionOccurred;
  }
}

int TdmIdentix::CaptureAndSequenceVelloqSlap(uint8_t kind, uint32_t expectedCount, const FingerFlags& toCapture,
                                             uint8_t*& slapImage, int32_t* found, const FingerBuffers& done,
                                             const FingerBuffers& images, const FingerCells* nfiq,
                                             const FingerBuffers* encodings, SlapBoxes* boxes, uint8_t showProgress,
                                             uint8_t markAll, uint8_t latentCheck, uint8_t duplicateCheck,
                                             uint8_t markCaptured, uint8_t qualityControl, std::string* errorText) {
  try {
    const int32_t captured =
        frmCaptureFingers->CaptureSlap(kSlapScannerCapture, kind, expectedCount, errorText, slapImage, toCapture);
    if (captured == kStepScannerAborted) return kStepCancelled;
    if (captured < 0) return captured;
    return SequenceSlapImage(kind, expectedCount, toCapture, slapImage, found, done, images, nfiq, encodings, boxes,
                             showProgress, markAll, latentCheck, duplicateCheck, markCaptured, qualityControl,
                             errorText);
  } catch (...) {
    return kExceptionOccurred;
  }
}

int TdmIdentix::CaptureSlapImage(uint8_t kind, uint32_t expectedCount, uint8_t*& slapImage) {
  try {
    int width = 0;
    int height = 0;
    const int code = Identix.StartAcquisition(kind, static_cast<int32_t>(expectedCount), &slapImage, &width, &height);
    if (code != devices::kIdentixImageAcquired) return code;
    FitSlapBuffer(slapImage, width, height);
    return kSuccess;
  } catch (const std::exception& error) {
    MessageDlgWarning(std::string("An exception occurred in TdmIdentix::CaptureSlapImage:") + error.what());
    return kStepException;
  }
}

int TdmIdentix::CaptureVelloqSlapImage(uint8_t*& slapImage) {
  try {
    singleImageCapture = 1;
    const int code = DravikVelloq.StartCaptureMultiple(DravikVelloq.GetConnectedDeviceHandle(0), kFlatFingerMode);
    if (code != 0) return code;
    return DravikVelloq.ExportImageBufferToDblPointer(&slapImage);
  } catch (...) {
    singleImageCapture = 0;
    return kStepException;
  }
}

int TdmIdentix::RecaptureSingleFinger(int finger, int32_t* nfiq) {
  try {
    if (finger < 0 || finger >= kFingerCount) return kInvalidFingerNumber;
    const uint8_t kind = SingleFingerKind(finger);
    int32_t result = kStepRecapture;
    int32_t found = 0;
    while (result == kStepRecapture) {
      std::memset(fingerImages[finger], 0, kFingerImageSize);
      std::memset(fingerEncodings[finger], 0, kEncodingSize);
      singleFingerSelection.fill(0);
      singleFingerSelection[finger] = 1;
      result = CaptureAndSequenceSlap(kind, 1, singleFingerSelection, singleFingerSlapImage, &found, fingerDone,
                                      fingerImages, &fingerNFIQ, &fingerEncodings, &verificationBoxes, 1, 1, 1, 1, 0, 1,
                                      &lastMessage);
      // The quality-control dialog's recapture goes round again.
      if (result == kStepRecapture) continue;
      if (result >= 0 || result == kStepCancelled) break;
      if (result == kSeqDuplicateFinger) {
        result = MessageDlgConfirm(kDuplicateFingerQuestion) ? kStepRecapture : kStepCancelled;
        continue;
      }
      result = frmDisplayCapturedSlap->DisplayCapturedSlap(RecaptureFailureText(result, found, lastMessage),
                                                           singleFingerSlapImage, &lastMessage, 0,
                                                           verificationBoxes.data(), std::clamp(found, 0, 4));
    }
    if (nfiq != nullptr) *nfiq = *fingerNFIQ[finger];
    return result;
  } catch (...) {
    return kExceptionOccurred;
  }
}

}  // namespace vss
