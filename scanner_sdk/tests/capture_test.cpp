// Captures end to end on simulated scanners: the capture modes, automatic and manual captures
// through the callbacks, abort, the blocking and current-frame takes, the sensor check before a
// capture, a finger lifted from the capture frame, fake-finger detection, the acquisition
// thread's priority and the settings.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "scanner_sdk/SdkCodes.h"
#include "scanner_sdk/SdkManager.h"
#include "scanner_sdk/tests/SdkFixture.h"
#include "simulators/SyntheticFingerprint.h"

namespace wx_sdk::sdktest {
namespace {

using simulators::PlatenScene;
using simulators::SlapScannerModel;

// The longest a capture of these tests may take before the test gives up on it (a failure, not a
// measure of speed).
constexpr auto kGiveUp = std::chrono::seconds(120);
constexpr int32_t kCaptureTimeoutMs = 60'000;

struct Delivered {
  int32_t code = 0;
  std::vector<uint8_t> image{};
  int32_t width = 0, height = 0;
  bool object = false;  // through the image-object callback
};

// What the callbacks of the SDK delivered, per handle; the callbacks free what they receive.
class Deliveries {
 public:
  static Deliveries& instance() {
    static Deliveries* made = new Deliveries;
    return *made;
  }

  static void data(int32_t handle, int32_t code, uint8_t* image, int32_t width, int32_t height) {
    Delivered got{code, {}, width, height, false};
    if (image != nullptr) got.image.assign(image, image + static_cast<std::size_t>(width) * height);
    WX_FreeImageData(image);
    instance().add(handle, std::move(got));
  }
  static void object(int32_t handle, int32_t code, WX_Image* image) {
    Delivered got{code, {}, 0, 0, true};
    if (image != nullptr) {
      got.width = image->width;
      got.height = image->height;
      got.image.assign(image->pixels, image->pixels + static_cast<std::size_t>(image->width) * image->height);
      EXPECT_EQ(image->bitsPerPixel, 8);
      EXPECT_EQ(image->palette[4 * 200], 200);
    }
    WX_FreeImageData(image);
    instance().add(handle, std::move(got));
  }
  static void preview(int32_t handle, int32_t code, uint8_t* frame, int32_t width, int32_t height) {
    EXPECT_EQ(code, 0);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    WX_FreeImageData(frame);
    std::function<void(int)> hook;
    int count = 0;
    {
      std::lock_guard<std::mutex> hold(instance().mutex_);
      count = ++instance().previews_[handle];
      hook = instance().previewHook_;
      instance().changed_.notify_all();
    }
    if (hook) hook(count);
  }

  // Runs on the processing thread with each preview frame's count (from 1).
  void onPreview(std::function<void(int)> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    previewHook_ = std::move(hook);
  }
  void clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    results_.clear();
    previews_.clear();
    previewHook_ = nullptr;
  }
  // The next result of `handle`; a failure when none comes.
  Delivered next(int32_t handle) {
    std::unique_lock<std::mutex> hold(mutex_);
    bool arrived = changed_.wait_for(hold, kGiveUp, [&] { return !results_[handle].empty(); });
    EXPECT_TRUE(arrived) << "no result";
    if (!arrived) return {1};
    Delivered got = std::move(results_[handle].front());
    results_[handle].erase(results_[handle].begin());
    return got;
  }
  bool waitPreviews(int32_t handle, int count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kGiveUp, [&] { return previews_[handle] >= count; });
  }
  std::size_t pending(int32_t handle) {
    std::lock_guard<std::mutex> hold(mutex_);
    return results_[handle].size();
  }

 private:
  void add(int32_t handle, Delivered got) {
    std::lock_guard<std::mutex> hold(mutex_);
    results_[handle].push_back(std::move(got));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int32_t, std::vector<Delivered>> results_;
  std::map<int32_t, int> previews_;
  std::function<void(int)> previewHook_;
};

// Pixels darker than the platen: something lies in the image.
std::size_t darkPixels(const std::vector<uint8_t>& image) {
  return static_cast<std::size_t>(std::count_if(image.begin(), image.end(), [](uint8_t p) { return p < 128; }));
}

class CaptureTest : public SdkTest {
 protected:
  CaptureTest() { Deliveries::instance().clear(); }
  ~CaptureTest() override {
    for (int32_t handle : handles_) WX_AbortCapture(handle);
    for (int32_t handle : handles_) idle(handle);
    Deliveries::instance().clear();
  }

