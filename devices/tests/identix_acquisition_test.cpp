// TIdentix acquisitions against the stand-in's scanner thread: scripts of statuses to results
// and events, controls from the caller's handlers while the acquisition waits, the quality
// colouring, the live display and the image blocks handed to the caller.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "devices/TImageManipulation.h"
#include "devices/tests/IdentixFixture.h"

namespace devices::identix_tests {
namespace {

constexpr TPSIM_Step Live{TP_STATUS_LIVE_FRAME, 0, 0, TPSIM_FILL_SLAP};
constexpr TPSIM_Step Final{TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP};
constexpr TPSIM_Step Wait{TPSIM_WAIT_CONTROL, 0, 0, TPSIM_FILL_NONE};
constexpr TPSIM_Step Status(int32_t status) { return {status, 0, 0, TPSIM_FILL_NONE}; }
constexpr TPSIM_Step Quality(int32_t grey) { return {TP_STATUS_QUALITY_FRAME, 4, 2, grey}; }

class IdentixAcquisitionTest : public IdentixTest {
 protected:
  void SetUp() override {
    IdentixTest::SetUp();
    MakeReady();
    ASSERT_EQ(identix->SetCaptureSettings(1), 0);
    identix->OnAcquisitionStatus = [this](int32_t status) {
      events.push_back(status);
      if (onStatus) onStatus(status);
    };
  }
  void TearDown() override {
    TImageManipulation::DeleteArray(image);
    IdentixTest::TearDown();
  }

  int Acquire() { return identix->StartAcquisition(1, 4, &image, &width, &height); }

