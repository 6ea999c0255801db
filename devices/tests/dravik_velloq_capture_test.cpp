// TDravikVelloq captures on simulated scanners: a four-finger slap with its segments and outlines
// and a verification slap after it, a single finger forced once it was centred long enough,
// abort, a finger resting on the platen, the keypad keys, the forced-capture timer, the wait's
// own time-out, the device log of a capture, the capture on the current scanner with its segments
// written to files, and the blocking take.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "devices/Bitmap.h"
#include "devices/DravikVelloqProcess.h"
#include "devices/TImageManipulation.h"
#include "devices/tests/VelloqFixture.h"
#include "imaging/Wsq.h"
#include "platform/Folders.h"
#include "testing/DuringCapture.h"

namespace devices::velloqtest {
namespace {

using qvtesting::DuringCapture;
using simulators::PlatenScene;
using simulators::SlapScannerModel;

// Overlays the SDK can still take (of its 16), without keeping any.
int FreeOverlays(std::int32_t handle) {
  auto add = SdkEntry<decltype(&WX_AddOverlayQuadrangle)>("WX_AddOverlayQuadrangle");
  auto remove = SdkEntry<decltype(&WX_RemoveOverlay)>("WX_RemoveOverlay");
  WX_OverlayQuadrangle outline{};
  std::vector<std::int32_t> added;
  for (std::int32_t overlay = 0; add(handle, &outline, &overlay) == 0;) added.push_back(overlay);
  for (std::int32_t overlay : added) remove(overlay);
  return static_cast<int>(added.size());
}

// Captures run entries of their own: each waits on whole frames of the simulated scanners.
using VelloqCaptureTest = VelloqTest;

TEST_F(VelloqCaptureTest, AFourFingerSlapWithItsSegmentsOutlinesAndLog) {
  addScanner(0, 4801);
  connectAll();
  ASSERT_EQ(velloq_.CalibrateDevice(), kVelloqOk);
  const std::int32_t handle = velloq_.GetConnectedDeviceHandle(0);
  velloq_.setSegmentSlapAfterCapture(true);
  prepare(0, PlatenScene::Slap);
  // The hand comes once the capture runs on the empty platen.
  DuringCapture place([&] {
    scene(0, PlatenScene::Slap);
    return true;
  });
  ASSERT_EQ(velloq_.StartCaptureMultiple(handle, ctRightFour), kVelloqOk) << text(messageLabel_);
  EXPECT_EQ(text(acquisitionLabel_), "Place finger");
  EXPECT_EQ(text(messageLabel_), "Success / No Error");
  EXPECT_EQ(velloq_.getRawImageWidth(), 1600u);
  EXPECT_EQ(velloq_.getRawImageHeight(), 1500u);
  EXPECT_EQ(velloq_.getRawImageBufferSize(), 1600 * 1500);

  // Four fingers of the right hand in the table and on disk, outlined on the preview.
  ASSERT_EQ(velloq_.GetNumberOfSegmentsInSlap(), 4);
  for (int i = 0; i < 4; ++i) {
    const SegmentRecord& record = velloq_.SegmentRecords()[static_cast<std::size_t>(i)];
    SCOPED_TRACE(i);
    EXPECT_EQ(record.FingerCode, 2 + i);
    EXPECT_GT(velloq_.GetSegmentWidth(i), 100);
    EXPECT_GT(velloq_.GetSegmentHeight(i), 100);
    EXPECT_EQ(record.Image.size(), static_cast<std::size_t>(record.Width) * record.Height);
    EXPECT_GE(record.QualityClass, 1);
    EXPECT_TRUE(std::filesystem::exists("TempSeg" + std::to_string(record.FingerCode) + ".bmp"));
  }
  EXPECT_TRUE(std::filesystem::exists("SlapImage.bmp"));
  const std::string slapBitmap = platform::ProgramFolder() + "/TempSlap.bmp";
  EXPECT_TRUE(std::filesystem::exists(slapBitmap));
  EXPECT_EQ(FreeOverlays(handle), 16 - 4);

  EXPECT_EQ(qvtesting::ReadText("VelloqDev.log"),
            "2 Assigning internal buffers.\r\n"
            "3 Buffers assigned now converting Raw to bitmap\r\n"
            "4 That's done with 0\r\n"
            "5 Check for slap .....\r\n"
            "5.1 Slap it\r\n"
            "5.2 Slaped it with 0\r\n"
            "6 Freeing image data\r\n");

  // The raw capture goes out whole; a buffer one byte short is refused.
  std::uint8_t* buffer = TImageManipulation::NewArray(4);
  ASSERT_EQ(velloq_.ExportImageBufferToDblPointer(&buffer), kVelloqOk);
  std::uint32_t size = 1600 * 1500 - 1;
  std::vector<std::uint8_t> copy(1600 * 1500);
  EXPECT_EQ(velloq_.ExportEnrolmentImage(0, &size, copy.data()), kVelloqExportBufferTooSmall);
  EXPECT_EQ(size, 1600u * 1500 - 1);
  size = 1600 * 1500;
  ASSERT_EQ(velloq_.ExportEnrolmentImage(1, &size, copy.data()), kVelloqOk);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), buffer));
  TImageManipulation::DeleteArray(buffer);

  // The enrolment bridge's build copies into the caller's buffer and keeps it; one a byte short
  // is left as it was.
  std::vector<std::uint8_t> kept(1600 * 1500, 7);
  std::uint8_t* target = kept.data();
  velloq_.setExportIntoCallerBuffer(kept.size() - 1);
  EXPECT_EQ(velloq_.ExportImageBufferToDblPointer(&target), kVelloqExportBufferTooSmall);
  EXPECT_TRUE(std::all_of(kept.begin(), kept.end(), [](std::uint8_t byte) { return byte == 7; }));
  velloq_.setExportIntoCallerBuffer(kept.size());
  ASSERT_EQ(velloq_.ExportImageBufferToDblPointer(&target), kVelloqOk);
  EXPECT_EQ(target, kept.data());
  EXPECT_EQ(kept, copy);
  velloq_.setExportIntoCallerBuffer(0);

  // The next capture clears the working files and the outlines of this one; an abort leaves the
  // image in place.
  scene(0, PlatenScene::Empty);
  DuringCapture abort([&] { return velloq_.AbortCapture(handle) == kVelloqOk; });
  EXPECT_EQ(velloq_.StartCaptureMultiple(handle, ctRightFour), kVelloqCaptureAborted);
  EXPECT_FALSE(std::filesystem::exists("TempSeg2.bmp"));
  EXPECT_FALSE(std::filesystem::exists(slapBitmap));
  EXPECT_TRUE(std::filesystem::exists("SlapImage.bmp")) << "not a working file";
  EXPECT_EQ(FreeOverlays(handle), 16);
  EXPECT_EQ(velloq_.getRawImageWidth(), 1600u);
  const std::string log = qvtesting::ReadText("VelloqDev.log");
  const std::string aborted = "5.2 Slaped it with 0\r\n6 Freeing image data\r\n1 -203\r\n6 Freeing image data\r\n";
  ASSERT_GE(log.size(), aborted.size());
  EXPECT_EQ(log.substr(log.size() - aborted.size()), aborted) << "appended to the first capture's lines";
}

