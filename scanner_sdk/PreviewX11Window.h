#pragma once
// The child window that shows a preview's picture in a window of the caller: made, served and
// destroyed by a thread of its own on a display connection of its own, painted double-buffered
// (the picture goes into a pixmap of the window's size, which is then copied to the window).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/DeviceClock.h"
#include "scanner_sdk/PreviewWindow.h"

namespace wx_sdk {

class PreviewX11Window {
 public:
  // Starts the window thread: a child of `parent` at (left, top) of width x height that shows
  // `owner`'s picture. A window that cannot be made ends the thread, leaving window() at 0.
  PreviewX11Window(PreviewWindow& owner, PreviewParent parent, int32_t left, int32_t top, int32_t width,
                   int32_t height);
  // Destroys the window (the parent repaints the area it covered) and ends the thread.
  ~PreviewX11Window();
  PreviewX11Window(const PreviewX11Window&) = delete;
  PreviewX11Window& operator=(const PreviewX11Window&) = delete;

  // Whether `id` is a window of the display in $DISPLAY.
  static bool isWindow(PreviewParent id);

  // Asks the window thread to show the picture again; it does so without the caller waiting.
  void present();
  PreviewParent window() const { return window_.load(); }
  uint64_t presentations() const;
  bool waitPresentations(const platform::DeviceClock& clock, uint64_t count, int64_t timeoutMs) const;

 private:
  void windowThread();

  PreviewWindow& owner_;
  const PreviewParent parent_;
  const int32_t left_, top_, width_, height_;
  // The thread's wake-up: a byte 'p' asks for a presentation, 'c' for the end.
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::atomic<PreviewParent> window_{0};
  // Set as the thread leaves: nothing reads the wake-up any more.
  std::atomic<bool> ended_{false};
  mutable std::mutex presentLock_;
  mutable std::condition_variable presented_;
  uint64_t presentations_ = 0;
  std::thread thread_;
};

}  // namespace wx_sdk
