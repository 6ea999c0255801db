#pragma once
// The operator sign-on form: made with the interface and freed with it; its steps come with
// the exports that show it.

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "integration/OperatorSlots.h"

class Ui_TfrmSignon;
class QLabel;

namespace qvi {

class TfrmSignon : public QDialog {
 public:
  TfrmSignon();  // no owner
  ~TfrmSignon() override;

  QLabel* pnlDemoMode;  // "DEMO MODE ENABLED", shown while demo mode is on

  // The result for the caller: 0 verified, a negative code, or a positive host reply code; and
  // the text of the last failure.
  int32_t SignOnResult = 0;
  std::string SignOnMessage;
  uint16_t CurrentSlot = 0;
  // Every slot empty when the form is made.
  OperatorSlotList OperatorSlots;

 private:
  std::unique_ptr<Ui_TfrmSignon> ui_;
};

}  // namespace qvi
