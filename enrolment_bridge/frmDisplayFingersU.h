#pragma once
// The review form: the ten segmented fingers of an enrolment as thumbnails with their NFIQ scores
// and one of them large, before the random finger verification. The operator goes on ("Next") or
// cancels. Each time the form opens, the finger thumbnails are written as the bitmap files
// FingerNN.bmp (NN the finger number 01 to 10) beside the calling program, private to the user;
// a finger that is not present leaves no file. The files are removed when the review ends.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/WizardForm.h"

class QLabel;
class Ui_TfrmDisplayFingers;

namespace vss {

class TAngleLabel;
class TImage;
class TShape;

class TfrmDisplayFingers : public TWizardForm {
 public:
  explicit TfrmDisplayFingers(TdmIdentix& dm);
  ~TfrmDisplayFingers() override;

  // The data module's three slap bytes and slap images (1600 x 1500), the ten NFIQ scores, finger
  // images (512 x 512) and captured bytes. Returns 0 ("Next"), -2025 (cancelled), -2701 (an image
  // could not be converted; nothing shown) or -1000; `message` (when given) gets its text.
  int32_t DisplayFingersAndSlaps(const uint8_t* slapAvailable, const uint8_t* const* slapImages, std::string* message,
                                 const int32_t* nfiqValues, const uint8_t* const* fingerImages,
                                 const uint8_t* fingerAvailable);
  // Direction 1 next, 2 previous, 3 the current one again.
  void DisplayFinger(int direction);
  void DisplaySlap(int direction);

 protected:
  void FormKeyPress(int key) override;

 private:
  // What the form does each time it opens, before the operator sees it: the finger bitmaps.
  void FormShow();
  void SelectFingerThumbnail(int finger);
  void SelectSlapThumbnail(int slap);
  void DumpCurrentFinger();
  void DumpCurrentSlap();
  void btnNextStepClick();
  void btnCancelEnrollmentClick();

  std::unique_ptr<Ui_TfrmDisplayFingers> ui_;
  std::array<TImage*, kFingerCount> fingerThumbnails_{};
  std::array<TShape*, kFingerCount> fingerFrames_{};
  std::array<QLabel*, kFingerCount> fingerScores_{};
  std::array<TAngleLabel*, kFingerCount> fingerStatus_{};
  std::array<TImage*, kSlapCount> slapThumbnails_{};
  std::array<TShape*, kSlapCount> slapFrames_{};
  std::array<TAngleLabel*, kSlapCount> slapStatus_{};
  // The raw pictures the thumbnails show; empty for a thumbnail without one.
  std::array<std::vector<uint8_t>, kFingerCount> fingerPictures_{};
  std::array<std::vector<uint8_t>, kSlapCount> slapPictures_{};
  std::array<uint8_t, kFingerCount + kSlapCount> present_{};
  int32_t result_ = 0;
  int currentFinger_ = 1;  // 1..10
  int currentSlap_ = 11;   // 11 right hand, 12 left hand, 13 thumbs
};

}  // namespace vss
