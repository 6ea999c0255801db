#pragma once
// TfrmBusy: a plain busy window ("Performing verification", "Please be patient" over a picture),
// made and freed with the other wizard forms; no step shows it.

#include <memory>

#include "enrolment_bridge/ProgressWindow.h"

namespace vss {

class Ui_TfrmBusy;

class TfrmBusy : public TProgressWindow {
 public:
  TfrmBusy();  // no owner
  ~TfrmBusy() override;

 private:
  std::unique_ptr<Ui_TfrmBusy> ui_;
};

}  // namespace vss
