// The operator sign-on against the test AFIS host program on the simulated sensor: the
// operator's finger at the host and then from the list of signed-on operators, the typed
// identifier, refused sign-ons, cancel and close, the sign-off, and the sensor's wait for a finger
// that never comes.

#include <QTest>
#include <atomic>
#include <chrono>

#include "integration/Dmu.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/tests/SignOnFixture.h"
#include "testing/HandMovedClock.h"
#include "testing/HangGuard.h"
#include "testing/RelayPeer.h"

namespace qvi_test {
namespace {

TEST_F(SignOn, TheOperatorsFingerSignsOnAtTheHostAndThenLocally) {
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 7)});
  screenshot_ = "integration-sign-on.png";
  screenshotAt_ = "Please remove finger";
  EXPECT_EQ(SignOnAs("operator01",
                     [this](QWidget* form) {
                       // The identifier is locked: the form never asks for one to be typed.
                       EXPECT_FALSE(op_.Control(form, "txtIDNumber")->isEnabled());
                       EXPECT_NE(op_.Text(form, "lblInstruction"), "Enter user ID");
                     }),
            0);
  EXPECT_EQ(Last(), std::make_pair(0, std::string("Success / No Error")));
  ASSERT_TRUE(qvi::SignedOnSlot("OPERATOR01").has_value());
  EXPECT_EQ(Slot().UserIdentifier, "OPERATOR01");
  EXPECT_EQ(Slot().UserReference, kOperator01);
  EXPECT_EQ(Slot().FingersDownloaded, 4);
  EXPECT_EQ(Slot().VerifiedFinger, 7) << "the finger's number, not its place in the list";
  EXPECT_EQ(qvi::DM->SignedOnUserReference, static_cast<int32_t>(kOperator01));
  EXPECT_EQ(qvi::DM->DeviceSerial, 1234u) << "the digits behind the sensor name's last dash";
  EXPECT_EQ(qvi::DM->DeviceSerialText, "12A34");
  EXPECT_TRUE(screenshot_.isEmpty()) << "the form said the finger matched";

  // Found in the list, the operator is verified again without the host: a host that is gone
  // changes nothing.
  ASSERT_EQ(QVSetConnectionDetails("127.0.0.1", std::to_string(qvtesting::UnusedLoopbackPort()).c_str()), 0);
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  EXPECT_EQ(SignOnAs("OPERATOR01"), 0);
  EXPECT_EQ(Slot().VerifiedFinger, 1);

  EXPECT_EQ(QVSignOffCurrentUser(), 0);
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());
  EXPECT_TRUE(Slot().UserIdentifier.empty());
  EXPECT_EQ(Slot().TemplateSize[0], 1200) << "the finger data stays after a sign-off";
}

TEST_F(SignOn, TheTypedIdentifierIsUpperCasedAndNeedsFiveCharacters) {
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  EXPECT_EQ(SignOnAs(nullptr,
                     [this](QWidget* form) {
                       op_.Type(form, "txtIDNumber", "op\"e'r");
                       EXPECT_EQ(op_.Text(form, "txtIDNumber"), "OPER");
                       op_.Click(form, "cmdSignOn");
                       EXPECT_EQ(op_.Text(form, "lblInstruction"), "ID to short - Enter user ID");
                       EXPECT_TRUE(form->isVisible());
                       op_.Type(form, "txtIDNumber", "operator01");
                       ClickLater(form, "cmdSignOn");
                     }),
            0);
  EXPECT_TRUE(qvi::SignedOnSlot("operator01").has_value());
}

