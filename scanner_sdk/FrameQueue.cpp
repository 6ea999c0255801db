#include "scanner_sdk/FrameQueue.h"

#include <algorithm>
#include <memory>

#include "scanner_sdk/ScannerCodes.h"

namespace wx_sdk {

FrameQueue::FrameQueue(int32_t capacity) : slots_(static_cast<std::size_t>(std::max(capacity, 0)), nullptr) {}

int32_t FrameQueue::putFrame(Frame* frame) {
  if (frame == nullptr) return kOk;
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (count_ >= capacity()) return kQueueFull;
    slots_[static_cast<std::size_t>(tail_)] = frame;
    tail_ = (tail_ + 1) % capacity();
    ++count_;
  }
  pushed_.release();
  return kOk;
}

int32_t FrameQueue::takeFromQueue(Frame*& frame) {
  {
    std::lock_guard<std::mutex> hold(queueLock_);
    if (count_ <= 0) return kQueueEmpty;
    frame = slots_[static_cast<std::size_t>(head_)];
    head_ = (head_ + 1) % capacity();
    --count_;
  }
  popped_.release();
  return kOk;
}

void FrameQueue::waitPushed(const platform::DeviceClock& clock, int64_t timeoutMs) { pushed_.wait(clock, timeoutMs); }

void FrameQueue::waitPopped(const platform::DeviceClock& clock, int64_t timeoutMs) { popped_.wait(clock, timeoutMs); }

int32_t FrameQueue::clearQueue(FramePool& pool) {
  std::lock_guard<std::mutex> hold(queueLock_);
  for (; count_ > 0; --count_) {
    pool.giveBackFrame(slots_[static_cast<std::size_t>(head_)]);
    head_ = (head_ + 1) % capacity();
  }
  head_ = tail_ = 0;
  return kOk;
}

int32_t FrameQueue::resizeQueue(int32_t capacity, FramePool& pool) {
  clearQueue(pool);
  std::lock_guard<std::mutex> hold(queueLock_);
  if (static_cast<std::size_t>(std::max(capacity, 0)) != slots_.size()) {
    slots_.assign(static_cast<std::size_t>(std::max(capacity, 0)), nullptr);
  }
  return kOk;
}

int32_t FrameQueue::capacity() const { return static_cast<int32_t>(slots_.size()); }

int32_t FrameQueue::count() const {
  std::lock_guard<std::mutex> hold(queueLock_);
  return count_;
}

namespace {

FrameQueue& processQueue(std::unique_ptr<FrameQueue>& queue, int32_t capacity, FramePool& pool) {
  static std::mutex creation;
  std::lock_guard<std::mutex> hold(creation);
  if (!queue) {
    queue = std::make_unique<FrameQueue>(capacity);
  } else if (capacity > 0) {
    queue->resizeQueue(capacity, pool);
  }
  return *queue;
}

}  // namespace

FrameQueue& fullFrameQueue(int32_t capacity, FramePool& pool) {
  static std::unique_ptr<FrameQueue> queue;
  return processQueue(queue, capacity, pool);
}

FrameQueue& displayQueue(int32_t capacity, FramePool& pool) {
  static std::unique_ptr<FrameQueue> queue;
  return processQueue(queue, capacity, pool);
}

}  // namespace wx_sdk