  // Scanners of the types, opened in this order, each with the data and preview callbacks.
  std::vector<int32_t> open(std::initializer_list<uint32_t> types) {
    uint32_t serial = 7000;
    for (uint32_t type : types) addScanner(type, ++serial);
    int32_t count = 0;
    EXPECT_EQ(WX_InitSDK(0, 0, &count), WX_OK);
    for (int32_t i = 0; i < static_cast<int32_t>(types.size()); ++i) {
      int32_t handle = -1;
      EXPECT_EQ(WX_InitDevice(i, &handle), WX_OK);
      EXPECT_EQ(WX_RegisterCaptureDataCallback(handle, Deliveries::data), WX_OK);
      EXPECT_EQ(WX_RegisterPreviewCallback(handle, Deliveries::preview), WX_OK);
      handles_.push_back(handle);
    }
    return handles_;
  }
  simulators::SlapScannerSimulator& scanner(std::size_t index) { return *scanners_[index]; }
  // Starts a capture that waits for no finger and takes the current frame once `previews` preview
  // frames came: the take's code and image.
  Delivered takeCurrentFrame(int32_t handle, int previews) {
    Delivered got;
    EXPECT_EQ(WX_StartCapture(handle, 0, 0), WX_OK);
    EXPECT_TRUE(Deliveries::instance().waitPreviews(handle, previews));
    uint8_t* image = nullptr;
    got.code = WX_TakeCurrentImageData(handle, kCaptureTimeoutMs, &image, &got.width, &got.height);
    if (image != nullptr) got.image.assign(image, image + static_cast<std::size_t>(got.width) * got.height);
    WX_FreeImageData(image);
    return got;
  }
  void scene(std::size_t index, PlatenScene platen) {
    scanner(index).withModel([&](SlapScannerModel& model) { model.setScene(platen); });
  }
  // The scene's frames made before the capture, so that the simulator answers at once when the
  // scene changes (making a large scene takes a while under the sanitizers).
  void prepare(std::size_t index, PlatenScene platen) {
    scanner(index).withModel([&](SlapScannerModel& model) { model.prepareScene(platen); });
  }
  // Both capture threads of the device are back between captures.
  void idle(int32_t handle) {
    DeviceSlot* slot = SdkManager::instance().lockSlotByHandle(handle, false);
    if (slot != nullptr) {
      EXPECT_TRUE(slot->device->waitThreadsParked(120'000));
    }
  }
  std::vector<uint32_t> windowCommands(std::size_t index) {
    std::vector<uint32_t> found;
    for (const auto& transfer : scanner(index).transcript()) {
      if (transfer.toHost || transfer.bytes.size() < 4) continue;
      uint32_t opcode = transfer.bytes[0] | transfer.bytes[1] << 8;
      if (opcode == 16 || opcode == 17) found.push_back(opcode);
    }
    return found;
  }

  std::vector<int32_t> handles_;
};

// The simulated types with the mode each captures flat in.
struct TypeMode {
  uint32_t type;
  int32_t mode;
  PlatenScene finger;
};
constexpr TypeMode kFlatCaptures[] = {
    {0, 4, PlatenScene::Slap}, {32, 4, PlatenScene::Slap}, {48, 4, PlatenScene::Slap}, {50, 2, PlatenScene::Finger}};

TEST_F(CaptureTest, ModesTheTypesAcceptAndTheirImageSizes) {
  std::vector<int32_t> handle = open({0, 32, 48, 50});
  struct Case {
    int index;  // of the scanner: types 0, 32, 48, 50
    int32_t mode, sensitivity, result;
    int32_t width = 0, height = 0;  // of an accepted mode
  };
  const Case cases[] = {
      {0, 1, 0, WX_OK, 800, 750},      {0, 48, 0, WX_OK, 800, 800},         {0, 2, 1, WX_OK, 800, 750},
      {0, 3, 2, WX_OK, 900, 900},      {0, 4, 3, WX_OK, 1600, 1500},        {0, 19, 0, WX_OK, 1600, 1500},
      {0, 32, 0, WX_OK, 2560, 1920},   {0, 6, 0, WX_ERR_CAPTURE_MODE},      {0, 34, 0, WX_ERR_CAPTURE_MODE},
      {0, 49, 0, WX_ERR_CAPTURE_MODE}, {0, 2, 4, WX_ERR_INVALID_PARAMETER}, {0, 2, -1, WX_ERR_INVALID_PARAMETER},
      {1, 6, 0, WX_OK, 2550, 2550},    {1, 4, 0, WX_OK, 1600, 1500},        {1, 33, 0, WX_OK, 3776, 2656},
      {2, 1, 0, WX_OK, 800, 750},      {2, 5, 0, WX_OK, 1600, 1500},        {2, 7, 0, WX_ERR_CAPTURE_MODE},
      {3, 2, 0, WX_OK, 500, 500},      {3, 1, 0, WX_ERR_CAPTURE_MODE},      {3, 4, 0, WX_ERR_CAPTURE_MODE},
      {3, 0, 0, WX_ERR_CAPTURE_MODE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scanner " << c.index << " mode " << c.mode << " sensitivity " << c.sensitivity);
    int32_t h = handle[static_cast<std::size_t>(c.index)];
    int32_t mode = -1, sensitivity = -1, width = 0, height = 0;
    ASSERT_EQ(WX_GetCaptureMode(h, &mode, &sensitivity), WX_OK);
    EXPECT_EQ(WX_SetCaptureMode(h, c.mode, c.sensitivity, 0), c.result);
    int32_t after = -1, afterSensitivity = -1;
    ASSERT_EQ(WX_GetCaptureMode(h, &after, &afterSensitivity), WX_OK);
    if (c.result != WX_OK) {
      EXPECT_EQ(after, mode);  // a refused mode keeps the one before
      EXPECT_EQ(afterSensitivity, sensitivity);
      continue;
    }
    EXPECT_EQ(after, c.mode);
    EXPECT_EQ(afterSensitivity, c.sensitivity);
    ASSERT_EQ(WX_GetImageSize(h, &width, &height), WX_OK);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  EXPECT_EQ(WX_SetCaptureMode(handle[0], 0, 0, 0), WX_OK);
  int32_t width = 0, height = 0;
  EXPECT_EQ(WX_GetImageSize(handle[0], &width, &height), WX_ERR_CAPTURE_DISABLED);
  EXPECT_EQ(WX_StartCapture(handle[0], 1, 0), WX_ERR_CAPTURE_DISABLED);

  // The mode LEDs of a mode, when asked for.
  ASSERT_EQ(WX_SetCaptureMode(handle[0], 3, 0, 1), WX_OK);
  uint32_t leds = 0;
  scanner(0).withModel([&](SlapScannerModel& model) { leds = model.leds(); });
  EXPECT_EQ(leds, 0x00800000u);
}

// The whole-sensor modes deliver what they announce: the sensor's whole frame, not squeezed into
// the slap size.
TEST_F(CaptureTest, TheWholeSensorModesDeliverTheWholeSensor) {
  int32_t h = open({0})[0];
  scene(0, PlatenScene::Slap);
  ASSERT_EQ(WX_SetAutomaticCalibrate(h, 0), WX_OK);
  for (int32_t mode : {32, 33}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Deliveries::instance().clear();
    ASSERT_EQ(WX_SetCaptureMode(h, mode, 0, 0), WX_OK);
    int32_t announcedWidth = 0, announcedHeight = 0;
    ASSERT_EQ(WX_GetImageSize(h, &announcedWidth, &announcedHeight), WX_OK);
    const Delivered taken = takeCurrentFrame(h, 2);
    ASSERT_EQ(taken.code, WX_OK);
    EXPECT_EQ(taken.width, announcedWidth);
    EXPECT_EQ(taken.height, announcedHeight);
    EXPECT_GT(darkPixels(taken.image), taken.image.size() / 100) << "the fingers are in the image";
    Deliveries::instance().next(h);
  }
}

// Where a line of the grid target lies in a square image: along row `at` for a line down the
// image (`down`), along column `at` for one across it. The centroid of how far the pixels near its
// true place `place` fall below the middle between the darkest and the brightest of them.
double GridLineAt(const std::vector<uint8_t>& image, int32_t side, bool down, int32_t place, int32_t at) {
  constexpr int32_t kReach = simulators::kGridPitch / 4;
  auto pixel = [&](int32_t i) {
    const int32_t x = down ? i : at, y = down ? at : i;
    return static_cast<double>(image[static_cast<std::size_t>(y) * side + x]);
  };
  const int32_t from = std::max(place - kReach, 0), to = std::min(place + kReach, side - 1);
  double darkest = 255, brightest = 0;
  for (int32_t i = from; i <= to; ++i) {
    darkest = std::min(darkest, pixel(i));
    brightest = std::max(brightest, pixel(i));
  }
  const double middle = (darkest + brightest) / 2;
  double sum = 0, weight = 0;
  for (int32_t i = from; i <= to; ++i) {
    const double w = std::max(0.0, middle - pixel(i));
    sum += w * i;
    weight += w;
  }
  return weight > 0 ? sum / weight : -1;
}

// A grid target on the type-50 platen reaches the raw frame through the scanner's optics
// (simulators/SlapScannerOptics.h: squeezed down, keystoned, leaning); the capture, corrected
// through the SDK's tables, shows its lines straight and at their places again: within half a
// pixel below the 40 rows at the top (a lens 0.6 % off across already puts lines 1.3 pixels out),
// within 3 pixels in those rows, which the calibration grid's first control rows stretch against
// any such optics. The capture's first rows see past the platen's edge, where no line is.
TEST_F(CaptureTest, AGridTargetComesOutStraightThroughTheType50Optics) {
  using simulators::kGridLineWidth;
  using simulators::kGridPitch;
  int32_t h = open({50})[0];
  ASSERT_EQ(WX_SetAutomaticCalibrate(h, 0), WX_OK);
  ASSERT_EQ(WX_SetCaptureMode(h, 2, 0, 0), WX_OK);
  scene(0, PlatenScene::GridTarget);
  const Delivered taken = takeCurrentFrame(h, 2);
  Deliveries::instance().next(h);
  ASSERT_EQ(taken.code, WX_OK);
  ASSERT_EQ(taken.width, 500);
  ASSERT_EQ(taken.height, 500);
  const std::vector<uint8_t>& image = taken.image;

  constexpr int32_t kFirstRow = 10, kStretchedRows = 40, kLastRow = 490;
  struct Band {
    const char* name;
    double tolerance;  // pixels from the line's place
    double worst = 0;  // the farthest a line lies from its place
    double bend = 0;   // the most that the offsets along one line spread
  };
  Band bands[] = {{"the stretched rows at the top", 3.0}, {"below them", 0.5}};
  auto offCrossing = [](int32_t at) {
    return std::abs(at % kGridPitch - kGridPitch / 2) > kGridLineWidth + kGridPitch / 8;
  };
  for (bool down : {true, false}) {
    for (int32_t place = kGridPitch / 2; place < 500; place += kGridPitch) {
      double least[2] = {1e9, 1e9}, most[2] = {-1e9, -1e9};
      for (int32_t at = kFirstRow; at < kLastRow; ++at) {
        if (!offCrossing(at)) continue;
        const int band = (down ? at : place) < kStretchedRows ? 0 : 1;
        const double offset = GridLineAt(image, 500, down, place, at) - place;
        bands[band].worst = std::max(bands[band].worst, std::abs(offset));
        least[band] = std::min(least[band], offset);
        most[band] = std::max(most[band], offset);
      }
      for (int band = 0; band < 2; ++band)
        if (most[band] >= least[band]) bands[band].bend = std::max(bands[band].bend, most[band] - least[band]);
    }
  }
  for (const Band& band : bands) {
    SCOPED_TRACE(band.name);
    EXPECT_LE(band.worst, band.tolerance);
    EXPECT_LE(band.bend, band.tolerance) << "a line bends";
  }
}

class AutomaticCaptureTest : public CaptureTest, public testing::WithParamInterface<TypeMode> {};

TEST_P(AutomaticCaptureTest, ArrivesThroughTheCallbackAsAFreshCopy) {
  const TypeMode& c = GetParam();
  int32_t h = open({c.type})[0];
  ASSERT_EQ(WX_SetCaptureMode(h, c.mode, 3, 0), WX_OK);
  prepare(0, c.finger);
  // The fingers come once the capture runs on the empty platen.
  Deliveries::instance().onPreview([&](int count) {
    if (count == 1) scene(0, c.finger);
  });
  ASSERT_EQ(WX_StartCapture(h, 1, kCaptureTimeoutMs), WX_OK);
  EXPECT_EQ(WX_StartCapture(h, 1, 0), WX_ERR_CAPTURE_RUNNING);
  EXPECT_EQ(WX_SetManualContrast(h, 5), WX_ERR_CAPTURE_RUNNING);
  Delivered got = Deliveries::instance().next(h);
  EXPECT_EQ(got.code, WX_OK);
  int32_t width = 0, height = 0;
  ASSERT_EQ(WX_GetImageSize(h, &width, &height), WX_OK);
  EXPECT_EQ(got.width, width);
  EXPECT_EQ(got.height, height);
  ASSERT_EQ(got.image.size(), static_cast<std::size_t>(width) * height);
  EXPECT_GT(darkPixels(got.image), got.image.size() / 50) << "the fingers are in the image";
}

INSTANTIATE_TEST_SUITE_P(FlatModes, AutomaticCaptureTest, testing::ValuesIn(kFlatCaptures),
                         [](const testing::TestParamInfo<TypeMode>& info) {
                           return "Type" + std::to_string(info.param.type);
                         });

TEST_F(CaptureTest, AbortNowAndTheBlockingTakes) {
  std::vector<int32_t> handle = open({0});
  int32_t h = handle[0];
  ASSERT_EQ(WX_SetCaptureMode(h, 4, 3, 0), WX_OK);
  prepare(0, PlatenScene::Slap);
  uint8_t* image = reinterpret_cast<uint8_t*>(&handle);
  int32_t width = -1, height = -1;
  EXPECT_EQ(WX_TakeCurrentImageData(h, 100, &image, &width, &height), WX_ERR_CAPTURE_NOT_RUNNING);
  EXPECT_EQ(image, nullptr);

  // A manual capture runs until it is aborted.
  ASSERT_EQ(WX_StartCapture(h, 0, 0), WX_OK);
  ASSERT_TRUE(Deliveries::instance().waitPreviews(h, 2));
  EXPECT_EQ(WX_AbortCapture(h), WX_OK);
  Delivered aborted = Deliveries::instance().next(h);
  EXPECT_EQ(aborted.code, WX_ERR_CAPTURE_ABORTED);
  EXPECT_TRUE(aborted.image.empty());
  EXPECT_EQ(aborted.width, 0);

  // Capture-now takes the fingers on the platen; the callback gets its own copy as well.
  scene(0, PlatenScene::Slap);
  ASSERT_EQ(WX_SetAutomaticCalibrate(h, 0), WX_OK);
  ASSERT_EQ(WX_StartCapture(h, 0, 0), WX_OK);
  ASSERT_TRUE(Deliveries::instance().waitPreviews(h, 4));
  ASSERT_EQ(WX_TakeCurrentImageData(h, kCaptureTimeoutMs, &image, &width, &height), WX_OK);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(width, 1600);
  EXPECT_EQ(height, 1500);
  std::vector<uint8_t> taken(image, image + static_cast<std::size_t>(width) * height);
  WX_FreeImageData(image);
  Delivered called = Deliveries::instance().next(h);
  EXPECT_EQ(called.code, WX_OK);
  EXPECT_EQ(called.image, taken);
  EXPECT_GT(darkPixels(taken), taken.size() / 50);

  // A blocking take on an empty platen runs out of time; so does a time-out of 0.
  scene(0, PlatenScene::Empty);
  for (int32_t timeoutMs : {300, 0}) {
    image = reinterpret_cast<uint8_t*>(&handle);
    EXPECT_EQ(WX_TakeImageData(h, timeoutMs, &image, &width, &height), WX_ERR_CAPTURE_TIMEOUT);
    EXPECT_EQ(image, nullptr);
  }
  // The next capture starts as soon as a result is there: none is still ending.
  EXPECT_EQ(Deliveries::instance().pending(h), 0u) << "results of the takes go to no callback";

  // A blocking take with the fingers there, and the LED frame of its Ex variant.
  scene(0, PlatenScene::Slap);
  ASSERT_EQ(WX_TakeImageDataEx(h, kCaptureTimeoutMs, 1, 1, &image, &width, &height), WX_OK);
  ASSERT_NE(image, nullptr);
  EXPECT_GT(darkPixels(std::vector<uint8_t>(image, image + static_cast<std::size_t>(width) * height)), 0u);
  WX_FreeImageData(image);
  uint32_t leds = 0;
  scanner(0).withModel([&](SlapScannerModel& model) { leds = model.leds(); });
  EXPECT_EQ(leds, 0x8000u) << "finger 1 green after success";
  EXPECT_EQ(WX_TakeImageDataEx(h, 100, 14, 0, &image, &width, &height), WX_ERR_INVALID_PARAMETER);
}

// An abort returns once its capture has ended on every type: the result is delivered, and the
// device can be closed and opened again at once.
TEST_F(CaptureTest, AnAbortReturnsOnceTheDeviceIsIdle) {
  std::vector<int32_t> handle = open({0, 50});
  for (int32_t index = 0; index < 2; ++index) {
    SCOPED_TRACE(testing::Message() << "type " << (index == 0 ? 0 : 50));
    const int32_t h = handle[static_cast<std::size_t>(index)];
    ASSERT_EQ(WX_SetCaptureMode(h, 2, 0, 0), WX_OK);
    ASSERT_EQ(WX_StartCapture(h, 0, 0), WX_OK);
    ASSERT_TRUE(Deliveries::instance().waitPreviews(h, 2));
    ASSERT_EQ(WX_AbortCapture(h), WX_OK);
    EXPECT_EQ(Deliveries::instance().pending(h), 1u) << "the aborted capture's result came first";
    EXPECT_EQ(WX_ExitDevice(h), WX_OK);
    EXPECT_EQ(Deliveries::instance().next(h).code, WX_ERR_CAPTURE_ABORTED);
    int32_t reopened = -1;
    EXPECT_EQ(WX_InitDevice(index, &reopened), WX_OK);
    EXPECT_EQ(WX_AbortCapture(reopened), WX_OK) << "nothing to abort";
  }
}

// Noise reduction whitens the background of a flat capture around the fingers; the fingers stay.
TEST_F(CaptureTest, NoiseReductionFinishesAFlatCapture) {
  int32_t h = open({0})[0];
  ASSERT_EQ(WX_SetCaptureMode(h, 4, 3, 0), WX_OK);
  prepare(0, PlatenScene::Slap);
  scene(0, PlatenScene::Slap);
  ASSERT_EQ(WX_SetAutomaticCalibrate(h, 0), WX_OK);  // the fingers are there from the start
  auto take = [&] {
    uint8_t* image = nullptr;
    int32_t width = 0, height = 0;
    EXPECT_EQ(WX_TakeImageData(h, kCaptureTimeoutMs, &image, &width, &height), WX_OK);
    std::vector<uint8_t> taken;
    if (image != nullptr) taken.assign(image, image + static_cast<std::size_t>(width) * height);
    WX_FreeImageData(image);
    return taken;
  };
  auto white = [](const std::vector<uint8_t>& image) { return std::count(image.begin(), image.end(), uint8_t{255}); };
  ASSERT_EQ(WX_SetPostProcessingEx(h, 0, 0, 100), WX_OK);
  const std::vector<uint8_t> plain = take();
  ASSERT_EQ(WX_SetPostProcessingEx(h, 0, 1, 200), WX_OK);
  const std::vector<uint8_t> reduced = take();
  ASSERT_EQ(reduced.size(), plain.size());
  ASSERT_FALSE(plain.empty());
  EXPECT_GT(white(reduced), white(plain));
  EXPECT_GT(darkPixels(reduced), reduced.size() / 50) << "the fingers are in the image";
}

TEST_F(CaptureTest, TheSensorCheckRefusesAFingerOnTheSensor) {
  std::vector<int32_t> handle = open({0});
  int32_t h = handle[0];
  ASSERT_EQ(WX_SetCaptureMode(h, 4, 0, 0), WX_OK);
  prepare(0, PlatenScene::Slap);
  scene(0, PlatenScene::Slap);
  EXPECT_EQ(WX_StartCapture(h, 1, 0), WX_ERR_FINGER_ON_SENSOR);
  bool sensorOn = true;
  scanner(0).withModel([&](SlapScannerModel& model) { sensorOn = model.sensorOn(); });
  EXPECT_FALSE(sensorOn);
  EXPECT_FALSE(SdkManager::instance().slots[0].device->capturing);
  uint8_t* image = nullptr;
  int32_t width = 0, height = 0;
  EXPECT_EQ(WX_TakeImageData(h, 100, &image, &width, &height), WX_ERR_FINGER_ON_SENSOR);
  // The full-sensor modes cannot capture automatically, and need no sensor check.
  ASSERT_EQ(WX_SetCaptureMode(h, 32, 0, 0), WX_OK);
  EXPECT_EQ(WX_StartCapture(h, 1, 0), WX_ERR_CAPTURE_MODE);
  EXPECT_EQ(WX_TakeImageData(h, 100, &image, &width, &height), WX_ERR_CAPTURE_MODE);
  EXPECT_EQ(WX_StartCapture(h, 0, 0), WX_OK);
}

// A finger resting on the sensor of each type: no capture starts and no calibration is made of it;
// once it is lifted both go ahead.
TEST_F(CaptureTest, ARestingFingerIsRefusedByTheCheckAndByACalibration) {
  std::vector<int32_t> handle = open({0, 48, 50});
  for (std::size_t k = 0; k < handle.size(); ++k) {
    int32_t h = handle[k];
    ASSERT_EQ(WX_SetCaptureMode(h, k == 2 ? 2 : 4, 0, 0), WX_OK);
    prepare(k, PlatenScene::Finger);
    scene(k, PlatenScene::Finger);
    EXPECT_EQ(WX_StartCapture(h, 1, 0), WX_ERR_FINGER_ON_SENSOR) << k;
    EXPECT_EQ(WX_Calibrate(h), WX_ERR_FINGER_ON_SENSOR) << k;
    scene(k, PlatenScene::Empty);
    EXPECT_EQ(WX_Calibrate(h), WX_OK) << k;
    EXPECT_EQ(WX_StartCapture(h, 1, kCaptureTimeoutMs), WX_OK) << k;
    EXPECT_EQ(WX_AbortCapture(h), WX_OK) << k;
    idle(h);
  }
}

// The rows and columns that hold pixels clearly darker than the platen: the finger in an image.
struct DarkSpan {
  int32_t top = -1, bottom = -1, left = -1, right = -1;
};
DarkSpan darkSpan(const std::vector<uint8_t>& image, int32_t width, int32_t height) {
  DarkSpan span;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (image[static_cast<std::size_t>(y) * width + x] >= 200) continue;
      if (span.top < 0) span.top = y, span.left = x, span.right = x;
      span.bottom = y;
      span.left = std::min(span.left, x);
      span.right = std::max(span.right, x);
    }
  }
  return span;
}

// A single finger laid where the flat-finger window is, large or small, is seen by the presence
// check of types 0 and 48 and taken whole: no edge of it is cut by the window.
TEST_F(CaptureTest, AFingerInTheFlatWindowIsSeenAndTakenWhole) {
  std::vector<int32_t> handle = open({0, 48});
  simulators::FingerSpec large, small;
  small.width = 240;
  small.height = 300;
  for (std::size_t k = 0; k < handle.size(); ++k) {
    for (const simulators::FingerSpec& finger : {large, small}) {
      SCOPED_TRACE(testing::Message() << "type " << (k == 0 ? 0 : 48) << ", finger " << finger.width << " x "
                                      << finger.height);
      const int32_t h = handle[k];
      simulators::FingerSpec shown = finger;
      shown.seed = 7001 + k;
      scanner(k).withModel([&](SlapScannerModel& model) { model.setFinger(shown); });
      const imaging::GreyImage drawn = simulators::SyntheticFinger(shown);
      const DarkSpan truth = darkSpan(drawn.pixels, drawn.width, drawn.height);
      ASSERT_EQ(WX_SetCaptureMode(h, 2, 3, 0), WX_OK);
      ASSERT_EQ(WX_SetAutomaticCalibrate(h, 0), WX_OK);
      prepare(k, PlatenScene::Finger);
      scene(k, PlatenScene::Finger);
      ASSERT_EQ(WX_StartCapture(h, 1, kCaptureTimeoutMs), WX_OK);
      Delivered got = Deliveries::instance().next(h);
      ASSERT_EQ(got.code, WX_OK);
      ASSERT_EQ(got.width, 800);
      ASSERT_EQ(got.height, 750);
      const DarkSpan span = darkSpan(got.image, got.width, got.height);
      EXPECT_GT(span.top, 20);
      EXPECT_LT(span.bottom, got.height - 20);
      EXPECT_GT(span.left, 20);
      EXPECT_LT(span.right, got.width - 20);
      // The fingertip is there too: the height is the drawn finger's, give or take what the
      // correction and the fading rim take off.
      const int32_t height = span.bottom - span.top, trueHeight = truth.bottom - truth.top;
      EXPECT_NEAR(height, trueHeight, trueHeight / 10) << span.top << " .. " << span.bottom;
      idle(h);
      scene(k, PlatenScene::Empty);
    }
  }
}

TEST_F(CaptureTest, AFingerLiftedFromTheCaptureFrameSendsTheScannerBackToThePreview) {
  std::vector<int32_t> handle = open({0});
  int32_t h = handle[0];
  ASSERT_EQ(WX_SetCaptureMode(h, 4, 3, 0), WX_OK);
  prepare(0, PlatenScene::Slap);
  // The fingers lie on the platen, but leave it whenever the capture window is read ...
  scanner(0).withModel([](SlapScannerModel& model) { model.setCaptureScene(PlatenScene::Empty); });
  ASSERT_EQ(WX_StartCapture(h, 1, 0), WX_OK);
  scanner(0).clearTranscript();
  scene(0, PlatenScene::Slap);
  // ... until the scanner went back to the preview window and decided again.
  Deliveries::instance().onPreview([&](int) {
    std::vector<uint32_t> windows = windowCommands(0);
    auto capture = std::find(windows.begin(), windows.end(), 16u);
    if (capture != windows.end() && std::find(capture, windows.end(), 17u) != windows.end()) {
      scanner(0).withModel([](SlapScannerModel& model) { model.setCaptureScene(std::nullopt); });
    }
  });
  Delivered got = Deliveries::instance().next(h);
  EXPECT_EQ(got.code, WX_OK);
  EXPECT_GT(darkPixels(got.image), got.image.size() / 50);
  std::vector<uint32_t> windows = windowCommands(0);
  EXPECT_GE(std::count(windows.begin(), windows.end(), 16u), 2) << testing::PrintToString(windows);
}

TEST_F(CaptureTest, FakeAndLiveFingersAtADetectionLevel) {
  std::vector<int32_t> handle = open({50, 0});
  int32_t h = handle[0];
  EXPECT_EQ(WX_SetLFDLevel(h, 7), WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WX_SetLFDLevel(handle[1], 1), WX_ERR_UNSUPPORTED_COMMAND);
  ASSERT_EQ(WX_SetCaptureMode(h, 2, 3, 0), WX_OK);
  prepare(0, PlatenScene::Finger);
  const std::array<uint16_t, 5> resting{1000, 1000, 1000, 1000, 1000};
  struct Case {
    int32_t level;
    bool live;  // a live finger raises the status words as it arrives
    int32_t code;
  };
  for (const Case& c : {Case{3, true, WX_OK}, Case{3, false, WX_WARN_FAKE_FINGER}, Case{0, false, WX_OK}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << (c.live ? " live" : " fake"));
    Deliveries::instance().clear();
    ASSERT_EQ(WX_SetLFDLevel(h, c.level), WX_OK);
    int32_t level = -1;
    ASSERT_EQ(WX_GetLFDLevel(h, &level), WX_OK);
    EXPECT_EQ(level, c.level);
    scanner(0).withModel([&](SlapScannerModel& model) {
      model.setScene(PlatenScene::Empty);
      model.setFrameStatus(resting);
    });
    Deliveries::instance().onPreview([&](int count) {
      if (count != 2) return;
      scanner(0).withModel([&](SlapScannerModel& model) {
        model.setScene(PlatenScene::Finger);
        if (c.live) model.setFrameStatus({1000, 1300, 1300, 1300, 1000});
      });
    });
    ASSERT_EQ(WX_StartCapture(h, 1, kCaptureTimeoutMs), WX_OK);
    Delivered got = Deliveries::instance().next(h);
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.width, 500);
    EXPECT_EQ(got.image.size(), 500u * 500u) << "the image comes with the verdict";
  }
  // A capture taken with no finger ever in the centre has recorded nothing that shows it live.
  SCOPED_TRACE("nothing recorded");
  Deliveries::instance().clear();
  ASSERT_EQ(WX_SetLFDLevel(h, 3), WX_OK);
  scanner(0).withModel([](SlapScannerModel& model) { model.setScene(PlatenScene::Empty); });
  ASSERT_EQ(WX_StartCapture(h, 0, 0), WX_OK);
  ASSERT_TRUE(Deliveries::instance().waitPreviews(h, 2));
  uint8_t* image = nullptr;
  int32_t width = 0, height = 0;
  EXPECT_EQ(WX_TakeCurrentImageData(h, kCaptureTimeoutMs, &image, &width, &height), WX_WARN_FAKE_FINGER);
  EXPECT_NE(image, nullptr) << "the image comes with the verdict";
  EXPECT_EQ(width, 500);
  WX_FreeImageData(image);
  Deliveries::instance().next(h);
}

// The nice values of the process's threads, from /proc.
std::vector<int> threadNiceValues() {
  std::vector<int> values;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The fields after the command's closing parenthesis; the nice value is the 19th of the line.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
      if (i == 19) values.push_back(std::stoi(field));
    }
  }
  return values;
}

