#pragma once
// The finger quality form: after a slap has been sequenced, its new fingers' NFIQ scores against
// the enrolment's minimum (lower is better; a score above it fails). When a finger fails (and the
// supervisor override is off) the operator sees the slap's fingertips with their scores, failed
// ones red, and recaptures the slap, recaptures single fingers by clicking their fingertips,
// continues without the failed fingers, or cancels.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/WizardForm.h"

class QLabel;
class Ui_TfrmFingerQuality;

namespace vss {

class TFingertipMark;

class TfrmFingerQuality : public TWizardForm {
 public:
  explicit TfrmFingerQuality(TdmIdentix& dm);
  ~TfrmFingerQuality() override;

  // `slapKind` is the slap kind code of the scanner in use; `expected` is not used; continuing is
  // allowed from the start when `allowContinue` is non-zero. `fingerNFIQ` and `fingerDone` are the
  // data module's score and done cells, `found` the number of fingers found in the slap,
  // `fingerAvailable` the fingers to be captured. Returns 0 (continue: failed and dropped fingers
  // have their done flag, score and count taken away), 2008 (recapture the slap), -2025 or -1000.
  int32_t PerformFingerQuality(uint8_t slapKind, int32_t expected, std::string* message, uint8_t allowContinue,
                               int32_t* const* fingerNFIQ, uint8_t* const* fingerDone, int32_t* found,
                               int32_t minimumNFIQ, const uint8_t* fingerAvailable);
  // Recaptures finger 0..9 (a click on its fingertip), asking first when it already passes.
  void CaptureSingleFinger(int finger);

  // The single-finger recapture the form runs while it is hidden: finger index, the cell for the
  // new score; 0 when the finger was captured again. The data module's TdmIdentix::
  // RecaptureSingleFinger unless replaced.
  std::function<int(int finger, int32_t* nfiq)> RecaptureSingleFinger;

 protected:
  void FormKeyPress(int key) override;

 private:
  bool Fails(int score) const { return score > threshold_; }
  void btnRecaptureClick();
  void btnContinueClick();
  void btnCancelEnrollmentClick();

  std::unique_ptr<Ui_TfrmFingerQuality> ui_;
  std::array<TFingertipMark*, kFingerCount> marks_{};
  std::array<QLabel*, kFingerCount> scores_{};
  int32_t result_ = 0;
  int32_t threshold_ = 0;
  std::array<int32_t, kFingerCount> recaptures_{};
  uint8_t anyFailed_ = 0;
  std::array<uint8_t, kFingerCount> keep_{};
};

}  // namespace vss
