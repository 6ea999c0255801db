#include "testing/ScriptedOperator.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "testing/HangGuard.h"
#include "testing/TempFolder.h"

namespace qvtesting {

namespace {

// Often enough that a stray dialog closes before anyone notices, rarely enough not to spin.
constexpr std::chrono::milliseconds kModalWatchInterval{10};
// A test whose modal forms keep coming unexpected has failed, and is in a loop that no script
// ends (a question asked again after each refusal): the program ends at this many rather than
// wait for CTest's time-out.
constexpr int kUnexpectedModalsThatEndTheProgram = 3;

std::string Printable(const QString& text) { return text.toStdString(); }

QWidget* TopLevel(const QString& objectName, bool shownOnly) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->objectName() == objectName && (!shownOnly || widget->isVisible())) return widget;
  return nullptr;
}

// What a user reads on the control; nothing for a kind that shows no text.
std::optional<QString> ReadText(const QWidget* control) {
  if (const auto* label = qobject_cast<const QLabel*>(control)) return label->text();
  if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
  if (const auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text();
  if (const auto* text = qobject_cast<const QTextEdit*>(control)) return text->toPlainText();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(control)) return plain->toPlainText();
  if (const auto* combo = qobject_cast<const QComboBox*>(control)) return combo->currentText();
  if (const auto* group = qobject_cast<const QGroupBox*>(control)) return group->title();
  return std::nullopt;
}

// Everything a modal form says, for the failure message.
QString Describe(QWidget* form) {
  QString description = form->objectName().isEmpty() ? QStringLiteral("(no objectName)") : form->objectName();
  description += QStringLiteral(" \"") + form->windowTitle() + QStringLiteral("\"");
  for (const QLabel* label : form->findChildren<QLabel*>())
    if (!label->text().isEmpty()) description += QStringLiteral(" | ") + label->text();
  return description;
}

// Closes a modal form as its window's close button would.
void Close(QWidget* form) {
  if (auto* dialog = qobject_cast<QDialog*>(form))
    dialog->reject();
  else
    form->close();
}

}  // namespace

// Each form is let go of as it is hidden (or deleted).
class ScriptedOperator::HandedForms : public QObject {
 public:
  void Hand(QWidget* form) {
    if (Holds(form)) return;
    forms_.push_back({form, std::chrono::steady_clock::now()});
    form->installEventFilter(this);
  }
  bool Holds(const QWidget* form) {
    Forget(nullptr);
    return std::any_of(forms_.begin(), forms_.end(), [form](const Held& held) { return held.form.data() == form; });
  }
  // A form still shown a hang bound after it was handed to its answer, let go of; or null.
  QWidget* TakeOverdue() {
    Forget(nullptr);
    const auto now = std::chrono::steady_clock::now();
    for (auto held = forms_.begin(); held != forms_.end(); ++held) {
      if (now - held->since < kHangBound || !held->form->isVisible()) continue;
      QWidget* form = held->form.data();
      form->removeEventFilter(this);
      forms_.erase(held);
      return form;
    }
    return nullptr;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) {
      Forget(watched);
      watched->removeEventFilter(this);
    }
    return false;
  }

 private:
  struct Held {
    QPointer<QWidget> form;
    std::chrono::steady_clock::time_point since;
  };
  void Forget(const QObject* form) {
    forms_.erase(
        std::remove_if(forms_.begin(), forms_.end(), [form](const Held& held) { return held.form.data() == form; }),
        forms_.end());
  }

  std::vector<Held> forms_;
};

ScriptedOperator::ScriptedOperator() : handed_(std::make_unique<HandedForms>()) {
  watch_.setInterval(kModalWatchInterval);
  QObject::connect(&watch_, &QTimer::timeout, [this] { WatchModals(); });
  watch_.start();
}

ScriptedOperator::~ScriptedOperator() {
  watch_.stop();
  for (const auto& [name, answer] : expected_)
    ADD_FAILURE() << "the modal form " << Printable(name) << " was expected but never shown";
}

QWidget* ScriptedOperator::FindShownForm(const QString& objectName) const { return TopLevel(objectName, true); }

QWidget* ScriptedOperator::FindForm(const QString& objectName) const { return TopLevel(objectName, false); }

QWidget* ScriptedOperator::WaitForForm(const QString& objectName, std::chrono::milliseconds ceiling) {
  QWidget* form = nullptr;
  if (!QTest::qWaitFor([&] { return (form = FindShownForm(objectName)) != nullptr; },
                       static_cast<int>(ceiling.count())))
    ADD_FAILURE() << "the form " << Printable(objectName) << " was not shown";
  return form;
}

