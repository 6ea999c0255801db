#pragma once
// The captured-data display form: made with the interface and freed with it; its steps come with
// the exports that show it.

#include <QDialog>
#include <memory>

class Ui_TfrmDisplayCapturedData;

namespace qvi {

class TfrmDisplayCapturedData : public QDialog {
 public:
  TfrmDisplayCapturedData();  // no owner
  ~TfrmDisplayCapturedData() override;

 private:
  std::unique_ptr<Ui_TfrmDisplayCapturedData> ui_;
};

}  // namespace qvi
