#pragma once
// The single-finger quality review form: made with the interface and freed with it; its steps come with
// the exports that show it.

#include <QDialog>
#include <memory>

class Ui_TfrmSingleFingerQuality;

namespace qvi {

class TfrmSingleFingerQuality : public QDialog {
 public:
  TfrmSingleFingerQuality();  // no owner
  ~TfrmSingleFingerQuality() override;

 private:
  std::unique_ptr<Ui_TfrmSingleFingerQuality> ui_;
};

}  // namespace qvi
