#pragma once
// What the end-to-end wizard tests share: the simulated Identix scanner behind the bridge (the
// capture library's stand-in, with a queue of scripted acquisitions), the caller's slots of one
// enrolment as the integration library provides them, and an operator who answers the wizard's
// forms in a fixed order.
//
// The tests call the bridge's exports in process, so that the verification progress window can
// count its pauses instead of sleeping them.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/TIdentix.h"
#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/VandrelSlapScan.h"
#include "enrolment_bridge/frmSelectFingersToCaptureU.h"
#include "enrolment_bridge/frmVerificationProgressU.h"
#include "enrolment_bridge/tests/CallerSlots.h"
#include "stand_ins/tpapi.h"
#include "testing/ScriptedOperator.h"

namespace vss_testing {

// The test control of the capture library that the bridge loads (the same file).
struct TIdentixScanner {
  TIdentixScanner() : handle(::dlopen(TPAPI_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (handle == nullptr) throw std::runtime_error(::dlerror());
  }
  template <class Function>
  Function Bind(const char* name) {
    return reinterpret_cast<Function>(::dlsym(handle, name));
  }
  void* handle;
  decltype(&TPSIM_Reset) Reset = Bind<decltype(&TPSIM_Reset)>("TPSIM_Reset");
  decltype(&TPSIM_SetFrameSizes) SetFrameSizes = Bind<decltype(&TPSIM_SetFrameSizes)>("TPSIM_SetFrameSizes");
  decltype(&TPSIM_QueueAcquisition) QueueAcquisition =
      Bind<decltype(&TPSIM_QueueAcquisition)>("TPSIM_QueueAcquisition");

  // The next acquisition ends with a slap of `hand` at once.
  void QueueSlap(const TPSIM_Hand& hand) {
    const TPSIM_Step steps[] = {{TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE},
                                {TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP}};
    QueueAcquisition(steps, 2, &hand);
  }
  // The next acquisition waits for the operator (a cancel ends it).
  void QueueWaitingAcquisition() {
    const TPSIM_Step steps[] = {{TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE},
                                {TPSIM_WAIT_CONTROL, 0, 0, TPSIM_FILL_NONE},
                                {TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP}};
    QueueAcquisition(steps, 3, nullptr);
  }
};

inline TIdentixScanner& Scanner() {
  static TIdentixScanner scanner;
  return scanner;
}

// The generated slap that holds finger index `finger`, and the finger's place in it from the left.
inline TPSIM_Hand HandOfFinger(int finger, int32_t seed, bool onlyThatFinger) {
  TPSIM_Hand hand{TPSIM_RIGHT_FOUR, seed, finger, 0};               // right index to little, left to right
  if (finger >= 6) hand = {TPSIM_LEFT_FOUR, seed, 10 - finger, 0};  // left little to index
  if (finger == 0 || finger == 5) hand = {TPSIM_TWO_THUMBS, seed, finger == 5 ? 1 : 2, 0};
  if (!onlyThatFinger) hand.onlyFinger = 0;
  return hand;
}

// The scores the review form shows (lblQual1 to lblQual10), by finger index.
inline std::array<int32_t, vss::kFingerCount> ReviewScores(qvtesting::ScriptedOperator& op, QWidget* review) {
  std::array<int32_t, vss::kFingerCount> scores{};
  for (int i = 0; i < vss::kFingerCount; ++i) scores[i] = op.Text(review, QString("lblQual%1").arg(i + 1)).toInt();
  return scores;
}

// Queues, for the two fingers the verification will ask for (from the scores on the review form),
// their single-finger captures taken from the slaps of `seeds` (right four, left four, thumbs) as
// enrolled. The fingers chosen.
inline std::pair<int, int> QueueVerificationCaptures(qvtesting::ScriptedOperator& op, QWidget* review,
                                                     const std::array<int32_t, 3>& seeds) {
  const std::array<int32_t, vss::kFingerCount> scores = ReviewScores(op, review);
  vss::FingerFlags available{};
  for (int i = 0; i < vss::kFingerCount; ++i) available[i] = scores[i] != 0 ? 1 : 0;
  const std::pair<int, int> chosen = vss::ChooseVerificationFingers(available, scores);
  for (const int finger : {chosen.first, chosen.second}) {
    if (finger == vss::kNoVerificationFinger) continue;
    const int32_t seed = finger == 0 || finger == 5 ? seeds[2] : finger < 5 ? seeds[0] : seeds[1];
    Scanner().QueueSlap(HandOfFinger(finger, seed, true));
  }
  return chosen;
}

// Leaves only `kept` (finger indices) selected on the selection form, then "Next".
inline void SelectOnly(qvtesting::ScriptedOperator& op, QWidget* form, std::initializer_list<int> kept) {
  auto* selection = dynamic_cast<vss::TfrmSelectFingersToCapture*>(form);
  ASSERT_NE(selection, nullptr);
  for (int finger = 0; finger < vss::kFingerCount; ++finger)
    if (std::find(kept.begin(), kept.end(), finger) == kept.end()) selection->SelectFinger(finger);
  op.Click(form, "btnNextStep");
}

// The caller's slots of one enrolment, of the sizes the integration library gives.
struct EnrolmentSlots : CallerSlots {
  static constexpr std::size_t kFingerSlot = 640'000;
  static constexpr std::size_t kSlapSlot = 3'200'000;
  EnrolmentSlots() : CallerSlots([](int i) { return i < 12 ? kFingerSlot : kSlapSlot; }, vss::kEncodingSize, 77) {}
  int32_t Enrol(int32_t minimumNFIQ) {
    return CallerSlots::Enrol(IdentixEnrollPersonAndGetEnrolledFingerData, minimumNFIQ);
  }
  // Whether the slot holds `bytes` copied bytes (the last of them not all zero) and zeros after.
  static bool Filled(const std::vector<uint8_t>& slot, std::size_t bytes) {
    const auto tail = slot.begin() + static_cast<std::ptrdiff_t>(bytes);
    return std::any_of(tail - 64, tail, [](uint8_t b) { return b != 0; }) &&
           std::all_of(tail, slot.end(), [](uint8_t b) { return b == 0; });
  }
  static bool Empty(const std::vector<uint8_t>& slot) {
    return std::all_of(slot.begin(), slot.end(), [](uint8_t b) { return b == 0; });
  }
  bool AllEmpty() const {
    return std::all_of(images.begin(), images.end(), Empty) && std::all_of(templates.begin(), templates.end(), Empty) &&
           std::all_of(qualities.begin(), qualities.end(), [](int32_t q) { return q == 0; });
  }
};

// The operator of one enrolment: the forms the wizard is to show, in order, each with what the
// operator does on it. A modal form is answered when it is shown; a form that is not modal (the
// capture form) when it is found on screen. The action runs from the event loop after the form
// came, so that a question it opens is answered too.
class WizardOperator {
 public:
  using Action = std::function<void(QWidget*)>;
  explicit WizardOperator(qvtesting::ScriptedOperator& op) : op_(op) {
    poll_.setInterval(20);
    QObject::connect(&poll_, &QTimer::timeout, [this] { PollShown(); });
  }
  ~WizardOperator() { EXPECT_TRUE(steps_.empty()) << "the wizard did not show " << Pending().toStdString(); }