  std::vector<int32_t> events;
  std::function<void(int32_t)> onStatus;
  std::uint8_t* image = nullptr;
  int width = 0;
  int height = 0;
};

TEST_F(IdentixAcquisitionTest, ScriptsEndInTheirCodesAndEvents) {
  struct Case {
    const char* name;
    std::vector<TPSIM_Step> script;  // empty: the library's own sequence
    int result;
    std::vector<int32_t> events;
  };
  const Case cases[] = {
      {"the library's own sequence", {}, kIdentixImageAcquired, {2, 1, 5}},
      {"first live frame only", {Live, Live, Live, Final}, kIdentixImageAcquired, {1, 5}},
      {"quality frames", {Live, Quality(10), Quality(11), Final}, kIdentixImageAcquired, {1, 3, 3, 5}},
      {"passed on", {Status(2), Status(9), Final}, kIdentixImageAcquired, {2, 7, 5}},
      {"rejected", {Live, Status(TP_STATUS_REJECTED)}, kIdentixImageRejected, {1, 6}},
      {"cancelled", {Live, Status(TP_STATUS_CANCELLED)}, kIdentixAcquisitionCancelled, {1, 8}},
      {"aborted", {Live, Status(TP_STATUS_ABORTED)}, kIdentixAcquisitionCancelled, {1, 4}},
      {"failed", {Live, Status(TP_STATUS_FAILED)}, kIdentixAcquisitionFailed, {1, 8}},
      {"final without pixels", {Live, Status(TP_STATUS_FINAL_IMAGE)}, kIdentixAcquisitionFailed, {1, 5}},
      {"unknown statuses", {Status(42), Final}, kIdentixImageAcquired, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    TImageManipulation::DeleteArray(image);
    image = nullptr;
    width = height = 0;
    scanner.Script(c.script);
    EXPECT_EQ(Acquire(), c.result);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(message.text().toStdString(), IdentixCodeText(c.result));
    if (c.result == kIdentixImageAcquired) {
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(width, kFinalWidth);
      EXPECT_EQ(height, kFinalHeight);
    } else {
      EXPECT_EQ(image, nullptr);  // untouched
      EXPECT_EQ(width, 0);
    }
  }
  EXPECT_EQ(scanner.Record().previews, 10);
  EXPECT_EQ(scanner.Record().flags, static_cast<uint32_t>(TP_FLAG_AUTO_CAPTURE));
  EXPECT_EQ(scanner.Record().primaryFingers, 4);
}

TEST_F(IdentixAcquisitionTest, ControlsFromTheCallersHandlersWhileItWaits) {
  struct Case {
    const char* name;
    std::vector<TPSIM_Step> script;
    int32_t trigger;  // the event on which the handler acts
    std::function<int(TIdentix&)> control;
    int sent;
    int result;
  };
  const Case cases[] = {
      {"cancel",
       {Live, Wait, Final},
       1,
       [](TIdentix& t) { return t.CancelAcquisition(); },
       TP_CONTROL_CANCEL,
       kIdentixAcquisitionCancelled},
      {"force",
       {Live, Wait, Final},
       1,
       [](TIdentix& t) { return t.ForceCapture(); },
       TP_CONTROL_FORCE,
       kIdentixImageAcquired},
      {"force a capture early",
       {Live, Live, Live, Wait, Final},
       1,
       [](TIdentix& t) { return t.ForceCapture(); },
       TP_CONTROL_FORCE,
       kIdentixImageAcquired},
      {"accept",
       {Live, Status(9), Wait, Final},
       7,
       [](TIdentix& t) { return t.AcceptImage(); },
       TP_CONTROL_ACCEPT,
       kIdentixImageAcquired},
      {"reject",
       {Live, Status(9), Wait, Final},
       7,
       [](TIdentix& t) { return t.RejectImage(); },
       TP_CONTROL_REJECT,
       kIdentixImageRejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scanner.Script(c.script);
    onStatus = [&](int32_t status) {
      if (status == c.trigger) c.control(*identix);
    };
    EXPECT_EQ(Acquire(), c.result);
    EXPECT_EQ(scanner.Record().lastControl, c.sent);
  }
}

// An acquisition the library does not end is cancelled at the component's bound and ends with the
// time-out code; one whose cancel the library does not hear is given up after a grace.
TEST_F(IdentixAcquisitionTest, AnAcquisitionThatDoesNotEndIsCancelledAtItsBound) {
  constexpr std::int32_t kLimitMs = 60'000;
  platform::ManualDeviceClock clock;
  identix->setClock(clock);
  identix->setAcquisitionWaitLimitMs(kLimitMs);
  for (bool heard : {true, false}) {
    SCOPED_TRACE(heard ? "the cancel heard" : "the cancel not heard");
    scanner.SetEntryResult("TP_CaptureControl", heard ? 0 : TP_TIMEOUT);
    scanner.Script({Live, Wait, Final});
    onStatus = [&](int32_t status) {
      if (status == 1) clock.advanceMs(heard ? kLimitMs : 2 * kLimitMs);
    };
    EXPECT_EQ(Acquire(), -kIdentixDeviceTimeout);  // library codes above 1000 come back negated
    EXPECT_EQ(message.text().toStdString(), IdentixCodeText(kIdentixDeviceTimeout));
    if (heard) {
      EXPECT_EQ(scanner.Record().lastControl, TP_CONTROL_CANCEL);
    }
  }
  // The acquisition given up still waits in the library: a cancel it hears ends it.
  scanner.SetEntryResult("TP_CaptureControl", 0);
  EXPECT_EQ(identix->CancelAcquisition(), 0);
}

TEST_F(IdentixAcquisitionTest, ASecondAcquisitionWhileOneRunsIsRefused) {
  scanner.Script({Live, Wait, Final});
  int second = 0;
  std::uint8_t* otherImage = nullptr;
  onStatus = [&](int32_t status) {
    if (status != 1) return;
    second = identix->StartAcquisition(1, 4, &otherImage, nullptr, nullptr);
    identix->ForceCapture();
  };
  EXPECT_EQ(Acquire(), kIdentixImageAcquired);
  EXPECT_EQ(second, kIdentixAcquisitionRunning);
  EXPECT_EQ(otherImage, nullptr);
  EXPECT_EQ(scanner.Record().previews, 1);
}

TEST_F(IdentixAcquisitionTest, QualityFramesAreColouredOnlyWithRtqa) {
  QLabel live;
  identix->setLiveDisplayImage(&live);
  std::vector<QRgb> shown;
  onStatus = [&](int32_t status) {
    if (status == 3) shown.push_back(live.pixmap().toImage().pixel(0, 0));
  };
  scanner.Script({Status(TP_STATUS_LIVE_FRAME), Quality(37), Quality(38), Final});
  identix->setPerformRTQA(true);
  ASSERT_EQ(Acquire(), kIdentixImageAcquired);
  EXPECT_EQ(shown, (std::vector<QRgb>{qRgb(255, 37, 37), qRgb(38, 38, 38)}));
  EXPECT_EQ(scanner.Record().flags, static_cast<uint32_t>(TP_FLAG_AUTO_CAPTURE | TP_FLAG_RTQA));

  // Without it the quality frames are not drawn: the picture stays empty until the final image.
  shown.clear();
  live.clear();
  identix->setPerformRTQA(false);
  scanner.Script({Quality(37), Final});
  ASSERT_EQ(Acquire(), kIdentixImageAcquired);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(live.pixmap().size(), QSize(kFinalWidth, kFinalHeight));
}

TEST_F(IdentixAcquisitionTest, LiveDisplayShowsFramesAndIsClearedOnRejection) {
  QLabel live;
  identix->setLiveDisplayImage(&live);
  QSize liveSize;
  onStatus = [&](int32_t status) {
    if (status == 1) liveSize = live.pixmap().size();
  };
  scanner.Script({Live, Final});
  ASSERT_EQ(Acquire(), kIdentixImageAcquired);
  EXPECT_EQ(liveSize, QSize(kVideoWidth, kVideoHeight));
  const QImage final = live.pixmap().toImage();
  ASSERT_EQ(final.size(), QSize(kFinalWidth, kFinalHeight));
  EXPECT_EQ(qGray(final.pixel(7, 9)), image[9 * kFinalWidth + 7]);

  scanner.Script({Live, Status(TP_STATUS_REJECTED)});
  EXPECT_EQ(Acquire(), kIdentixImageRejected);
  EXPECT_TRUE(live.pixmap().isNull());
}

TEST_F(IdentixAcquisitionTest, EachImageIsANewBlockAndTheOneHandedInIsReleased) {
  image = TImageManipulation::NewArray(3);  // a block of the caller's, released by the call
  scanner.Script({Final});
  ASSERT_EQ(Acquire(), kIdentixImageAcquired);
  const std::vector<std::uint8_t> first(image, image + kFinalWidth * kFinalHeight);
  scanner.Script({{TP_STATUS_FINAL_IMAGE, 0, 0, 200}});
  ASSERT_EQ(Acquire(), kIdentixImageAcquired);
  EXPECT_EQ(std::vector<std::uint8_t>(image, image + kFinalWidth * kFinalHeight),
            std::vector<std::uint8_t>(kFinalWidth * kFinalHeight, 200));
  EXPECT_NE(first, std::vector<std::uint8_t>(kFinalWidth * kFinalHeight, 200));

  // Another size replaces the kept image.
  identix->setImageResolutionProperty(dpiOneThousand);
  ASSERT_EQ(identix->SetCaptureSettings(1), 0);
  scanner.Script({Final});
  ASSERT_EQ(Acquire(), kIdentixImageAcquired);
  EXPECT_EQ(width, 2 * kFinalWidth);
  EXPECT_EQ(height, 2 * kFinalHeight);

  // The caller may ask for no sizes.
  scanner.Script({Final});
  EXPECT_EQ(identix->StartAcquisition(1, 4, &image, nullptr, nullptr), kIdentixImageAcquired);
}

TEST_F(IdentixAcquisitionTest, PreviewThatDoesNotStartEndsTheCall) {
  scanner.SetEntryResult("TP_StartPreview", TP_WRONG_STATE);
  EXPECT_EQ(Acquire(), -8007);
  scanner.SetEntryResult("TP_StartPreview", 0);
  scanner.SetEntryResult("TP_SetSlapAutoCapPrimaryFngrs", TP_INVALID_PARAMETER);
  EXPECT_EQ(Acquire(), -8006);
  EXPECT_EQ(scanner.Record().previews, 0);
  EXPECT_EQ(identix->StartAcquisition(20, 4, &image, &width, &height), -8006);  // the last type stays in force
  EXPECT_EQ(TIdentix::LibraryCaptureType(), 1);
  scanner.SetEntryResult("TP_SetSlapAutoCapPrimaryFngrs", 0);
  identix->setPerformOperatorReview(true);
  scanner.Script({Status(9), Wait, Final});
  onStatus = [&](int32_t status) {
    if (status == 7) identix->AcceptImage();
  };
  EXPECT_EQ(Acquire(), kIdentixImageAcquired);
  EXPECT_EQ(scanner.Record().flags, static_cast<uint32_t>(TP_FLAG_AUTO_CAPTURE | TP_FLAG_OPERATOR_REVIEW));
}

}  // namespace
}  // namespace devices::identix_tests
