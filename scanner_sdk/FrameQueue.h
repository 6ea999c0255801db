#pragma once
// A bounded queue of frame pointers with its own lock and two wake-up semaphores of count 0 and
// maximum 1: the full-frame queue from the acquisition thread to the processing thread, and the
// display queue from the processing thread to the preview's render thread.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/DeviceClock.h"
#include "platform/SignalSemaphore.h"
#include "scanner_sdk/FramePool.h"

namespace wx_sdk {

class FrameQueue {
 public:
  explicit FrameQueue(int32_t capacity);

  // 0 (a null frame changes nothing) or kQueueFull, the frame staying with the caller.
  int32_t putFrame(Frame* frame);
  // 0 with the oldest frame, or kQueueEmpty.
  int32_t takeFromQueue(Frame*& frame);
  // Wait for a put / a take; several before the wait wake it once. Whether the wait was woken is
  // not reported.
  void waitPushed(const platform::DeviceClock& clock, int64_t timeoutMs);
  void waitPopped(const platform::DeviceClock& clock, int64_t timeoutMs);
  // Empties the queue and gives its frames back to `pool`, so none is lost to the pool.
  int32_t clearQueue(FramePool& pool);
  // clearQueue, then the new capacity.
  int32_t resizeQueue(int32_t capacity, FramePool& pool);

  int32_t capacity() const;
  int32_t count() const;

 private:
  mutable std::mutex queueLock_;
  int32_t head_ = 0;
  int32_t tail_ = 0;
  int32_t count_ = 0;
  std::vector<Frame*> slots_;
  platform::SignalSemaphore pushed_;
  platform::SignalSemaphore popped_;
};

// The process's two queues: made by the first call with that capacity; a later call with a
// capacity above 0 resizes it (giving its frames back to `pool`).
FrameQueue& fullFrameQueue(int32_t capacity, FramePool& pool);
FrameQueue& displayQueue(int32_t capacity, FramePool& pool);

}  // namespace wx_sdk