// The lowest nice value this process may give a thread: -20 with the right to raise priorities
// (CAP_SYS_NICE, bit 23 of the effective set), else what RLIMIT_NICE allows.
int lowestAllowedNice() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("CapEff:") && (std::stoull(line.substr(7), nullptr, 16) >> 23 & 1) != 0) return -20;
  }
  rlimit limit{};
  getrlimit(RLIMIT_NICE, &limit);
  return std::max(-20, 20 - static_cast<int>(limit.rlim_cur));
}

TEST_F(CaptureTest, OnlyTheType50AcquisitionThreadRunsAboveTheOthers) {
  std::vector<int32_t> handle = open({0, 50});
  for (int32_t h : handle) {
    ASSERT_EQ(WX_SetCaptureMode(h, 2, 0, 0), WX_OK);
    ASSERT_EQ(WX_StartCapture(h, 0, 0), WX_OK);
    // Frames came, so both acquisition threads run their loop.
    ASSERT_TRUE(Deliveries::instance().waitPreviews(h, 1));
  }
  std::vector<int> nice = threadNiceValues();
  const int raised = static_cast<int>(std::count_if(nice.begin(), nice.end(), [](int value) { return value < 0; }));
  if (lowestAllowedNice() < 0) {
    EXPECT_EQ(raised, 1) << testing::PrintToString(nice);
    EXPECT_EQ(*std::min_element(nice.begin(), nice.end()), lowestAllowedNice());
  } else {
    EXPECT_EQ(raised, 0) << "the thread goes on at normal priority";
  }
}

