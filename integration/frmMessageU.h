#pragma once
// The interface's message box: a modal form on top of the others that shows a text with OK, or
// with Yes and No, and keeps the last answer (1 OK, 6 Yes, 7 No, as the standard message-box
// answers).

#include <QDialog>
#include <memory>
#include <string>

class Ui_TfrmMessage;
class QLabel;
class QPushButton;

namespace qvi {

inline constexpr int kAnswerOk = 1;
inline constexpr int kAnswerYes = 6;
inline constexpr int kAnswerNo = 7;

class TfrmMessage : public QDialog {
 public:
  TfrmMessage();  // no owner
  ~TfrmMessage() override;

  // Shows the text modally and returns the answer.
  int ShowText(const std::string& text, bool yesNo);
  int Answer() const { return answer_; }

  QLabel* lblMessage;
  QPushButton* cmdYes;
  QPushButton* cmdNo;
  QPushButton* cmdOk;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Answered(int answer);

  std::unique_ptr<Ui_TfrmMessage> ui_;
  int answer_ = 0;
};

}  // namespace qvi
