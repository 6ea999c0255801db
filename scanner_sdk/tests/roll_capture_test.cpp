// Rolled captures end to end on a simulated scanner: scripted rolls of a synthetic finger across
// the roll window, through the exports, with the codes they end in, and a whole roll whose image
// shows the finger as it lies flat.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "scanner_sdk/FrameFilters.h"
#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/tests/SdkFixture.h"

namespace wx_sdk::sdktest {
namespace {

using simulators::SlapScannerModel;

constexpr uint32_t kSerial = 7101;
constexpr int32_t kRollMode = 1;
constexpr int32_t kTimeoutMs = 60'000;
constexpr int32_t kLifted = SlapScannerModel::kRollLifted;
// The roll window of the simulated type-0 scanner, and the rolled image made of it.
constexpr int32_t kFrameWidth = 1248, kFrameHeight = 750, kImageWidth = 800, kImageHeight = 750;

std::vector<int32_t> Steps(int32_t from, int32_t to, int32_t step) {
  std::vector<int32_t> centres;
  for (int32_t c = from; step > 0 ? c <= to : c >= to; c += step) centres.push_back(c);
  return centres;
}

std::vector<int32_t> Join(std::vector<int32_t> a, const std::vector<int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The one result of an asynchronous capture.
struct Result {
  std::mutex mutex;
  std::condition_variable arrived;
  bool done = false;
  int32_t code = 0;
  imaging::GreyImage image;
};

Result& result() {
  static Result* made = new Result;
  return *made;
}

// Waits for the result of the capture started last; false when none came.
bool awaitResult() {
  Result& r = result();
  std::unique_lock<std::mutex> hold(r.mutex);
  const bool arrived = r.arrived.wait_for(hold, std::chrono::seconds(120), [&] { return r.done; });
  r.done = false;
  return arrived;
}

void onData(int32_t, int32_t code, uint8_t* image, int32_t width, int32_t height) {
  Result& r = result();
  std::lock_guard<std::mutex> hold(r.mutex);
  r.code = code;
  r.image = imaging::GreyImage(width, height);
  if (image != nullptr) std::copy_n(image, r.image.pixels.size(), r.image.pixels.begin());
  WX_FreeImageData(image);
  r.done = true;
  r.arrived.notify_all();
}

// Pearson correlation of two equal-sized images over a rectangle.
double Correlation(const imaging::GreyImage& a, const imaging::GreyImage& b, int x0, int y0, int x1, int y1) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) {
      const double p = a.At(x, y), q = b.At(x, y);
      sa += p, sb += q, saa += p * p, sbb += q * q, sab += p * q;
    }
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va > 0 && vb > 0 ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0;
}

class RollCaptureTest : public SdkTest {
 protected:
  int32_t openRoller(int32_t direction, int32_t profile = 1) {
    {
      std::lock_guard<std::mutex> hold(result().mutex);
      result().done = false;
    }
    addScanner(0, kSerial);
    const int32_t handle = openScanner(0);
    EXPECT_EQ(WX_SetAutomaticCalibrate(handle, 0), WX_OK);
    EXPECT_EQ(WX_SetCaptureMode(handle, kRollMode, 3, 0), WX_OK);
    EXPECT_EQ(WX_SetRollFingerOption(handle, direction, 0, profile), WX_OK);
    return handle;
  }
  void script(std::vector<int32_t> centres) {
    scanners_[0]->withModel([&](SlapScannerModel& model) { model.setRollScript(centres); });
  }
};

TEST_F(RollCaptureTest, ScriptedRollsEndInTheirCodes) {
  struct Case {
    const char* what;
    int32_t direction;
    std::vector<int32_t> centres;  // the finger stays on the last
    int32_t code;
    bool image = true;  // the image rolled so far comes with the code
  };
  const Case cases[] = {
      {"lifted after 60 pixels", 0, Join(Steps(520, 580, 20), {kLifted}), WX_ERR_ROLL_TOO_SHORT},
      {"back 24 after sweeping 380", 0, Join(Steps(500, 760, 20), {736}), WX_OK},
      {"back 24 after 120", 0, Join(Steps(520, 640, 20), {616}), WX_ERR_ROLL_DIRECTION},
      {"put down again near the start", 0, Join({520, 544, 520}, Join(Steps(540, 760, 20), {kLifted})), WX_OK},
      {"rolled towards smaller x", 1, Join({780, 760, 740, 720, 700, 680, 660, 640, 620, 600, 580}, {kLifted}), WX_OK},
      // Rolls that end with the finger lying still: it never rolled (no roll started, no image),
      // rolled too little, or rolled slowly the other way than the one its place chose.
      {"lying still", 0, {520}, WX_ERR_CAPTURE_TIMEOUT, false},
      {"rolled 30 pixels", 1, Steps(780, 750, -10), WX_ERR_ROLL_TOO_SHORT},
      {"slowly the wrong way", 2, Steps(700, 820, 2), WX_ERR_ROLL_DIRECTION},
  };
  const int32_t handle = openRoller(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(WX_SetRollFingerOption(handle, c.direction, 0, 1), WX_OK);
    script(c.centres);
    uint8_t* image = nullptr;
    int32_t width = 0, height = 0;
    EXPECT_EQ(WX_TakeImageData(handle, kTimeoutMs, &image, &width, &height), c.code);
    EXPECT_EQ(image != nullptr, c.image);
    if (image != nullptr) {
      EXPECT_EQ(width, kImageWidth);
      EXPECT_EQ(height, kImageHeight);
    }
    WX_FreeImageData(image);
  }

  // The finger lies still where its motion was to choose the direction: no roll starts, and the
  // capture, which has no time-out, ends after 60 still frames.
  ASSERT_EQ(WX_RegisterCaptureDataCallback(handle, onData), WX_OK);
  ASSERT_EQ(WX_SetRollFingerOption(handle, 3, 0, 1), WX_OK);
  script({520});
  ASSERT_EQ(WX_StartCapture(handle, 1, 0), WX_OK);
  ASSERT_TRUE(awaitResult());
  EXPECT_EQ(result().code, WX_ERR_CAPTURE_TIMEOUT);
  EXPECT_EQ(result().image.width, 0);

  // A roll started by hand with no finger on the platen.
  script({});
  ASSERT_EQ(WX_StartCapture(handle, 0, 0), WX_OK);
  uint8_t* image = nullptr;
  int32_t width = 0, height = 0;
  EXPECT_EQ(WX_TakeCurrentImageData(handle, kTimeoutMs, &image, &width, &height), WX_ERR_NO_FINGER);
  EXPECT_EQ(image, nullptr);
}

TEST_F(RollCaptureTest, RolledFingerShowsItsFlatImpression) {
  const int32_t handle = openRoller(0);
  ASSERT_EQ(WX_RegisterCaptureDataCallback(handle, onData), WX_OK);
  script(Join(Steps(420, 820, 20), {kLifted}));
  ASSERT_EQ(WX_StartCapture(handle, 1, kTimeoutMs), WX_OK);
  ASSERT_TRUE(awaitResult());
  const Result& r = result();
  ASSERT_EQ(r.code, WX_OK);
  ASSERT_EQ(r.image.width, kImageWidth);
  ASSERT_EQ(r.image.height, kImageHeight);

  // The flat finger brought to the rolled image's size as the scanner brings its frames.
  auto flat = [](uint32_t serial) {
    imaging::GreyImage sized(kImageWidth, kImageHeight);
    EXPECT_TRUE(scaleImage(SlapScannerModel(0, serial).rollMaster(kFrameWidth, kFrameHeight), sized,
                           ScaleInterpolation::linear));
    return sized;
  };
  // The skin that touched the platen from the first strip to the last, in rolled-image columns.
  const int x0 = (420 + 40) * kImageWidth / kFrameWidth, x1 = (820 - 40) * kImageWidth / kFrameWidth;
  EXPECT_GT(Correlation(r.image, flat(kSerial), x0, 200, x1, 550), 0.8);
  EXPECT_LT(Correlation(r.image, flat(kSerial + 1), x0, 200, x1, 550), 0.3);
}

}  // namespace
}  // namespace wx_sdk::sdktest