// The dark pixels of a grey image.
std::ptrdiff_t DarkPixels(const std::uint8_t* pixels, std::size_t count) {
  return std::count_if(pixels, pixels + count, [](std::uint8_t grey) { return grey < 128; });
}

// The capture on the current scanner (the one connected last): the slap is stored and segmented
// as by the capture on a given scanner, and the segments go to files in each of the three forms,
// each holding the segment's image.
TEST_F(VelloqCaptureTest, StartCaptureTakesASlapOnTheCurrentScannerAndItsSegmentsGoToFiles) {
  addScanner(0, 4811);
  connectAll();
  EXPECT_EQ(velloq_.SaveSegmentedImagesToFile(sitRaw, "early"), kVelloqOk) << "no segment yet: nothing written";
  EXPECT_FALSE(std::filesystem::exists("early2.raw"));
  velloq_.setSegmentSlapAfterCapture(true);
  prepare(0, PlatenScene::Slap);
  DuringCapture place([&] {
    scene(0, PlatenScene::Slap);
    return true;
  });
  ASSERT_EQ(velloq_.StartCapture(ctRightFour), kVelloqOk) << text(messageLabel_);
  EXPECT_EQ(text(acquisitionLabel_), "Place finger");
  ASSERT_EQ(velloq_.getRawImageWidth(), 1600u);
  ASSERT_EQ(velloq_.getRawImageHeight(), 1500u);
  ASSERT_EQ(velloq_.GetNumberOfSegmentsInSlap(), 4);
  ASSERT_EQ(velloq_.getNumberOfFingersSegmented(), 4);

  for (enumSegmentedImageType type : {sitRaw, sitBitmap, sitWSQ}) {
    SCOPED_TRACE(testing::Message() << "form " << type);
    const std::string prefix = work_.File("finger_");
    ASSERT_EQ(velloq_.SaveSegmentedImagesToFile(type, prefix), kVelloqOk) << text(messageLabel_);
    for (int i = 0; i < 4; ++i) {
      const SegmentRecord& record = velloq_.SegmentRecords()[static_cast<std::size_t>(i)];
      SCOPED_TRACE(record.FingerCode);
      const std::string name = prefix + std::to_string(record.FingerCode);
      const std::size_t size = static_cast<std::size_t>(record.Width) * static_cast<std::size_t>(record.Height);
      if (type == sitRaw) {
        const std::string raw = qvtesting::ReadText(name + ".raw");
        ASSERT_EQ(raw.size(), size);
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), record.Image.begin(),
                               [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
      } else if (type == sitBitmap) {
        const std::string file = qvtesting::ReadText(name + ".bmp");
        Bitmap bitmap;
        ASSERT_TRUE(bitmap.LoadFromBytes({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}));
        ASSERT_EQ(bitmap.Width(), record.Width);
        ASSERT_EQ(bitmap.Height(), record.Height);
        ASSERT_EQ(bitmap.BitsPerPixel(), 8);
        for (int y = 0; y < record.Height; ++y) {
          ASSERT_TRUE(std::equal(bitmap.ScanLine(y), bitmap.ScanLine(y) + record.Width,
                                 record.Image.begin() + static_cast<std::ptrdiff_t>(y) * record.Width))
              << "row " << y;
        }
      } else {
        const std::string file = qvtesting::ReadText(name + ".wsq");
        imaging::WsqImage decoded;
        ASSERT_EQ(imaging::WsqDecode(reinterpret_cast<const std::uint8_t*>(file.data()), file.size(), 1, decoded),
                  imaging::WsqStatus::Ok);
        EXPECT_EQ(decoded.width, record.Width);
        EXPECT_EQ(decoded.height, record.Height);
        EXPECT_EQ(static_cast<std::int32_t>(file.size()), record.WSQSize);
        // Lossy, but the finger is still there.
        EXPECT_GT(DarkPixels(decoded.pixels.data(), decoded.pixels.size()), static_cast<std::ptrdiff_t>(size / 20));
      }
    }
  }
}

