#pragma once
// What the end-to-end wizard tests share: the simulated Identix scanner behind the bridge and the
// operator who answers the wizard's forms (WizardDriving.h), the caller's slots of one enrolment
// as the integration library provides them, and the fixture of a bridge with the scanner
// initialised.
//
// The tests call the bridge's exports in process, so that the verification progress window can
// count its pauses instead of sleeping them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "devices/TIdentix.h"
#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/VandrelSlapScan.h"
#include "enrolment_bridge/frmSelectFingersToCaptureU.h"
#include "enrolment_bridge/frmVerificationProgressU.h"
#include "enrolment_bridge/tests/CallerSlots.h"
#include "enrolment_bridge/tests/WizardDriving.h"
#include "stand_ins/tpapi.h"
#include "testing/RelocatedHost.h"
#include "testing/ScriptedOperator.h"

namespace vss_testing {

// The scores the review form shows (lblQual1 to lblQual10), by finger index.
inline std::array<int32_t, vss::kFingerCount> ReviewScores(qvtesting::ScriptedOperator& op, QWidget* review) {
  std::array<int32_t, vss::kFingerCount> scores{};
  for (int i = 0; i < vss::kFingerCount; ++i) scores[i] = op.Text(review, QString("lblQual%1").arg(i + 1)).toInt();
  return scores;
}

// The two fingers the verification will ask for, from the scores on the review form.
inline std::pair<int, int> VerificationFingers(qvtesting::ScriptedOperator& op, QWidget* review) {
  const std::array<int32_t, vss::kFingerCount> scores = ReviewScores(op, review);
  vss::FingerFlags available{};
  for (int i = 0; i < vss::kFingerCount; ++i) available[i] = scores[i] != 0 ? 1 : 0;
  return vss::ChooseVerificationFingers(available, scores);
}

// Queues, for the two fingers the verification will ask for, their single-finger captures taken
// from the slaps of `seeds` (right four, left four, thumbs) as enrolled. The fingers chosen.
inline std::pair<int, int> QueueVerificationCaptures(qvtesting::ScriptedOperator& op, QWidget* review,
                                                     const std::array<int32_t, 3>& seeds) {
  const std::pair<int, int> chosen = VerificationFingers(op, review);
  for (const int finger : {chosen.first, chosen.second}) {
    if (finger == vss::kNoVerificationFinger) continue;
    const int32_t seed = finger == 0 || finger == 5 ? seeds[2] : finger < 5 ? seeds[0] : seeds[1];
    Scanner().QueueSlap(HandOfFinger(finger, seed, true));
  }
  return chosen;
}

// The review's file of finger number 1..10 beside the program.
inline std::filesystem::path FingerBitmapFile(int number) {
  char name[16];
  std::snprintf(name, sizeof name, "Finger%02d.bmp", number);
  return std::filesystem::path(qvtesting::ProgramFolder()) / name;
}

// While the review is open, the ten fingers lie beside the program, private to the user.
inline void ExpectPrivateFingerBitmaps() {
  for (int number = 1; number <= vss::kFingerCount; ++number) {
    struct stat status {};
    ASSERT_EQ(::stat(FingerBitmapFile(number).c_str(), &status), 0) << number;
    EXPECT_EQ(status.st_mode & 0777, 0600) << number;
  }
}

// Once the review is over, none of them is left.
inline void ExpectNoFingerBitmaps() {
  for (int number = 1; number <= vss::kFingerCount; ++number)
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(FingerBitmapFile(number)))) << number;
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

// The operator of a ten-finger enrolment: every finger selected, the cut of each slap accepted,
// the review looked at (`queueVerification` gets the review form and queues the captures of the
// fingers the verification will ask for, which it returns) and left with "Next", the
// verification notice answered. The fingers verified go to `verified`.
inline void AnswerTenFingerEnrolment(WizardOperator& wizard, std::pair<int, int>& verified,
                                     std::function<std::pair<int, int>(QWidget*)> queueVerification) {
  wizard.Click("TfrmSelectFingersToCapture", "btnNextStep")
      .AcceptSegmentation()
      .AcceptSegmentation()
      .AcceptSegmentation()
      .Then("TfrmDisplayFingers",
            [&wizard, &verified, queueVerification](QWidget* review) {
              ExpectPrivateFingerBitmaps();
              verified = queueVerification(review);
              wizard.op().Click(review, "btnNextStep");
            })
      .Ok();
}

// A whole enrolment in the caller's slots: the ten fingers with their encodings and NFIQ values
// (1 to `minimumNFIQ`), slots 10 and 11 empty, the three slaps whole; every finger and slap
// available by the family's queries.
inline void ExpectWholeEnrolment(const EnrolmentSlots& caller, int32_t minimumNFIQ,
                                 uint8_t (*fingerAvailable)(int32_t, int32_t*),
                                 uint8_t (*slapAvailable)(int32_t, int32_t*)) {
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(EnrolmentSlots::Filled(caller.images[i], vss::kFingerImageSize)) << "finger " << i + 1;
    EXPECT_FALSE(EnrolmentSlots::Empty(caller.templates[i])) << "encoding " << i + 1;
    EXPECT_GE(caller.qualities[i], 1) << i;
    EXPECT_LE(caller.qualities[i], minimumNFIQ) << i;
    EXPECT_TRUE(fingerAvailable(i + 1, nullptr)) << i;
  }
  for (int i : {10, 11}) {
    EXPECT_TRUE(EnrolmentSlots::Empty(caller.images[i]) && EnrolmentSlots::Empty(caller.templates[i])) << i;
    EXPECT_EQ(caller.qualities[i], 0);
  }
  for (int s = 0; s < 3; ++s) {
    EXPECT_TRUE(EnrolmentSlots::Filled(caller.images[12 + s], vss::kSlapImageSize)) << "slap " << s + 1;
    EXPECT_TRUE(slapAvailable(s + 1, nullptr)) << "slap " << s + 1;
  }
}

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