TEST_F(CaptureTest, ATimeOutEndsTheCaptureOfEveryType) {
  std::vector<int32_t> handle = open({50});
  ASSERT_EQ(WX_SetCaptureMode(handle[0], 2, 0, 0), WX_OK);
  ASSERT_EQ(WX_StartCapture(handle[0], 1, 300), WX_OK);
  Delivered got = Deliveries::instance().next(handle[0]);
  EXPECT_EQ(got.code, WX_ERR_CAPTURE_TIMEOUT);
  EXPECT_TRUE(got.image.empty());
}

// The bus transfers of a capture with a time-out end by it: from the capture's start, the
// device's bound is the start plus the time-out; a capture without one leaves them their own.
TEST_F(CaptureTest, TheTransfersOfACaptureEndByItsTimeOut) {
  const int32_t h = open({0})[0];
  ASSERT_EQ(WX_SetCaptureMode(h, 2, 0, 0), WX_OK);
  ScanDevice& device = *SdkManager::instance().slots[0].device;
  for (int32_t timeoutMs : {kCaptureTimeoutMs, 0}) {
    SCOPED_TRACE(testing::Message() << "time-out " << timeoutMs);
    ASSERT_EQ(WX_StartCapture(h, 0, timeoutMs), WX_OK);
    uint64_t start = 0;
    {
      std::lock_guard<std::recursive_mutex> hold(device.deviceLock);
      start = device.captureState.startTicks;
    }
    const int64_t deadline = device.transfersDeadline();
    if (timeoutMs > 0) {
      EXPECT_EQ(device.clock.ticksToMs(deadline - static_cast<int64_t>(start)), timeoutMs);
    } else {
      EXPECT_EQ(deadline, 0);
    }
    ASSERT_EQ(WX_AbortCapture(h), WX_OK);
    EXPECT_EQ(Deliveries::instance().next(h).code, WX_ERR_CAPTURE_ABORTED);
  }
}

