// The random finger verification of an enrolment: two of the enrolled fingers are captured again
// as single fingers and matched against their enrolled encodings, which proves that the slaps were
// taken in the right order.

#include <array>
#include <span>
#include <string>

#include "enrolment_bridge/BridgeCodes.h"
#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/frmCleanScannerSurfaceU.h"
#include "enrolment_bridge/frmVerificationProgressU.h"

namespace vss {

namespace {

constexpr std::array<int, 6> kEligibleFingers = {0, 1, 2, 5, 6, 7};
constexpr std::array<int, kFingerCount> kAllFingers = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int32_t kNFIQBound = 6;
constexpr int kAttemptsPerFinger = 4;
constexpr int kMatchThreshold = 50'000;
constexpr int32_t kForcedCaptureSeconds = 5;
constexpr int32_t kAttemptPauseMs = 2000;
constexpr int32_t kVerdictPauseMs = 2500;
// The slap scanner's handle that a failed verification capture is aborted on.
constexpr int32_t kVerificationCaptureHandle = 1;
constexpr const char* kMatchError = "VERIFICATION_MATCH_ERROR";

constexpr std::array<const char*, kFingerCount> kFingerNames = {
    "Right hand thumb",         "Right hand index finger", "Right hand middle finger", "Right hand ring finger",
    "Right hand little finger", "Left hand thumb",         "Left hand index finger",   "Left hand middle finger",
    "Left hand ring finger",    "Left hand little finger"};

// The available finger among `candidates` (ascending) with the lowest NFIQ below the bound,
// other than `excluded`.
int BestFinger(std::span<const int> candidates, const FingerFlags& available,
               const std::array<int32_t, kFingerCount>& nfiq, int excluded) {
  int best = kNoVerificationFinger;
  for (int finger : candidates) {
    if (finger == excluded || available[finger] == 0 || nfiq[finger] >= kNFIQBound) continue;
    if (best == kNoVerificationFinger || nfiq[finger] < nfiq[best]) best = finger;
  }
  return best;
}

}  // namespace

std::pair<int, int> ChooseVerificationFingers(const FingerFlags& available,
                                              const std::array<int32_t, kFingerCount>& nfiqValues) {
  const int first = BestFinger(kEligibleFingers, available, nfiqValues, kNoVerificationFinger);
  int second = BestFinger(kEligibleFingers, available, nfiqValues, first);
  if (second == kNoVerificationFinger) second = BestFinger(kAllFingers, available, nfiqValues, first);
  return {first, second};
}

int TdmIdentix::VerifyRandomFinger(const FingerFlags& available, const std::array<int32_t, kFingerCount>& nfiq,
                                   const FingerBuffers& enrolledEncodings, const FingerBuffers& newImages,
                                   const FingerBuffers& newEncodings, std::string* lastMessage) {
  auto progress = [this](const std::string& process, const std::string& detail, int32_t picture, int32_t pauseMs) {
    if (frmVerificationProgress != nullptr)
      frmVerificationProgress->ShowVerificationProgress(process, detail, picture, pauseMs);
  };
  auto promptCleanScanner = [this] {
    if (frmCleanScannerSurface != nullptr) frmCleanScannerSurface->PromptCleanScanner();
  };
  auto fail = [lastMessage](int code) {
    if (lastMessage != nullptr) *lastMessage = kMatchError;
    return code;
  };
  try {
    const auto [first, second] = ChooseVerificationFingers(available, nfiq);
    // Earlier steps keep a thumb, index or middle finger; without one nothing can be verified.
    if (first == kNoVerificationFinger) return fail(kVerificationFailedStep);
    for (const int finger : {first, second}) {
      if (finger == kNoVerificationFinger) break;
      FingerFlags selection{};
      selection[finger] = 1;
      const uint8_t kind = SingleFingerKind(finger);
      int result = kStepRecapture;
      int attempt = 1;
      while (result == kStepRecapture && attempt <= kAttemptsPerFinger) {
        if (identixActive == 0 && velloqConnected == 0) return kDeviceNotInitialised;
        int32_t found = 0;
        if (identixActive != 0)
          result = CaptureAndSequenceSlap(kind, 1, selection, verificationSlapImage, &found, verificationDone,
                                          newImages, nullptr, &newEncodings, &verificationBoxes, 1, 1, 1, 0, 0,
                                          showSegmentationCheckOnVerification, lastMessage);
        if (velloqConnected != 0) {
          // The slap scanner takes the finger after a few seconds even when it does not trigger.
          DravikVelloq.SetCaptureAfter(kForcedCaptureSeconds);
          DravikVelloq.SetForcedCapture(true);
          result = CaptureAndSequenceVelloqSlap(kind, 1, selection, verificationSlapImage, &found, verificationDone,
                                                newImages, nullptr, &newEncodings, &verificationBoxes, 1, 1, 1, 0, 0,
                                                showSegmentationCheckOnVerification, lastMessage);
          DravikVelloq.SetForcedCapture(false);
        }
        if (result == kStepCancelled) return kStepCancelled;
        if (result < 0) {
          // A failed capture is taken again; it does not count as an attempt.
          DravikVelloq.AbortCapture(kVerificationCaptureHandle);
          result = kStepRecapture;
          promptCleanScanner();
          continue;
        }
        if (result == kStepRecapture) continue;  // asked for in the quality-control dialog
        progress(std::string("Verifying ") + kFingerNames[finger],
                 "Verification attempt " + std::to_string(attempt) + " of " + std::to_string(kAttemptsPerFinger),
                 kPictureDefault, kAttemptPauseMs);
        int score = 0;
        if (Sequence.MatchEncodings(newEncodings[finger], kEncodingSize, enrolledEncodings[finger], kEncodingSize,
                                    &score) != 0) {
          if (frmVerificationProgress != nullptr) frmVerificationProgress->close();
          return fail(kSeqMatchFailed);
        }
        if (score < kMatchThreshold) {
          progress("Verification complete", "Verification failed", kPictureFailure, kVerdictPauseMs);
          result = kStepRecapture;
          ++attempt;
          promptCleanScanner();
        } else {
          progress("Verification complete", "Verification successful", kPictureSuccess, kVerdictPauseMs);
        }
      }
      if (result < 0) return result;
      if (attempt > kAttemptsPerFinger) return fail(kVerificationFailedStep);
    }
    return kSuccess;
  } catch (...) {
    return kExceptionOccurred;
  }
}

}  // namespace vss
