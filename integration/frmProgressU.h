#pragma once
// The interface's waiting panel: a borderless form that shows the running step's text while host
// requests and captures run. It is shown only through TDM::ShowProgress and closes itself at its
// next timer tick once the data module's ProgressShown has been cleared.

#include <QDialog>
#include <QTimer>
#include <memory>

class Ui_TfrmProgress;
class QLabel;

namespace components {
class TCGauge;
}

namespace qvi {

inline constexpr int kProgressTickMs = 300;
inline constexpr int kProgressGaugeMax = 10;

class TfrmProgress : public QDialog {
 public:
  TfrmProgress();  // no owner
  ~TfrmProgress() override;

  QLabel* lblDetail;
  components::TCGauge* Gauge;
  QTimer tmr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void tmrTimer();

  std::unique_ptr<Ui_TfrmProgress> ui_;
};

}  // namespace qvi