TEST_F(SignOn, RefusedSignOnsLeaveNobodySignedOn) {
  // Another operator's finger: the host knows the operator, the finger does not match.
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 2)});
  EXPECT_EQ(SignOnAs("OPERATOR02"), -60398);
  EXPECT_EQ(Last().second, "User authentication failed");
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR02").has_value());
  EXPECT_EQ(Slot().UserIdentifier, "OPERATOR02") << "the download stays in its slot until the next attempt";
  EXPECT_EQ(Slot().Verified, 0);

  // A stranger's whorl against an operator whose fingers 1 and 6 are whorls too: chance
  // alignments of the same ridge flow are no match.
  simulators::FingerSpec stranger = afis_host::MasterFinger(154);
  stranger.impression = kLiveImpression;
  ASSERT_EQ(stranger.pattern, simulators::FingerPattern::Whorl);
  sensor_.PlaceFingers({stranger});
  EXPECT_EQ(SignOnAs("OPERATOR01"), -60398);
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());

  // An operator the host does not know: its reply code, offset, with its text.
  ExpectMessage();
  EXPECT_EQ(SignOnAs("NOBODY77"), -(10000 + relay::RD_USER_NOT_ENROLLED));
  EXPECT_EQ(Last().second, relay::GetReplyCodeMessage(relay::RD_USER_NOT_ENROLLED));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            "The server returned an error during upload!  [" + std::to_string(relay::RD_USER_NOT_ENROLLED) + "][" +
                relay::GetReplyCodeMessage(relay::RD_USER_NOT_ENROLLED) + "] Please report this to the helpdesk!");

  // A locked identifier of four characters never reaches the form.
  EXPECT_EQ(QVUserSignOn("OPER", 0, 0), -60303);
  EXPECT_EQ(Last().second, "User identifier should be at least 5 characters");
}

TEST_F(SignOn, CloseOrCancelOnTheFormCancelsTheSignOn) {
  EXPECT_EQ(SignOnAs("", [this](QWidget* form) { op_.Click(form, "cmdClose"); }), -60399);
  EXPECT_EQ(Last().second, "User sign-on canceled");

  // Cancel while the host is asked: the sign-on ends before the finger is asked for (the
  // finger lies there all the same).
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  cancelWhen_ = [] { return true; };
  EXPECT_EQ(SignOnAs("OPERATOR01"), -60399);
  EXPECT_EQ(Last().second, "User sign-on canceled");
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());
}

// A host that echoes the request and never replies holds the request for the result time-out
// (five minutes); the operator's Cancel ends that wait at once, with the cancel's code and no
// message about the host, and the connection is closed.
TEST_F(SignOn, CancelEndsTheWaitForAHostThatNeverReplies) {
  std::atomic<bool> echoed{false};
  std::atomic<bool> closed{false};
  {
    qvtesting::ScriptedHost quiet([&](qvtesting::RawPeer& peer) {
      const qvtesting::ReadPacket request = qvtesting::ReadOnePacket(peer);
      if (!request.ok) return;
      peer.Write(request.headers);
      echoed = true;
      closed = peer.SeesClose(static_cast<int>(std::chrono::milliseconds(qvtesting::kHangBound).count()));
    });
    ASSERT_EQ(QVSetConnectionDetails("127.0.0.1", std::to_string(quiet.port()).c_str()), 0);
    ASSERT_EQ(qvi::DM->RelayComm.vTimeoutResultRetrieval(), 300000);
    cancelWhen_ = [&] { return echoed.load(); };
    EXPECT_EQ(SignOnAs("OPERATOR01"), -60399);
    EXPECT_EQ(Last().second, "User sign-on canceled");
    EXPECT_FALSE(cancelWhen_) << "Cancel was pressed while the host held the request";
  }
  EXPECT_TRUE(closed) << "the connection was closed when the wait ended";
  EXPECT_TRUE(messages_.empty());
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());
}

