#include "scanner_sdk/FramePool.h"

#include <algorithm>

#include "scanner_sdk/DeviceCapability.h"

namespace wx_sdk {

namespace {

constexpr int32_t kSensorWidth = 0, kSensorHeight = 1, kImageWidth = 22, kImageHeight = 23;

std::size_t pixelCount(int32_t width, int32_t height) {
  return static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
}

}  // namespace

Frame::Frame(int32_t frameWidth, int32_t frameHeight)
    : width(frameWidth), height(frameHeight), pixels(pixelCount(frameWidth, frameHeight), 255) {}

FramePool::FramePool(int32_t deviceType, int32_t count, int32_t width, int32_t height)
    : captureFrame_(deviceCapability(deviceType, kSensorWidth), deviceCapability(deviceType, kSensorHeight)),
      workingFrame1_(deviceCapability(deviceType, kImageWidth), deviceCapability(deviceType, kImageHeight)),
      workingFrame2_(deviceCapability(deviceType, kImageWidth), deviceCapability(deviceType, kImageHeight)) {
  makeFrames(count, width, height);
}

void FramePool::makeFrames(int32_t count, int32_t width, int32_t height) {
  frames_.clear();
  for (int32_t i = 0; i < count; ++i) frames_.push_back(std::make_unique<Frame>(width, height));
  frameWidth_ = width;
  frameHeight_ = height;
}

Frame* FramePool::takeFrame() {
  std::lock_guard<std::mutex> hold(poolLock_);
  for (const std::unique_ptr<Frame>& frame : frames_) {
    if (frame->inUse == 0) {
      frame->inUse = 1;
      frame->captureFrameFlag = 0;
      return frame.get();
    }
  }
  return nullptr;
}

void FramePool::giveBackFrame(Frame* frame) {
  if (frame == nullptr) return;
  std::lock_guard<std::mutex> hold(poolLock_);
  frame->inUse = 0;
  frame->captureFrameFlag = 0;
}

void FramePool::resizePool(int32_t count, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> hold(poolLock_);
  if (count == frameCount() && width == frameWidth_ && height == frameHeight_) {
    for (const std::unique_ptr<Frame>& frame : frames_) {
      frame->inUse = 0;
      frame->captureFrameFlag = 0;
    }
    return;
  }
  makeFrames(count, width, height);
}

Frame* FramePool::captureFrame() {
  captureFrame_.captureFrameFlag = 0;
  return &captureFrame_;
}

Frame* FramePool::workingFrame1() {
  workingFrame1_.captureFrameFlag = 0;
  return &workingFrame1_;
}

Frame* FramePool::workingFrame2() {
  workingFrame2_.captureFrameFlag = 0;
  return &workingFrame2_;
}

FramePool& framePool(int32_t deviceType, int32_t count, int32_t width, int32_t height) {
  static std::mutex creation;
  static std::unique_ptr<FramePool> pool;
  std::lock_guard<std::mutex> hold(creation);
  if (!pool) {
    pool = std::make_unique<FramePool>(deviceType, count, width, height);
  } else if (count > 0) {
    pool->resizePool(count, width, height);
  }
  return *pool;
}

}  // namespace wx_sdk
