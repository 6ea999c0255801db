#include "scanner_sdk/PreviewWindow.h"

#include <algorithm>
#include <cstring>

#include "scanner_sdk/DeviceCapability.h"
#include "scanner_sdk/FrameFilters.h"
#include "scanner_sdk/PreviewX11Window.h"
#include "scanner_sdk/Remap.h"

namespace wx_sdk {

namespace {

constexpr int64_t kNoWindowSleepMs = 200;
constexpr int64_t kEmptyQueueWaitMs = 50;
// Empty takes after which the window is painted again (the overlays may have changed).
constexpr int32_t kMissesBeforeRepaint = 5;
constexpr int32_t kHalfScaleMode = 4;
constexpr int kTables1600Width = 1600, kTables1600Height = 1500;
constexpr int kTables500Size = 500;

bool sameSize(const imaging::GreyImage& a, int width, int height) { return a.width == width && a.height == height; }

// The registry of the process: the previews and the windows they made.
struct Registry {
  std::mutex lock;
  std::array<PreviewWindow*, kPreviewRegistrySize> previews{};
  std::array<PreviewParent, kPreviewRegistrySize> windows{};
  int32_t count = 0;
};

Registry& registry() {
  static Registry* made = new Registry;  // used by threads until the process ends
  return *made;
}

}  // namespace

PreviewWindow::PreviewWindow(const platform::DeviceClock& clock) : clock_(clock) {
  renderThread_ = std::thread(&PreviewWindow::renderThread, this);
}

PreviewWindow::~PreviewWindow() {
  endRender(0);
  if (renderThread_.joinable()) renderThread_.join();
  std::unique_ptr<PreviewX11Window> window;
  {
    std::lock_guard<std::recursive_mutex> hold(previewLock_);
    window = std::move(window_);
  }
}

int32_t PreviewWindow::setViewWindow(PreviewParent parent, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  std::unique_ptr<PreviewX11Window> old;
  {
    std::lock_guard<std::recursive_mutex> hold(previewLock_);
    running_ = false;
    int64_t width = static_cast<int64_t>(right) - left, height = static_cast<int64_t>(bottom) - top;
    // An empty rectangle has no window either; a huge one would not be a picture a display shows.
    constexpr int64_t kLargest = 16384;
    if (width < 1 || height < 1 || width > kLargest || height > kLargest) return kPreviewFailed;
    if (parent != 0 && !PreviewX11Window::isWindow(parent)) return kPreviewFailed;
    old = std::move(window_);
    bitmap_ = imaging::GreyImage(static_cast<int>(width), static_cast<int>(height), 255);
    windowBuffer_ = imaging::GreyImage(bitmap_.width, bitmap_.height, 255);
    parentWindow_ = parent;
    placement_ = {left, top, right, bottom};
    surface_ = true;
    paintLocked();
  }
  dropPending();
  old.reset();  // the earlier window goes before the new one is made
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  if (parent != 0) {
    window_ = std::make_unique<PreviewX11Window>(*this, parent, left, top, bitmap_.width, bitmap_.height);
  }
  return 0;
}

int32_t PreviewWindow::startRendering() {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  if (!running_) {
    running_ = true;
    wake_.release();
  }
  return 0;
}

int32_t PreviewWindow::closePreviewWindow() {
  std::unique_ptr<PreviewX11Window> window;
  {
    std::lock_guard<std::recursive_mutex> hold(previewLock_);
    running_ = false;
    surface_ = false;
    window = std::move(window_);
  }
  dropPending();
  window.reset();
  return 0;
}

bool PreviewWindow::endRender(int64_t longestWaitMs) {
  {
    std::lock_guard<std::recursive_mutex> hold(previewLock_);
    running_ = false;
    if (renderState_ == 0) renderState_ = 1;
  }
  wake_.release();
  framePushed_.release();
  std::unique_lock<std::mutex> hold(frameLock_);
  return clock_.waitUntil(hold, frameChanged_, clock_.deadlineAfterMs(longestWaitMs), [&] { return renderEnded_; });
}

void PreviewWindow::setPreviewDeviceType(uint32_t type) {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  deviceType_ = type;
}

void PreviewWindow::setPreviewFrameKind(int32_t kind) {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  frameKind_ = kind;
}

void PreviewWindow::setCaptureStateLink(bool linked) {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  captureStateLink_ = linked;
}

void PreviewWindow::loadTables1600(const CorrectionTables& tables) {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  halfScale1600_.setTables(tables, true);
}

void PreviewWindow::loadTables500(const CorrectionTables& tables) {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  fullScale500_.setTables(tables, false);
}

int32_t PreviewWindow::addOverlay(const OverlayEntry& entry) {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  for (OverlayEntry& slot : overlays_) {
    if (slot.kind != kNoOverlay) continue;
    slot = entry;
    paintLocked();
    return 0;
  }
  return kNoMoreOverlay;
}

int32_t PreviewWindow::removeOverlay(const OverlayEntry& entry) {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  for (OverlayEntry& slot : overlays_) {
    if (slot.kind == kNoOverlay || slot.deviceHandle != entry.deviceHandle ||
        slot.overlayHandle != entry.overlayHandle) {
      continue;
    }
    slot = OverlayEntry{};
    paintLocked();
    return 0;
  }
  return kInvalidOverlay;
}

void PreviewWindow::queueFrame(const imaging::GreyImage& frame, bool live, int32_t outputWidth, int32_t modeIndex) {
  if (!running_ || frame.PixelCount() == 0 || frame.pixels.size() != frame.PixelCount()) return;
  {
    std::lock_guard<std::mutex> hold(frameLock_);
    if (framePending_) return;
    pending_.image = frame;
    pending_.live = live;
    pending_.outputWidth = outputWidth;
    pending_.modeIndex = modeIndex;
    framePending_ = true;
    ++framesQueued_;
  }
  framePushed_.release();
}

void PreviewWindow::repaint() {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  paintLocked();
}

bool PreviewWindow::running() const { return running_; }

imaging::GreyImage PreviewWindow::bitmap() const {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  return bitmap_;
}

PreviewPicture PreviewWindow::picture() const {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  return picture_;
}

PreviewParent PreviewWindow::childWindow() const {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  return window_ ? window_->window() : 0;
}

uint64_t PreviewWindow::framesQueued() const {
  std::lock_guard<std::mutex> hold(frameLock_);
  return framesQueued_;
}

bool PreviewWindow::waitFramesDone(uint64_t count, int64_t timeoutMs) const {
  std::unique_lock<std::mutex> hold(frameLock_);
  return clock_.waitUntil(hold, frameChanged_, clock_.deadlineAfterMs(timeoutMs), [&] { return framesDone_ >= count; });
}

uint64_t PreviewWindow::presentations() const {
  std::lock_guard<std::recursive_mutex> hold(previewLock_);
  return window_ ? window_->presentations() : 0;
}

bool PreviewWindow::waitPresentations(uint64_t count, int64_t timeoutMs) const {
  PreviewX11Window* window = nullptr;
  {
    std::lock_guard<std::recursive_mutex> hold(previewLock_);
    window = window_.get();
  }
  // The window lives until the caller's own close; a test waits between its own calls.
  return window != nullptr && window->waitPresentations(clock_, count, timeoutMs);
}

void PreviewWindow::renderThread() {
  for (;;) {
    wake_.wait();
    int32_t misses = 0;
    for (;;) {
      std::unique_lock<std::recursive_mutex> hold(previewLock_);
      if (!running_) break;
      if (!surface_) {
        hold.unlock();
        clock_.sleepUntil(clock_.deadlineAfterMs(kNoWindowSleepMs));
        continue;
      }
      PendingFrame frame;
      bool got = false;
      {
        std::lock_guard<std::mutex> frameHold(frameLock_);
        if (framePending_) {
          frame = std::move(pending_);
          framePending_ = false;
          got = true;
        }
      }
      if (!got) {
        if (++misses > kMissesBeforeRepaint) {
          paintLocked();
          misses = 0;
        }
        hold.unlock();
        framePushed_.wait(clock_, kEmptyQueueWaitMs);
        continue;
      }
      if (renderFrame(frame)) paintLocked();
      hold.unlock();
      frameDone();
    }
    std::lock_guard<std::recursive_mutex> hold(previewLock_);
    if (renderState_ == 1) {
      renderState_ = 2;
      break;
    }
  }
  std::lock_guard<std::mutex> hold(frameLock_);
  renderEnded_ = true;
  frameChanged_.notify_all();
}

bool PreviewWindow::liveCrop(PendingFrame& frame) const {
  imaging::GreyImage& image = frame.image;
  if (!frame.live || !captureStateLink_ || deviceType_ == 32) return true;
  const auto type = static_cast<int32_t>(deviceType_);
  int32_t width = 0, height = 0;
  if (frame.outputWidth == deviceCapability(type, 28)) {
    width = deviceCapability(type, 28), height = deviceCapability(type, 29);
  } else if (frame.outputWidth == deviceCapability(type, 26)) {
    width = deviceCapability(type, 26), height = deviceCapability(type, 27);
  }
  int32_t fullWidth = deviceCapability(type, 22), fullHeight = deviceCapability(type, 23);
  if (width < 1 || height < 1 || fullWidth < 1 || fullHeight < 1) return true;
  int64_t croppedWidth = static_cast<int64_t>(width) * image.width / fullWidth;
  int64_t croppedHeight = static_cast<int64_t>(height) * image.height / fullHeight;
  if (image.width < croppedWidth || image.height < croppedHeight) return false;
  auto w = static_cast<int>(croppedWidth), h = static_cast<int>(croppedHeight);
  imaging::GreyImage cropped;
  if (cropImage(image, (image.width - w) / 2, image.height - h, w, h, cropped) != kCropDone) return false;
  image = std::move(cropped);
  return true;
}

bool PreviewWindow::renderFrame(PendingFrame& frame) {
  if (bitmap_.PixelCount() == 0 || !liveCrop(frame)) return false;
  const imaging::GreyImage& image = frame.image;
  if (sameSize(image, bitmap_.width, bitmap_.height)) {
    bitmap_.pixels = image.pixels;
    return true;
  }
  const imaging::GreyImage* source = &image;
  imaging::GreyImage corrected;
  if ((deviceType_ == 48 || deviceType_ == 49) && frame.modeIndex == kHalfScaleMode &&
      !sameSize(image, kTables1600Width, kTables1600Height)) {
    corrected = imaging::GreyImage(kTables1600Width / 2, kTables1600Height / 2);
    if (halfScale1600_.correct(image, false, corrected)) source = &corrected;
  } else if (deviceType_ == 50 && !sameSize(image, kTables500Size, kTables500Size)) {
    corrected = imaging::GreyImage(kTables500Size, kTables500Size);
    if (fullScale500_.correct(image, false, corrected)) source = &corrected;
  }
  if (!scaleImage(*source, windowBuffer_, ScaleInterpolation::area)) return false;
  for (int y = 0; y < bitmap_.height; ++y) {
    std::memset(bitmap_.Row(y), 255, static_cast<std::size_t>(bitmap_.width));
    std::memcpy(bitmap_.Row(y), windowBuffer_.Row(y), static_cast<std::size_t>(bitmap_.width));
  }
  return true;
}

void PreviewWindow::paintLocked() {
  picture_.width = bitmap_.width;
  picture_.height = bitmap_.height;
  picture_.pixels.resize(bitmap_.PixelCount());
  for (std::size_t i = 0; i < picture_.pixels.size(); ++i) picture_.pixels[i] = bitmap_.pixels[i] * 0x010101u;
  for (const OverlayEntry& entry : overlays_) {
    if (entry.kind != kNoOverlay) drawOverlay(entry, picture_);
  }
  if (window_) window_->present();
}

void PreviewWindow::frameDone() {
  std::lock_guard<std::mutex> hold(frameLock_);
  ++framesDone_;
  frameChanged_.notify_all();
}

void PreviewWindow::dropPending() {
  std::lock_guard<std::mutex> hold(frameLock_);
  if (!framePending_) return;
  framePending_ = false;
  pending_ = PendingFrame{};
  ++framesDone_;
  frameChanged_.notify_all();
}

PreviewWindow* createPreview(const platform::DeviceClock& clock) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  if (r.count >= kPreviewRegistrySize) return nullptr;
  for (std::size_t i = 0; i < r.previews.size(); ++i) {
    if (r.previews[i] != nullptr) continue;
    r.previews[i] = new PreviewWindow(clock);
    r.windows[i] = 0;
    ++r.count;
    return r.previews[i];
  }
  return nullptr;
}

void destroyPreview(PreviewWindow* preview) {
  if (preview == nullptr) return;
  Registry& r = registry();
  {
    std::lock_guard<std::mutex> hold(r.lock);
    auto found = std::find(r.previews.begin(), r.previews.end(), preview);
    if (found == r.previews.end()) return;
    auto i = static_cast<std::size_t>(found - r.previews.begin());
    r.previews[i] = nullptr;
    r.windows[i] = 0;
    --r.count;
  }
  // Outside the registry lock: the window thread that ends with the preview looks windows up.
  preview->endRender(kPreviewStopWaitMs);
  delete preview;
}

PreviewWindow* findPreview(PreviewParent window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (std::size_t i = 0; i < r.previews.size(); ++i) {
    if (window != 0 && r.windows[i] == window) return r.previews[i];
  }
  return nullptr;
}

void registerWindow(PreviewWindow* preview, PreviewParent window) {
  Registry& r = registry();
  std::lock_guard<std::mutex> hold(r.lock);
  for (std::size_t i = 0; i < r.previews.size(); ++i) {
    if (r.previews[i] == preview) r.windows[i] = window;
  }
}

}  // namespace wx_sdk
