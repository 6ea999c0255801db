// The enrolment wizard: the operator chooses the fingers, the three slaps are captured, sequenced
// and reviewed for quality one after the other, the whole result is reviewed, and two fingers are
// verified again. Cancelling any step after the selection starts the wizard again from there.

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "enrolment_bridge/BridgeCodes.h"
#include "enrolment_bridge/BridgeDialogs.h"
#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/SlapGroups.h"
#include "enrolment_bridge/WizardCodes.h"
#include "enrolment_bridge/frmCleanScannerSurfaceU.h"
#include "enrolment_bridge/frmDisplayFingersU.h"
#include "enrolment_bridge/frmDisplaySlapU.h"
#include "enrolment_bridge/frmFingerQualityU.h"
#include "enrolment_bridge/frmSelectFingersToCaptureU.h"

namespace vss {

namespace {

// The slap scanner's handle that a failed slap's capture is aborted on.
constexpr int32_t kEnrolmentCaptureHandle = 0;
constexpr uint8_t kEnrolmentMode = 1;
// The quality review lets the operator continue with failed fingers after this many recaptures.
constexpr int kRecapturesBeforeContinue = 2;

constexpr const char* kCrLf = "\r\n";
constexpr const char* kVerificationNotice =
    "Random finger verification will now be performed to ensure that the captured fingers were captured in the "
    "correct sequence. After clicking 'OK', place the corresponding blinking finger onto the scanner for capture.";

uint8_t SlapKind(EnrolmentScanner scanner, int slap) {
  constexpr uint8_t kIdentixKinds[kSlapCount] = {kIdentixRightFour, kIdentixLeftFour, kIdentixThumbs};
  constexpr uint8_t kVelloqKinds[kSlapCount] = {kVelloqRightFour, kVelloqLeftFour, kVelloqThumbs};
  return scanner == EnrolmentScanner::Identix ? kIdentixKinds[slap] : kVelloqKinds[slap];
}

std::span<const int> FingersOfSlap(int slap) { return FingersOfGroup(static_cast<SlapGroup>(slap)); }

// The boxes of a slap that hold a finger found.
int BoxCount(int32_t found) { return std::clamp(found, 0, 4); }

// The text of the failed-slap form for a slap that failed with `result`.
std::string FailedSlapText(int result, int32_t expected, int32_t found, const std::string& lastMessage) {
  const std::string ending =
      std::string(
          "All fingers marked with a green fingertip will be captured if 'Recapture selected fingers' is "
          "selected ") +
      kCrLf + "To de-select a finger from the capturing process click on the corresponding fingertip";
  if (result == kSeqWrongFingerCount)
    return "Expected " + std::to_string(expected) + " finger(s), but found " + std::to_string(found) + " finger(s) " +
           kCrLf + "Successfully segemented fingers are marked with a green rectangle in the image below " + kCrLf +
           "Note the fingers that does not have a green rectangle surrounding it. These fingers failed to " + kCrLf +
           "be segemented " + kCrLf + ending;
  return "The slap image displayed generated an error: " + lastMessage + kCrLf + ending;
}

// A wizard form the interface made; the wizard cannot run without it.
template <class Form>
Form& Shown(Form* form) {
  if (form == nullptr) throw std::logic_error("wizard form missing");
  return *form;
}

}  // namespace

int TdmIdentix::Enroll(EnrolmentScanner scanner) {
  try {
    for (;;) {
      if (const std::optional<int> result = EnrolmentPass(scanner))
        return *result == kSeqWrongFingerCount ? kStepCancelled : *result;
    }
  } catch (...) {
    return kExceptionOccurred;
  }
}

void TdmIdentix::ResetSlapFromSelection(int slap) {
  groupCounts[slap] = 0;
  for (const int finger : FingersOfSlap(slap)) {
    fingerAvailable[finger] = *fingerSelected[finger];
    nfiqValues[finger] = 0;
    *fingerDone[finger] = 0;
    if (fingerAvailable[finger] != 0) ++groupCounts[slap];
  }
}

std::optional<int> TdmIdentix::EnrolmentPass(EnrolmentScanner scanner) {
  const bool identix = scanner == EnrolmentScanner::Identix;
  auto clearSlap = [this](int slap) {
    std::memset(slapImages[slap], 0, kSlapImageSize);
    slapAvailable[slap] = 0;
  };
  int recaptures = 0;
  int lastSlap = -1;
  int32_t found = 0;

  for (int slap = 0; slap < kSlapCount; ++slap) clearSlap(slap);
  for (int finger = 0; finger < kFingerCount; ++finger) {
    *fingerNFIQ[finger] = 0;
    *fingerSelected[finger] = 0;
    *fingerDone[finger] = 0;
    fingerAvailable[finger] = 0;
  }
  int result = Shown(frmSelectFingersToCapture).SelectFingers(fingerSelected.data(), &lastMessage);
  if (result == kEnrolmentCancelled) return result;
  if (result < 0) {
    MessageDlgWarning("An error occurred in TdmIdentix::Enroll() while selecting the fingers to capture. [" +
                      lastMessage + "]");
    return result;
  }
  groupCounts = {};
  for (int slap = 0; slap < kSlapCount; ++slap) {
    for (const int finger : FingersOfSlap(slap)) {
      if (*fingerSelected[finger] == 0) continue;
      fingerAvailable[finger] = 1;
      ++groupCounts[slap];
    }
  }

  for (int slap = 0; slap < kSlapCount; ++slap) {
    const uint8_t kind = SlapKind(scanner, slap);
    for (bool repeat = true; repeat;) {
      repeat = false;
      // The slap scanner copies its capture into the buffer it is given: nothing of an earlier
      // capture of this slap stays. The slaps of earlier groups are kept.
      if (!identix) clearSlap(slap);
      if (slap != lastSlap) {
        lastSlap = slap;
        recaptures = 0;
      }
      if (groupCounts[slap] == 0) break;
      for (const int finger : FingersOfSlap(slap)) {
        std::memset(fingerImages[finger], 0, kFingerImageSize);
        std::memset(fingerEncodings[finger], 0, kEncodingSize);
        *fingerDone[finger] = 0;
      }
      enrolmentBoxes = {};
      const uint32_t expected = static_cast<uint32_t>(groupCounts[slap]);
      result = identix ? CaptureAndSequenceSlap(kind, expected, fingerAvailable, slapImages[slap], &found, fingerDone,
                                                fingerImages, &fingerNFIQ, &fingerEncodings, &enrolmentBoxes, 1, 1, 0,
                                                1, 1, 1, &lastMessage)
                       : CaptureAndSequenceVelloqSlap(kind, expected, fingerAvailable, slapImages[slap], &found,
                                                      fingerDone, fingerImages, &fingerNFIQ, &fingerEncodings,
                                                      &enrolmentBoxes, 1, 1, 0, 1, 1, 1, &lastMessage);
      for (int finger = 0; finger < kFingerCount; ++finger) fingerDoneCopy[finger] = *fingerDone[finger];

      if (result == kStepRecapture) {
        repeat = true;
        continue;
      }
      if (result == kStepCancelled) return std::nullopt;
      if (result == kSeqDuplicateFinger) {
        if (!MessageDlgConfirm(kDuplicateFingerQuestion)) return std::nullopt;
        repeat = true;
        continue;
      }
      if (result < 0) {
        // A slap scanner that left the bus takes no slap again, however often the platen is
        // cleaned: the wizard ends with the component's code.
        if (!identix && devices::TDravikVelloq::ScannerLeftTheBus()) return result;
        const std::string text = FailedSlapText(result, groupCounts[slap], found, lastMessage);
        Shown(frmCleanScannerSurface).PromptCleanScanner();
        // The slap scanner takes the slap again at once; only the Identix path shows it.
        if (!identix) {
          DravikVelloq.AbortCapture(kEnrolmentCaptureHandle);
          ResetSlapFromSelection(slap);
          repeat = true;
          continue;
        }
        result = Shown(frmDisplayFailedCapturedSlap)
                     .DisplayCapturedSlap(text, slapImages[slap], &lastMessage, kEnrolmentMode, fingerSelected.data(),
                                          fingerDoneCopy.data(), enrolmentBoxes.data(), BoxCount(found), kind);
        if (result == kStepCancelled) return std::nullopt;
        if (result == kStepRecapture || result == kSlapDiscarded) ResetSlapFromSelection(slap);
        repeat = result == kStepRecapture;
        continue;  // a discarded slap or another code goes on with the next slap, keeping the code
      }

      const uint8_t allowContinue = recaptures == kRecapturesBeforeContinue ? 1 : 0;
      result = Shown(frmFingerQuality)
                   .PerformFingerQuality(kind, groupCounts[slap], &lastMessage, allowContinue, fingerNFIQ.data(),
                                         fingerDone.data(), &found, minimumNFIQ, fingerAvailable.data());
      if (result == kStepRecapture) ++recaptures;
      if (result == kStepCancelled) return std::nullopt;
      if (result < 0) {
        if (identix)
          MessageDlgWarning(
              "An error occurred in TdmIdentix::Enroll() while performing the fingers quality assessment. [" +
              lastMessage + "]");
        return result;
      }
      slapAvailable[slap] = found != 0 ? 1 : 0;
      for (const int finger : FingersOfSlap(slap)) {
        fingerAvailable[finger] = *fingerDone[finger];
        nfiqValues[finger] = *fingerNFIQ[finger];
      }
      repeat = result == kStepRecapture;
    }
  }

  bool anyAvailable = false;
  for (uint8_t available : fingerAvailable) anyAvailable = anyAvailable || available != 0;
  if (!anyAvailable || result != kSuccess) return result;

  result = Shown(frmDisplayFingers)
               .DisplayFingersAndSlaps(slapAvailable.data(), slapImages.data(), &lastMessage, nfiqValues.data(),
                                       fingerImages.data(), fingerAvailable.data());
  if (result == kStepCancelled) return std::nullopt;
  if (result < 0) {
    MessageDlgWarning("An error occurred in TdmIdentix::Enroll() while displaying captured fingers. [" + lastMessage +
                      "]");
    return result;
  }
  if (supervisorOverride == 0) {
    MessageDlgInformation(kVerificationNotice);
    result = VerifyRandomFinger(fingerAvailable, nfiqValues, fingerEncodings, verificationImages, verificationEncodings,
                                &lastMessage);
    if (result < 0) return std::nullopt;
  }
  return result;
}

}  // namespace vss
