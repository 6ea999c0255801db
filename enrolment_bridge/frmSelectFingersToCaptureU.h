#pragma once
// The finger selection form, the first step of every pass of the enrolment wizard: two hand
// pictures with all ten fingertips marked green; a click on a fingertip flags that finger as
// amputated or bandaged (its mark goes) and a second click selects it again. SelectFingers hands
// the ten selection flags back to the data module.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/WizardForm.h"

class Ui_TfrmSelectFingersToCapture;

namespace vss {

class TFingertipMark;

class TfrmSelectFingersToCapture : public TWizardForm {
 public:
  explicit TfrmSelectFingersToCapture(TdmIdentix& dm);
  ~TfrmSelectFingersToCapture() override;

  // Shows the form with every finger selected. `o_pAb_FingersSelected` points to ten flags in
  // finger-index order (the data module's fingerSelected); they are cleared, and receive the
  // selection (1 selected, 0 flagged) when the operator presses "Next". Returns 0, -2007
  // (cancelled), -2501 (no flags; nothing shown) or -1000; `message` (when given) gets its text.
  int32_t SelectFingers(uint8_t* const* o_pAb_FingersSelected, std::string* message);
  // Toggles finger 0..9 between selected and flagged; 0, or -1000 after an exception.
  int32_t SelectFinger(int finger);

 protected:
  void FormKeyPress(int key) override;

 private:
  void btnNextStepClick();
  void btnCancelEnrollmentClick();

  std::unique_ptr<Ui_TfrmSelectFingersToCapture> ui_;
  std::array<TFingertipMark*, kFingerCount> marks_{};
  std::array<uint8_t, kFingerCount> selected_{};
  int32_t result_ = 0;
};

}  // namespace vss