// The blocking take on the current scanner: the slap that lies on the platen when the take runs
// becomes the stored capture.
TEST_F(VelloqCaptureTest, CaptureImageTakesTheSlapWithABlockingTake) {
  addScanner(0, 4812);
  connectAll();
  // The take starts on the slap: the check of the empty sensor before it is off.
  auto automaticCalibration = SdkEntry<decltype(&WX_SetAutomaticCalibrate)>("WX_SetAutomaticCalibrate");
  ASSERT_EQ(automaticCalibration(velloq_.GetConnectedDeviceHandle(0), 0), 0);
  prepare(0, PlatenScene::Slap);
  DuringCapture place([&] {
    scene(0, PlatenScene::Slap);
    return true;
  });
  ASSERT_EQ(velloq_.CaptureImage(0, ctRightFour), kVelloqOk) << text(messageLabel_);
  EXPECT_EQ(text(messageLabel_), "Success / No Error");
  ASSERT_EQ(velloq_.getRawImageWidth(), 1600u);
  ASSERT_EQ(velloq_.getRawImageHeight(), 1500u);
  std::uint8_t* buffer = nullptr;
  ASSERT_EQ(velloq_.ExportImageBufferToDblPointer(&buffer), kVelloqOk);
  EXPECT_GT(DarkPixels(buffer, 1600 * 1500), 1600 * 1500 / 100) << "the slap is in the image";
  TImageManipulation::DeleteArray(buffer);
}

