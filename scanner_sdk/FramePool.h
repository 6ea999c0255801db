#pragma once
// The pool of reusable frame records that the acquisition thread, the processing thread and the
// preview's render thread pass between them, with the capture frame and the two working frames.
// One pool serves every open scanner of the process; it lives until the process ends.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace wx_sdk {

struct Frame {
  Frame(int32_t frameWidth, int32_t frameHeight);

  uint32_t inUse = 0;  // 1 while a thread holds the frame
  int32_t width;
  int32_t height;
  std::vector<uint8_t> pixels;  // width x height, all 255 when made
  uint8_t captureFrameFlag = 0;
  uint8_t liveFlag = 0;
  uint8_t rolledFlag = 0;
  // Type 50: the frame-status differences and the model values of the frame.
  std::array<std::array<float, 5>, 2> frameStatistics{};
};

class FramePool {
 public:
  // `count` records of width x height; the capture frame of the whole sensor of `deviceType` and
  // the two working frames of its finished image size.
  FramePool(int32_t deviceType, int32_t count, int32_t width, int32_t height);

  // The first free record, marked in use; null when none is free.
  Frame* takeFrame();
  // A null frame is ignored.
  void giveBackFrame(Frame* frame);
  // The same count and size frees every record; otherwise the records are made anew, white.
  void resizePool(int32_t count, int32_t width, int32_t height);

  // The fixed records; each call clears the record's capture-frame flag.
  Frame* captureFrame();
  Frame* workingFrame1();
  Frame* workingFrame2();

  int32_t frameCount() const { return static_cast<int32_t>(frames_.size()); }
  int32_t frameWidth() const { return frameWidth_; }
  int32_t frameHeight() const { return frameHeight_; }

 private:
  void makeFrames(int32_t count, int32_t width, int32_t height);

  std::mutex poolLock_;
  int32_t frameWidth_ = 0;
  int32_t frameHeight_ = 0;
  std::vector<std::unique_ptr<Frame>> frames_;
  Frame captureFrame_;
  Frame workingFrame1_;
  Frame workingFrame2_;
};

// The process's pool: made by the first call; a later call with a count above 0 resizes it.
FramePool& framePool(int32_t deviceType, int32_t count, int32_t width, int32_t height);

}  // namespace wx_sdk
