// TDravikVelloq with a live panel on an X server: the SDK's preview runs inside the panel, and the
// fingers of a segmented slap are outlined on it at the panel's scale.

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "devices/tests/VelloqFixture.h"

namespace devices::velloqtest {
namespace {

using simulators::PlatenScene;

// Pixels of the outline colour (pure green) in the picture.
int GreenPixels(const QImage& picture) {
  int found = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QRgb pixel = picture.pixel(x, y);
      if (qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60) ++found;
    }
  }
  return found;
}

TEST_F(VelloqTest, TheFingersOfASlapAreOutlinedOnThePreviewInThePanel) {
  addScanner(0, 4901);
  connectAll();
  const std::int32_t handle = velloq_.GetConnectedDeviceHandle(0);
  QWidget panel;
  panel.setObjectName("pnlLiveDisplay");
  panel.resize(400, 375);  // a quarter of the four-finger frame
  panel.show();
  platform::ProcessMessages();
  velloq_.setLiveDisplayPanel(&panel);
  velloq_.setSegmentSlapAfterCapture(true);
  prepare(0, PlatenScene::Slap);
  // The hand comes once the capture runs: the operator's text is shown as it starts.
  QTimer hand;
  QObject::connect(&hand, &QTimer::timeout, [&] {
    if (text(acquisitionLabel_) != "Place finger") return;
    scene(0, PlatenScene::Slap);
    hand.stop();
  });
  hand.start(0);
  ASSERT_EQ(velloq_.StartCaptureMultiple(handle, ctRightFour), kVelloqOk) << text(messageLabel_);
  ASSERT_EQ(velloq_.GetNumberOfSegmentsInSlap(), 4);

  // The outlines are drawn once all four are on the preview; the X server shows them a little
  // later.
  QImage picture;
  for (int round = 0; round < 100; ++round) {
    platform::WaitAndProcessMessages(std::chrono::milliseconds(50));
    picture = QGuiApplication::primaryScreen()->grabWindow(panel.winId()).toImage();
    if (GreenPixels(picture) > 400) break;
  }
  ASSERT_EQ(picture.size(), QSize(400, 375));
  // Four outlines three pixels wide, inside the panel: the corners were brought to its scale.
  EXPECT_GT(GreenPixels(picture), 400);
  EXPECT_EQ(GreenPixels(picture.copy(0, 0, 4, picture.height())), 0);
  EXPECT_EQ(GreenPixels(picture.copy(0, picture.height() - 4, picture.width(), 4)), 0);
  const char* folder = std::getenv("QV_SCREENSHOT_DIR");
  if (folder != nullptr) picture.save(QString::fromLocal8Bit(folder) + "/velloq-slap-outlines.png", "PNG");
}

}  // namespace
}  // namespace devices::velloqtest