  WizardOperator& Then(const QString& form, Action action, bool modal = true) {
    steps_.push_back({form, std::move(action), modal});
    if (steps_.size() == 1) Arm();
    return *this;
  }
  WizardOperator& Click(const QString& form, const QString& button) {
    return Then(form, [this, button](QWidget* shown) { op_.Click(shown, button); });
  }
  WizardOperator& Ok() { return Click("MessageDlg", "btnOK"); }
  WizardOperator& Answer(bool yes) { return Click("MessageDlg", yes ? "btnYes" : "btnNo"); }
  WizardOperator& AcceptSegmentation() { return Click("frmQCTest", "btnAccept"); }
  WizardOperator& CleanScanner() { return Click("frmCleanScannerSurface", "btnRecapture"); }

  // The texts of the message boxes answered, in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const QString& text : messages_) texts.push_back(text.toStdString());
    return texts;
  }
  qvtesting::ScriptedOperator& op() { return op_; }

 private:
  struct Step {
    QString form;
    Action action;
    bool modal;
  };
  void Arm() {
    if (steps_.empty()) return;
    if (!steps_.front().modal) {
      poll_.start();
      return;
    }
    op_.ExpectModal(steps_.front().form, [this](QWidget* shown) { Came(shown); });
  }
  void PollShown() {
    if (QWidget* shown = op_.FindShownForm(steps_.front().form)) {
      poll_.stop();
      Came(shown);
    }
  }
  void Came(QWidget* shown) {
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (auto* box = qobject_cast<QMessageBox*>(shown)) messages_.append(box->text());
    QTimer::singleShot(0, shown, [this, shown, action = std::move(step.action)] {
      Arm();
      action(shown);
    });
  }
  QString Pending() const {
    QStringList names;
    for (const Step& step : steps_) names.append(step.form);
    return names.join(", ");
  }

  qvtesting::ScriptedOperator& op_;
  std::deque<Step> steps_;
  QStringList messages_;
  QTimer poll_;
};

// A minimum NFIQ that every finger of the simulated scanner meets.
inline constexpr int32_t kLenientNFIQ = 5;

// The bridge with the simulated Identix scanner initialised, and the operator's answers.
class WizardRun : public ::testing::Test {
 protected:
  void SetUp() override {
    vss::TdmIdentix::setSegmentationFolder(std::filesystem::path(VQT_SEGMENT_PATH).parent_path().string());
    devices::TIdentix::setLibraryFolder(std::filesystem::path(TPAPI_PATH).parent_path().string());
    Scanner().Reset();
    Scanner().SetFrameSizes(400, 375, vss::kSlapWidth, vss::kSlapHeight);
    ASSERT_EQ(IdentixCreateInterface(0, 0), 0);
    ASSERT_EQ(IdentixInitializeDevice(40, 900, 40), 0);
    for (QWidget* form : QApplication::topLevelWidgets())
      if (auto* progress = dynamic_cast<vss::TfrmVerificationProgress*>(form))
        progress->setPause([this, progress](int32_t ms) {
          pauses_.push_back(ms);
          progressLines_.push_back(progress->lblAdditionalDetail()->text().toStdString());
        });
  }
  void TearDown() override {
    EXPECT_EQ(IdentixDestroyInterface(), 0);
    EXPECT_TRUE(op_.UnexpectedModals().isEmpty());
  }

  qvtesting::ScriptedOperator op_;
  std::vector<int32_t> pauses_;
  std::vector<std::string> progressLines_;  // the detail line of each pause
};

}  // namespace vss_testing