// A two-thumb slap is segmented as the two thumbs, and both are taken.
TEST_F(VelloqCaptureTest, BothThumbsOfAThumbSlapAreTaken) {
  simulators::SlapScannerSimulator& scanner = addScanner(0, 4807);
  connectAll();
  const std::int32_t handle = velloq_.GetConnectedDeviceHandle(0);
  velloq_.setSegmentSlapAfterCapture(true);
  scanner.withModel([](SlapScannerModel& model) { model.setSlapKind(simulators::SlapKind::TwoThumbs); });
  prepare(0, PlatenScene::Slap);
  DuringCapture place([&] {
    scene(0, PlatenScene::Slap);
    return true;
  });
  ASSERT_EQ(velloq_.StartCaptureMultiple(handle, ctTwoThumbs), kVelloqOk) << text(messageLabel_);
  ASSERT_EQ(velloq_.GetNumberOfSegmentsInSlap(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(velloq_.SegmentRecords()[static_cast<std::size_t>(i)].FingerCode, i == 0 ? 6 : 1);
    EXPECT_GT(velloq_.GetSegmentWidth(i), 100);
    EXPECT_GT(velloq_.GetSegmentHeight(i), 100);
  }
}

TEST_F(VelloqCaptureTest, AVerificationSlapFollowsTheEnrolmentSlapIntoItsOwnTable) {
  addScanner(0, 4806);
  connectAll();
  const std::int32_t handle = velloq_.GetConnectedDeviceHandle(0);
  velloq_.setSegmentSlapAfterCapture(true);
  velloq_.setVerifyFingersAfterCapture(true);
  velloq_.setCaptureWaitLimitMs(120'000);  // a hand that never came back fails in time
  prepare(0, PlatenScene::Slap);
  // The hand is placed, lifted once the enrolment slap is kept, and placed again once the
  // verification capture runs.
  const std::atomic<bool>& running = dravik_velloq::Shared().captureRunning;
  enum { kPlace, kLift, kBetween, kPlaceAgain, kDone } phase = kPlace;
  DuringCapture hand([&] {
    if (phase == kPlace && text(acquisitionLabel_) == "Place finger") {
      scene(0, PlatenScene::Slap);
      phase = kLift;
    } else if (phase == kLift && velloq_.getRawImageWidth() != 0) {
      scene(0, PlatenScene::Empty);
      phase = kBetween;
    } else if (phase == kBetween && !running) {
      phase = kPlaceAgain;
    } else if (phase == kPlaceAgain && running) {
      scene(0, PlatenScene::Slap);
      phase = kDone;
    }
    return phase == kDone;
  });
  ASSERT_EQ(velloq_.StartCaptureMultiple(handle, ctRightFour), kVelloqOk) << text(messageLabel_);
  EXPECT_EQ(phase, kDone);
  ASSERT_EQ(velloq_.GetNumberOfSegmentsInSlap(), 4);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(velloq_.VerificationRecords()[i].FingerCode, velloq_.SegmentRecords()[i].FingerCode);
    EXPECT_GT(velloq_.VerificationRecords()[i].Width, 100);
  }
  const std::string log = qvtesting::ReadText("VelloqDev.log");
  EXPECT_EQ(log.find("6 Freeing image data"), log.rfind("6 Freeing image data")) << "the verification logs nothing";
  EXPECT_EQ(FreeOverlays(handle), 16) << "the verification outlines nothing and the enrolment's outlines went";
}

TEST_F(VelloqCaptureTest, ASingleFingerIsForcedAfterTwentyCentredFrames) {
  addScanner(50, 4811);
  connectAll();
  ASSERT_EQ(velloq_.CalibrateDevice(), kVelloqOk);
  ASSERT_EQ(velloq_.GetConnectedProductName(0), "Velloq-T50");
  const std::int32_t handle = velloq_.GetConnectedDeviceHandle(0);
  prepare(0, PlatenScene::Finger);
  prepare(0, PlatenScene::FingerAside);
  dravik_velloq::Process& process = dravik_velloq::Shared();
  // Centred, then off to the side once it began to count, then centred again.
  enum { kPlace, kCentred, kAside, kBack } phase = kPlace;
  int counterAside = -1;
  DuringCapture operatorHand([&] {
    const std::string shown = text(acquisitionLabel_);
    switch (phase) {
      case kPlace:
        scene(0, PlatenScene::Finger);
        phase = kCentred;
        return false;
      case kCentred:
        if (shown != "Acquiring finger.") return false;
        EXPECT_LT(process.guidanceCounter.load(), kVelloqCentredFramesToForce);
        scene(0, PlatenScene::FingerAside);
        phase = kAside;
        return false;
      case kAside:
        if (shown.rfind("Move ", 0) != 0) return false;
        counterAside = process.guidanceCounter;
        scene(0, PlatenScene::Finger);
        phase = kBack;
        return true;
      default:
        return true;
    }
  });
  ASSERT_EQ(velloq_.StartCaptureMultiple(handle, ctFlatFinger), kVelloqOk) << text(messageLabel_);
  EXPECT_EQ(phase, kBack);
  EXPECT_EQ(counterAside, 0) << "an off-centre frame starts the count again";
  EXPECT_GE(process.guidanceCounter.load(), kVelloqCentredFramesToForce);
  EXPECT_EQ(text(acquisitionLabel_), "Acquiring finger.");
  EXPECT_EQ(velloq_.getRawImageWidth(), 500u);
  EXPECT_EQ(velloq_.getRawImageHeight(), 500u);
  ASSERT_NE(velloq_.CaptureBitmap(), nullptr);
  EXPECT_EQ(velloq_.CaptureBitmap()->Width(), 500);
}

TEST_F(VelloqCaptureTest, AbortEndsTheWaitAndAnIdleAbortIsRefused) {
  addScanner(0, 4821);
  connectAll();
  const std::int32_t handle = velloq_.GetConnectedDeviceHandle(0);
  EXPECT_EQ(velloq_.AbortCapture(handle), kVelloqNoCaptureRunning);
  EXPECT_EQ(text(messageLabel_), "Return code not defined");
  DuringCapture abort([&] { return velloq_.AbortCapture(handle) == kVelloqOk; });
  EXPECT_EQ(velloq_.StartCaptureMultiple(handle, ctRightFour), kVelloqCaptureAborted);
  EXPECT_EQ(text(codeLabel_), "-1114");
  EXPECT_EQ(text(messageLabel_), "Capture aborted");
  EXPECT_EQ(velloq_.getRawImageWidth(), 0u) << "no image came";
}

TEST_F(VelloqCaptureTest, AFingerRestingOnThePlatenIsToldToLeave) {
  addScanner(0, 4831);
  connectAll();
  prepare(0, PlatenScene::Slap);
  scene(0, PlatenScene::Slap);
  EXPECT_EQ(velloq_.StartCaptureMultiple(velloq_.GetConnectedDeviceHandle(0), ctLeftFour), kVelloqStartCaptureFailed);
  EXPECT_EQ(text(acquisitionLabel_), "Remove finger");
  EXPECT_EQ(text(messageLabel_), "Failed to start capture: The finger already exisits.[-116]");
}

TEST_F(VelloqCaptureTest, TheKeysForceAndAbortTheCaptureOfTheirScanner) {
  addScanner(0, 4841);
  addScanner(0, 4842);
  connectAll();
  // The first scanner captures while the second is the current one: its keys still count.
  const std::int32_t handle = velloq_.GetConnectedDeviceHandle(0);
  ASSERT_NE(handle, TDravikVelloq::CurrentDeviceHandle());
  velloq_.setForceCaptureTakeMs(60'000);  // a full frame takes its time under the sanitizers
  auto activeKeys = SdkEntry<decltype(&WX_SetActiveKey)>("WX_SetActiveKey");
  ASSERT_EQ(activeKeys(handle, ksAllKeys), 0);
  prepare(0, PlatenScene::Slap);
  // The platen stays empty for the automatic capture; once the capture runs, only the frames read
  // through the capture window (the one a capture-now reads) show the hand. The key is tapped, so
  // that the keypad reports it once and not again into the next capture.
  struct Case {
    std::uint32_t raw;  // the scanner's bit of the key
    int result;
  };
  for (const Case& c : {Case{1, kVelloqOk}, Case{2, kVelloqCaptureAborted}}) {
    SCOPED_TRACE(c.raw);
    DuringCapture key([&] {
      captureScene(0, PlatenScene::Slap);
      scanners_[0]->withModel([&](SlapScannerModel& model) { model.tapKeys(c.raw); });
      return true;
    });
    EXPECT_EQ(velloq_.StartCaptureMultiple(handle, ctRightFour), c.result) << text(messageLabel_);
    captureScene(0, std::nullopt);
  }
  EXPECT_EQ(velloq_.getRawImageWidth(), 1600u) << "the forced frame";
}

TEST_F(VelloqCaptureTest, TheForcedCaptureTimerForcesTheCaptureItWasStartedFor) {
  addScanner(0, 4861);
  connectAll();
  const std::int32_t handle = velloq_.GetConnectedDeviceHandle(0);
  velloq_.setForceCaptureTakeMs(60'000);
  velloq_.SetCaptureAfter(1);
  velloq_.SetForcedCapture(true);
  prepare(0, PlatenScene::Slap);
  {
    DuringCapture hand([&] {
      captureScene(0, PlatenScene::Slap);
      return true;
    });
    EXPECT_EQ(velloq_.StartCaptureMultiple(handle, ctRightFour), kVelloqOk) << text(messageLabel_);
    EXPECT_EQ(velloq_.getRawImageWidth(), 1600u);
    captureScene(0, std::nullopt);
  }
  // A timer of a capture that ended early does not force the next one (which it could: the hand
  // is there for a capture-now).
  {
    DuringCapture abort([&] { return velloq_.AbortCapture(handle) == kVelloqOk; });
    EXPECT_EQ(velloq_.StartCaptureMultiple(handle, ctRightFour), kVelloqCaptureAborted);
  }
  velloq_.SetForcedCapture(false);
  const auto started = std::chrono::steady_clock::now();
  DuringCapture abortLater([&] {
    captureScene(0, PlatenScene::Slap);
    if (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(1500)) return false;
    return velloq_.AbortCapture(handle) == kVelloqOk;
  });
  EXPECT_EQ(velloq_.StartCaptureMultiple(handle, ctRightFour), kVelloqCaptureAborted) << text(messageLabel_);
  captureScene(0, std::nullopt);
}

// The wait's bound runs on the component's clock: once it has passed, the capture is aborted and
// reported as timed out.
TEST_F(VelloqCaptureTest, TheWaitEndsOnItsOwnTimeOut) {
  addScanner(0, 4851);
  connectAll();
  platform::ManualDeviceClock clock;
  velloq_.setClock(clock);
  DuringCapture late([&] {
    if (!dravik_velloq::Shared().captureRunning) return false;
    clock.advanceMs(kVelloqDefaultCaptureWaitMs);
    return true;
  });
  EXPECT_EQ(velloq_.StartCaptureMultiple(velloq_.GetConnectedDeviceHandle(0), ctLeftFour), kVelloqCaptureFailed);
  EXPECT_EQ(text(messageLabel_),
            "Failed to capture slap: The capture process is not finished within the specified timeout period[-202]");
  EXPECT_FALSE(dravik_velloq::Shared().captureRunning);
}

// A scanner unplugged during a capture ends it at once with the SDK's device-lost code; the wait's
// own bound, on a clock that stands still here, never comes into it.
TEST_F(VelloqCaptureTest, AScannerUnpluggedDuringACaptureEndsIt) {
  simulators::SlapScannerSimulator& scanner = addScanner(0, 4852);
  connectAll();
  platform::ManualDeviceClock still;
  velloq_.setClock(still);
  scene(0, PlatenScene::Empty);
  DuringCapture unplug([&] {
    std::size_t frames = 0;
    scanner.withModel([&](SlapScannerModel& model) { frames = model.framesSinceScene(); });
    if (frames == 0) return false;
    scanner.stop();
    return true;
  });
  EXPECT_EQ(velloq_.StartCaptureMultiple(velloq_.GetConnectedDeviceHandle(0), ctLeftFour), kVelloqCaptureFailed);
  EXPECT_EQ(text(messageLabel_).rfind("Failed to capture slap: "), 0u) << text(messageLabel_);
  EXPECT_TRUE(text(messageLabel_).ends_with("[-100]")) << text(messageLabel_);
}

}  // namespace
}  // namespace devices::velloqtest