TEST_F(CaptureTest, OnlyTheImageObjectCallbackIsCalledWhenBothAreSet) {
  std::vector<int32_t> handle = open({0});
  int32_t h = handle[0];
  ASSERT_EQ(WX_RegisterCaptureCallback(h, Deliveries::object), WX_OK);
  ASSERT_EQ(WX_SetCaptureMode(h, 2, 0, 0), WX_OK);
  ASSERT_EQ(WX_StartCapture(h, 0, 0), WX_OK);
  ASSERT_TRUE(Deliveries::instance().waitPreviews(h, 1));
  ASSERT_EQ(WX_AbortCapture(h), WX_OK);
  Delivered got = Deliveries::instance().next(h);
  EXPECT_TRUE(got.object);
  EXPECT_EQ(got.code, WX_ERR_CAPTURE_ABORTED);
  EXPECT_EQ(Deliveries::instance().pending(h), 0u);

  // The image object of a current-frame take.
  ASSERT_EQ(WX_StartCapture(h, 0, 0), WX_OK);
  ASSERT_TRUE(Deliveries::instance().waitPreviews(h, 2));
  WX_Image* image = nullptr;
  ASSERT_EQ(WX_TakeCurrentImage(h, kCaptureTimeoutMs, &image), WX_OK);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 800);
  EXPECT_EQ(image->height, 750);
  WX_FreeImageData(image);
  EXPECT_TRUE(Deliveries::instance().next(h).object);
}

