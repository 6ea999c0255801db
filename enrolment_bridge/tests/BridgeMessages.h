#pragma once
// Answers the next `count` message boxes of the bridge (objectName "ShowMessage" or "MessageDlg")
// with OK and keeps their texts, in the order shown. A box more is unexpected, a box fewer fails
// when the operator ends.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include "testing/ScriptedOperator.h"

namespace vss_testing {

class BridgeMessages {
 public:
  BridgeMessages(qvtesting::ScriptedOperator& op, std::size_t count, QString objectName = QStringLiteral("ShowMessage"))
      : op_(op), count_(count), objectName_(std::move(objectName)) {
    Arm();
  }
  const QStringList& Texts() const { return texts_; }

 private:
  void Arm() {
    if (texts_.size() >= static_cast<qsizetype>(count_)) return;
    op_.ExpectModal(objectName_, [this](QWidget* form) {
      auto* box = qobject_cast<QMessageBox*>(form);
      texts_.append(box != nullptr ? box->text() : QString());
      Arm();
      op_.Click(form, QStringLiteral("btnOK"));
    });
  }

  qvtesting::ScriptedOperator& op_;
  std::size_t count_;
  QString objectName_;
  QStringList texts_;
};

}  // namespace vss_testing