QWidget* ScriptedOperator::Control(QWidget* form, const QString& objectName) const {
  if (form == nullptr) {
    ADD_FAILURE() << "no form to look for " << Printable(objectName) << " on";
    return nullptr;
  }
  auto* control = form->findChild<QWidget*>(objectName);
  if (control == nullptr)
    ADD_FAILURE() << "the form " << Printable(form->objectName()) << " has no control " << Printable(objectName);
  return control;
}

QString ScriptedOperator::Text(QWidget* form, const QString& control) const {
  const QWidget* widget = Control(form, control);
  if (widget == nullptr) return QString();
  const std::optional<QString> text = ReadText(widget);
  if (!text)
    ADD_FAILURE() << Printable(control) << " (" << widget->metaObject()->className() << ") shows no text to read";
  return text.value_or(QString());
}

void ScriptedOperator::Click(QWidget* form, const QString& control) {
  auto* button = qobject_cast<QAbstractButton*>(Control(form, control));
  if (button == nullptr || !button->isVisible() || !button->isEnabled()) {
    ADD_FAILURE() << Printable(control) << " is no visible, enabled button";
    return;
  }
  QTest::mouseClick(button, Qt::LeftButton);
}

void ScriptedOperator::Type(QWidget* form, const QString& control, const QString& text) {
  QWidget* edit = Control(form, control);
  if (edit == nullptr) return;
  if (auto* line = qobject_cast<QLineEdit*>(edit)) {
    line->clear();
  } else if (auto* rich = qobject_cast<QTextEdit*>(edit)) {
    rich->clear();
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(edit)) {
    plain->clear();
  } else {
    ADD_FAILURE() << Printable(control) << " is no edit";
    return;
  }
  edit->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(edit, text);
}

void ScriptedOperator::ExpectModal(const QString& objectName, std::function<void(QWidget* form)> answer) {
  expected_[objectName] = std::move(answer);
}

void ScriptedOperator::AttendModal(const QString& objectName, std::function<void(QWidget* form)> attend) {
  attended_[objectName] = std::move(attend);
}

// The attended forms, then one other modal form a round: answering it may delete other forms of
// the list.
void ScriptedOperator::WatchModals() {
  // An answer that left its form open would leave the test waiting in the form's loop for ever.
  if (QWidget* form = handed_->TakeOverdue()) {
    ADD_FAILURE() << "the answer to " << Printable(Describe(form)) << " left it open for "
                  << std::chrono::duration_cast<std::chrono::seconds>(kHangBound).count() << " s";
    Close(form);
    return;
  }
  for (const auto& [name, attend] : attended_) {
    QWidget* form = TopLevel(name, true);
    if (form != nullptr && form->isModal()) attend(form);
  }
  for (QWidget* form : QApplication::topLevelWidgets()) {
    if (!form->isVisible() || !form->isModal() || attended_.count(form->objectName()) != 0) continue;
    const auto expected = expected_.find(form->objectName());
    if (expected == expected_.end() && handed_->Holds(form)) continue;
    if (expected != expected_.end()) {
      const auto answer = std::move(expected->second);
      expected_.erase(expected);
      handed_->Hand(form);
      answer(form);
      return;
    }
    const QString description = Describe(form);
    unexpected_.append(description);
    ADD_FAILURE() << "unexpected modal form: " << Printable(description);
    if (unexpected_.size() >= kUnexpectedModalsThatEndTheProgram) {
      std::fprintf(stderr, "%d modal forms came unexpected, the last %s: no script ends them\n",
                   static_cast<int>(unexpected_.size()), Printable(description).c_str());
      std::fflush(stderr);
      std::abort();
    }
    Close(form);
    return;
  }
}

TextTrail::TextTrail(const ScriptedOperator& op, QString form, QString control)
    : op_(op), form_(std::move(form)), controlName_(std::move(control)) {
  // A zero interval samples at every pass of the event loop, so no step that lets messages run
  // is missed.
  timer_.setInterval(0);
  QObject::connect(&timer_, &QTimer::timeout, [this] { Sample(); });
  timer_.start();
}

void TextTrail::Sample() {
  if (QWidget* form = op_.FindShownForm(form_)) control_ = form->findChild<QWidget*>(controlName_);
  if (control_.isNull()) return;
  const QString text = ReadText(control_).value_or(QString());
  if (texts_.isEmpty() || texts_.back() != text) texts_.append(text);
}

void SaveScreenshot(QWidget* form, const QString& name) {
  const QImage shot = form->grab().toImage();
  ASSERT_FALSE(shot.isNull()) << "no picture of " << form->objectName().toStdString();
  SaveScreenshot(shot, name);
}

void SaveScreenshot(const QImage& shot, const QString& name) {
  TempFolder temp;
  const char* folder = std::getenv("QV_SCREENSHOT_DIR");
  const QString path = (folder != nullptr ? QString::fromLocal8Bit(folder) : QString::fromStdString(temp.Path())) +
                       QStringLiteral("/") + name;
  EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
}

}  // namespace qvtesting
