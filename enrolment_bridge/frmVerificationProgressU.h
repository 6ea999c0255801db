#pragma once
// TfrmVerificationProgress: the window the random finger verification updates for each attempt.
// Not modal; after an update it pauses the calling thread without serving its messages, so the
// window stays as shown for the whole pause.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "enrolment_bridge/ProgressWindow.h"

class QLabel;

namespace vss {

class Ui_TfrmVerificationProgress;

// The stored pictures the window can show.
enum VerificationPicture : int32_t { kPictureDefault = 0, kPictureSuccess = 1, kPictureFailure = 2 };

class TfrmVerificationProgress : public TProgressWindow {
 public:
  TfrmVerificationProgress();  // no owner
  ~TfrmVerificationProgress() override;

  // Shows the window when hidden, the picture and both lines, lets pending messages run, then
  // pauses `pauseMs` on the calling thread. Never fails visibly.
  void ShowVerificationProgress(const std::string& process, const std::string& detail, int32_t picture,
                                int32_t pauseMs);

  // How the pause is taken: a plain sleep of the calling thread unless set (tests count it).
  void setPause(std::function<void(int32_t ms)> pause);

  QLabel* lblProcess() const;
  QLabel* lblAdditionalDetail() const;
  QLabel* imgActive() const;

 private:
  std::unique_ptr<Ui_TfrmVerificationProgress> ui_;
  std::function<void(int32_t)> pause_;
};

}  // namespace vss