// What WX_ExitAllDevices and WX_ExitDevice gave when a callback called them.
struct ExitsFromACallback {
  std::atomic<int32_t> all{1}, own{1};
};
ExitsFromACallback& exitsFromData() {
  static ExitsFromACallback* made = new ExitsFromACallback;
  return *made;
}

// A capture-data callback that tries to close the devices before it takes the result.
void closingData(int32_t handle, int32_t code, uint8_t* image, int32_t width, int32_t height) {
  exitsFromData().all = WX_ExitAllDevices();
  exitsFromData().own = WX_ExitDevice(handle);
  Deliveries::data(handle, code, image, width, height);
}

// The callbacks run on the device's processing thread, which a close waits for: closing every
// device from there is refused as closing the callback's own device is, and the devices go on.
TEST_F(CaptureTest, ClosingTheDevicesFromACallbackIsRefused) {
  std::vector<int32_t> handle = open({0, 50});
  for (std::size_t k = 0; k < handle.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "type " << (k == 0 ? 0 : 50));
    const int32_t h = handle[k];
    ASSERT_EQ(WX_SetCaptureMode(h, 2, 0, 0), WX_OK);
    ExitsFromACallback fromPreview;
    Deliveries::instance().onPreview([&](int count) {
      if (count != 1) return;
      fromPreview.all = WX_ExitAllDevices();
      fromPreview.own = WX_ExitDevice(h);
    });
    exitsFromData().all = exitsFromData().own = 1;
    ASSERT_EQ(WX_RegisterCaptureDataCallback(h, closingData), WX_OK);
    ASSERT_EQ(WX_StartCapture(h, 0, 0), WX_OK);
    ASSERT_TRUE(Deliveries::instance().waitPreviews(h, 2));
    EXPECT_EQ(fromPreview.all.load(), WX_ERR_CAPTURE_RUNNING) << "from the preview callback";
    EXPECT_EQ(fromPreview.own.load(), WX_ERR_CAPTURE_RUNNING) << "from the preview callback";
    ASSERT_EQ(WX_AbortCapture(h), WX_OK);
    EXPECT_EQ(Deliveries::instance().next(h).code, WX_ERR_CAPTURE_ABORTED);
    EXPECT_EQ(exitsFromData().all.load(), WX_ERR_CAPTURE_RUNNING) << "from the capture-data callback";
    EXPECT_EQ(exitsFromData().own.load(), WX_ERR_CAPTURE_RUNNING) << "from the capture-data callback";
    Deliveries::instance().onPreview(nullptr);
    idle(h);
    for (int32_t open : handle) {
      int32_t mode = -1, sensitivity = -1;
      EXPECT_EQ(WX_GetCaptureMode(open, &mode, &sensitivity), WX_OK) << "every device is still open";
    }
  }
  EXPECT_EQ(WX_ExitAllDevices(), WX_OK);
  EXPECT_EQ(WX_ExitDevice(handle[0]), WX_ERR_INVALID_HANDLE);
}

