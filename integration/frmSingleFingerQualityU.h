#pragma once
// The single-finger quality review form: one freshly captured finger beside its colour quality
// map and NFIQ score. The operator accepts the image, asks for a recapture, skips the finger or
// cancels the whole capture; ReviewImage returns that decision to the capture routine.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Ui_TfrmSingleFingerQuality;
class QPushButton;

namespace qvi {

// ReviewImage's decisions, and its results when no review took place.
inline constexpr int kReviewAccept = 0;
inline constexpr int kReviewRecapture = -1;
inline constexpr int kReviewSkip = -2;
inline constexpr int kReviewCancel = -3;
inline constexpr int kReviewInvalidSize = -100;
inline constexpr int kReviewNoQualityMap = -102;
// The NFIQ value that says no quality data exists; also the limit that lets every score pass is 6.
inline constexpr int kNoQualityData = 255;
inline constexpr int kAnyQualityLimit = 6;

class TfrmSingleFingerQuality : public QDialog {
 public:
  TfrmSingleFingerQuality();  // no owner
  ~TfrmSingleFingerQuality() override;

  // `grey` holds width x height bytes; `finger` (1..10) is the finger's number in the data
  // module's sequence component. `nfiq` 255 on entry means no quality data; otherwise it becomes
  // the finger's NFIQ score. Returns the decision, or -100 / -102 without showing the form.
  int ReviewImage(int finger, int width, int height, const uint8_t* grey, std::string* message, int qualityLimit,
                  int& nfiq);

  // Enabled and disabled by the capture routine before each review; the form only disables it.
  QPushButton* cmdSkipFinger;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Decide(int decision);
  void CancelClicked();

  std::unique_ptr<Ui_TfrmSingleFingerQuality> ui_;
  std::vector<uint8_t> grey_;
  std::vector<uint8_t> colour_;
  int width_ = 0;
  int height_ = 0;
  bool mapShown_ = false;
  int decision_ = kReviewAccept;
};

}  // namespace qvi
