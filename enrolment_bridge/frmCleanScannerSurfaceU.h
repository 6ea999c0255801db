#pragma once
// TfrmCleanScannerSurface: the modal prompt to clean the platen, shown after a failed slap and
// after a failed verification match; "Continue" closes it.

#include <memory>

#include "enrolment_bridge/ProgressWindow.h"

namespace vss {

class Ui_TfrmCleanScannerSurface;

class TfrmCleanScannerSurface : public TProgressWindow {
 public:
  TfrmCleanScannerSurface();  // no owner
  ~TfrmCleanScannerSurface() override;

  // Shows the prompt modally until the operator presses "Continue". Never fails visibly.
  void PromptCleanScanner();

  void btnRecaptureClick();

 private:
  std::unique_ptr<Ui_TfrmCleanScannerSurface> ui_;
};

}  // namespace vss
