#pragma once
// The two slap display forms: a captured slap with the boxes of the fingers that segmentation
// found and the caller's explanation, and the choice between capturing again and cancelling.
//   TfrmDisplayFailedCapturedSlap: a slap that sequencing rejected during the enrolment; the
//     slap's fingertips are shown too, and the operator picks the fingers to capture again (the
//     choice goes back into the data module's selection flags).
//   TfrmDisplayCapturedSlap: a rejected single-finger recapture; no fingertips.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/WizardForm.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class Ui_TfrmDisplayFailedCapturedSlap;
class Ui_TfrmDisplayCapturedSlap;

namespace vss {

class TFingertipMark;
class TShape;

// What the two forms share: the slap picture with its four boxes, the information text and the
// two buttons.
class TSlapDisplayForm : public TWizardForm {
 public:
  // Places a box (in raw slap pixels, 1600 x 1500) over the picture control, scaled to it.
  void PlaceSegmentBox(const SlapSegmentBox& box, QWidget* picture, QWidget* boxControl);

 protected:
  explicit TSlapDisplayForm(TdmIdentix& dm);

  // The controls of the form's .ui, handed over once it is set up.
  void SetUpControls(QLabel* slapImage, const std::array<TShape*, 4>& boxes, QPlainTextEdit* information,
                     QPushButton* recapture, QPushButton* cancel);
  // Steps both forms take before showing: "Success/No error", the slap converted into the
  // picture (-2021, -2022 with their messages), the cancel caption of the mode, the boxes placed.
  // 0 when the form can be shown.
  int32_t Prepare(const uint8_t* slap, std::string* message, uint8_t enrolmentMode, const SlapSegmentBox* boxes,
                  int boxCount);
  void SetInformation(const std::string& text);

  void FormKeyPress(int key) override;
  void btnRecaptureClick();
  void btnCancelClick();

  uint8_t enrolmentMode_ = 0;
  int32_t result_ = 0;

 private:
  QLabel* slapImage_ = nullptr;
  std::array<TShape*, 4> boxes_{};
  QPlainTextEdit* information_ = nullptr;
  QPushButton* recapture_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

class TfrmDisplayFailedCapturedSlap : public TSlapDisplayForm {
 public:
  explicit TfrmDisplayFailedCapturedSlap(TdmIdentix& dm);
  ~TfrmDisplayFailedCapturedSlap() override;

  // Shows the rejected slap (1600 x 1500) with `boxCount` of the four boxes and the fingertips of
  // the slap's group (Identix kind code: 4 right four, 3 left four, 5 thumbs) that
  // `fingerSelected` still selects. `fingerDone` are the done flags as they stood after the
  // capture. Returns 2008 (capture the selected fingers again; written back into
  // `fingerSelected`), -2024 (no finger left: discard the slap), -2025 (cancel), -2021, -2022 or
  // -1000.
  int32_t DisplayCapturedSlap(const std::string& information, const uint8_t* slap, std::string* message,
                              uint8_t enrolmentMode, uint8_t* const* fingerSelected, const uint8_t* fingerDone,
                              const SlapSegmentBox* boxes, int boxCount, uint8_t slapKind);
  // Toggles a finger whose mark is shown between selected (green) and deselected (yellow); 0, or
  // -1000 after an exception.
  int32_t SelectFinger(int finger);

 private:
  std::unique_ptr<Ui_TfrmDisplayFailedCapturedSlap> ui_;
  std::array<TFingertipMark*, kFingerCount> marks_{};
  std::array<uint8_t, kFingerCount> selected_{};
};

class TfrmDisplayCapturedSlap : public TSlapDisplayForm {
 public:
  explicit TfrmDisplayCapturedSlap(TdmIdentix& dm);
  ~TfrmDisplayCapturedSlap() override;

  // Shows the rejected recapture with `boxCount` of the four boxes. Returns 2008 (capture again),
  // -2025 (cancel), -2021, -2022 or -1000.
  int32_t DisplayCapturedSlap(const std::string& information, const uint8_t* slap, std::string* message,
                              uint8_t enrolmentMode, const SlapSegmentBox* boxes, int boxCount);

 private:
  std::unique_ptr<Ui_TfrmDisplayCapturedSlap> ui_;
};

}  // namespace vss