TEST_F(CaptureTest, SettingsAndTheirRanges) {
  std::vector<int32_t> handle = open({0, 50});
  int32_t h = handle[0];
  int32_t level = -1;
  EXPECT_EQ(WX_SetManualContrast(h, 40), WX_OK);
  EXPECT_EQ(WX_SetManualContrast(h, 41), WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WX_SetManualContrast(h, -1), WX_ERR_INVALID_PARAMETER);
  ASSERT_EQ(WX_GetManualContrast(h, &level), WX_OK);
  EXPECT_EQ(level, 40);
  uint8_t enhancement = 9, noise = 9;
  EXPECT_EQ(WX_SetPostProcessingEx(h, 1, 1, 9), WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WX_SetPostProcessingEx(h, 1, 0, 200), WX_OK);
  ASSERT_EQ(WX_GetPostProcessingEx(h, &enhancement, &noise, &level), WX_OK);
  EXPECT_EQ(enhancement, 1);
  EXPECT_EQ(noise, 0);
  EXPECT_EQ(level, 200);
  EXPECT_EQ(WX_SetAutomaticContrast(h, 1), WX_OK);
  ASSERT_EQ(WX_GetAutomaticContrast(h, &enhancement), WX_OK);
  EXPECT_EQ(enhancement, 1);
  EXPECT_TRUE(SdkManager::instance().slots[0].device->automaticContrast);

  int32_t direction = 0, option = 0, profile = 0;
  EXPECT_EQ(WX_SetRollFingerOption(h, 4, 0, 2), WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WX_SetRollFingerOption(h, 3, 0, 0), WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WX_SetRollFingerOption(h, 3, 77, 1), WX_OK);
  ASSERT_EQ(WX_GetRollFingerOption(h, &direction, &option, &profile), WX_OK);
  EXPECT_EQ(direction, 3);
  EXPECT_EQ(option, 77);
  EXPECT_EQ(profile, 1);
  EXPECT_EQ(SdkManager::instance().slots[0].device->captureState.rollProfileValues[1], 209);
  EXPECT_EQ(WX_SetRollFingerOption(handle[1], 0, 0, 1), WX_ERR_UNSUPPORTED_COMMAND);

  EXPECT_EQ(WX_SelfTest(h, 3), WX_ERR_INVALID_PARAMETER);
  EXPECT_EQ(WX_SelfTest(handle[1], 1), WX_ERR_UNSUPPORTED_COMMAND);
  EXPECT_EQ(WX_SelfTest(h, 2), WX_WARN_STRONG_LIGHT);  // the simulated platen is bright
  EXPECT_EQ(WX_Calibrate(h), WX_OK);
  uint8_t automatic = 0;
  ASSERT_EQ(WX_GetAutomaticCalibrate(h, &automatic), WX_OK);
  EXPECT_EQ(automatic, 1);
}

}  // namespace
}  // namespace wx_sdk::sdktest