// A refused operator never takes over the sign-on of the operator whose slot it gets: neither
// after the list was cleared nor when it is loaded from a profile package.
TEST_F(SignOn, ARefusedOperatorNeverCountsAsSignedOn) {
  qvi::DM->CaptureTimeout = 2;
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  ASSERT_EQ(SignOnAs("OPERATOR01"), 0);
  ASSERT_TRUE(qvi::SignedOnSlot("OPERATOR01").has_value());
  EXPECT_EQ(QVClearSignedOnUserList(), 0);
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());

  // Another operator's finger: OPERATOR02 takes the freed slot 0 and is refused.
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 2)});
  EXPECT_EQ(SignOnAs("OPERATOR02"), -60398);
  EXPECT_EQ(qvi::frmSignon->CurrentSlot, 0);
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR02").has_value());
  uint8_t* package = nullptr;
  EXPECT_EQ(QVOfflineCapturePS("OPERATOR02", 77, 0, 1, 1, 130, nullptr, &package, 0, 0), -60596);
  EXPECT_EQ(Last().second, "This user has not been signed on");
  EXPECT_EQ(package, nullptr);

  // A signed-on operator who fails to sign on again is signed off.
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  ASSERT_EQ(SignOnAs("OPERATOR01"), 0);
  sensor_.PlaceFingers({OperatorFinger(kOperator01, 3)});
  EXPECT_EQ(SignOnAs("OPERATOR01"), -60398);
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());
}

// No finger comes: the verification's wait ends at the capture time-out, or as soon as the
// operator cancels on the form (its button or Escape), and the interface stays usable. Without a
// bound the sensor would hold the sign-on for ever.
TEST_F(SignOn, WithNoFingerTheWaitEndsAtTheTimeOutOrTheOperatorsCancel) {
  sensor_.PlaceFingers({});
  qvi::DM->CaptureTimeout = 2;
  constexpr uint16_t kCapture = 0x21;  // each a wait for a finger of one second
  const size_t capturesBefore = sensor_.CountRequests(kCapture);
  {
    // The sensor's waits for a finger run out on the clock the test moves.
    const qvtesting::HandMovedClock::Moving moving(20);
    EXPECT_EQ(SignOnAs("OPERATOR01"), -60398);
  }
  // Two waits of a second each: the time-out's two seconds of device time, not more.
  EXPECT_EQ(sensor_.CountRequests(kCapture) - capturesBefore, 2u);
  EXPECT_EQ(Last().second, "User authentication failed");
  EXPECT_FALSE(qvi::SignedOnSlot("OPERATOR01").has_value());

  // Only the operator's cancel can end these waits.
  qvi::DM->CaptureTimeout = 600;
  const struct {
    const char* name;
    std::function<void(QWidget*)> cancel;
  } cancels[] = {
      {"Cancel", [this](QWidget* form) { ClickLater(form, "cmdCancel"); }},
      {"Escape", [](QWidget* form) { QTimer::singleShot(0, form, [form] { QTest::keyClick(form, Qt::Key_Escape); }); }},
  };
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.name);
    whenFingerAsked_ = c.cancel;
    EXPECT_EQ(SignOnAs("OPERATOR01"), -60399);
    EXPECT_EQ(Last().second, "User sign-on canceled");
    EXPECT_FALSE(whenFingerAsked_) << "the form asked for the finger";
  }

  // The same wait serves the capture form's verification of a finger.
  qvi::DM->CaptureTimeout = 2;
  uint8_t abort = 0;
  std::string message;
  const std::vector<uint8_t> reference(qvi::kFingerDataSize, 1);
  {
    const qvtesting::HandMovedClock::Moving moving(20);
    EXPECT_EQ(qvi::DM->VerifyFinger(true, false, 2, &abort, nullptr, 1, &message, reference.data()),
              qvi::kVerifyDeviceFailed);
  }
  EXPECT_EQ(message.rfind("An error occured during image capture:  ", 0), 0u) << message;

  sensor_.PlaceFingers({OperatorFinger(kOperator01, 1)});
  EXPECT_EQ(SignOnAs("OPERATOR01"), 0) << "the interface is still usable";
  EXPECT_TRUE(op_.UnexpectedModals().isEmpty());
}

}  // namespace
}  // namespace qvi_test
