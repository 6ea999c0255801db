#pragma once
// The live preview of one scanner. A render thread turns the frames that the processing thread
// hands over into an 8-bit grey bitmap of the preview's size (live crop, the geometric correction
// of the distorting types, scaling); every change is then painted into a colour picture of that
// size with the shown overlays drawn over it in slot order. When the caller names an X window, a
// child window of it shows the picture (PreviewX11Window). A process-wide registry holds at most
// 8 previews.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "imaging/GreyImage.h"
#include "platform/DeviceClock.h"
#include "platform/SignalSemaphore.h"
#include "scanner_sdk/CorrectionTables.h"
#include "scanner_sdk/PreviewOverlay.h"
#include "scanner_sdk/Remap.h"

namespace wx_sdk {

// An X window id of the display in $DISPLAY; 0 names none and keeps the preview in memory only.
using PreviewParent = unsigned long;

enum PreviewCode : int32_t {
  kPreviewFailed = -115,  // the parent is not a window, or the device has no preview
  kNoMoreOverlay = -301,
  kInvalidOverlay = -302,
};

inline constexpr int32_t kPreviewOverlaySlots = 16;
inline constexpr int32_t kPreviewRegistrySize = 8;
inline constexpr int64_t kPreviewStopWaitMs = 3000;

class PreviewX11Window;

class PreviewWindow {
 public:
  // Starts the render thread, which waits until rendering is started.
  explicit PreviewWindow(const platform::DeviceClock& clock);
  // Ends the render thread (endRender first is the bounded form) and closes the window.
  ~PreviewWindow();
  PreviewWindow(const PreviewWindow&) = delete;
  PreviewWindow& operator=(const PreviewWindow&) = delete;

  // A new white bitmap of (right - left) x (bottom - top) and, for a parent window, a child window
  // at that rectangle; kPreviewFailed for a parent that is not a window or an empty rectangle.
  // Stops showing frames until startRendering.
  int32_t setViewWindow(PreviewParent parent, int32_t left, int32_t top, int32_t right, int32_t bottom);
  int32_t startRendering();
  // Stops showing frames and destroys the child window (the parent is asked to repaint its area).
  int32_t closePreviewWindow();
  // Stops the render thread, waiting at most `longestWaitMs` for it; true when it ended.
  bool endRender(int64_t longestWaitMs);

  void setPreviewDeviceType(uint32_t type);
  void setPreviewFrameKind(int32_t kind);
  // Whether the frames come from a capture whose output window decides the live crop.
  void setCaptureStateLink(bool linked);
  void loadTables1600(const CorrectionTables& tables);
  void loadTables500(const CorrectionTables& tables);

  // A copy of the entry into the first free slot; kNoMoreOverlay when all 16 are used.
  int32_t addOverlay(const OverlayEntry& entry);
  // Frees the slot with the entry's device and overlay handle; kInvalidOverlay when none has both.
  int32_t removeOverlay(const OverlayEntry& entry);

  // The processing thread's hand-over: a copy of the frame with what its capture state says of
  // the live crop. Nothing while no frames are shown; a frame still waiting makes the new one be
  // dropped, so the processing thread never waits for the preview.
  void queueFrame(const imaging::GreyImage& frame, bool live, int32_t outputWidth, int32_t modeIndex);

  // Paints the picture again and shows it in the window.
  void repaint();
  bool running() const;
  imaging::GreyImage bitmap() const;
  PreviewPicture picture() const;
  // `use` gets the painted picture under the preview's lock.
  template <class Use>
  void withPicture(Use use) const {
    std::lock_guard<std::recursive_mutex> hold(previewLock_);
    use(picture_);
  }
  // The child window; 0 while there is none (also before its thread has made it).
  PreviewParent childWindow() const;

  // Frames taken by queueFrame and frames that went into the bitmap (or were dropped by it).
  uint64_t framesQueued() const;
  // Waits until `count` handed-over frames have been dealt with; false at the deadline.
  bool waitFramesDone(uint64_t count, int64_t timeoutMs) const;
  // Pictures the child window has shown, and the wait for a count of them.
  uint64_t presentations() const;
  bool waitPresentations(uint64_t count, int64_t timeoutMs) const;

 private:
  // The frame waiting for the render thread.
  struct PendingFrame {
    imaging::GreyImage image;
    bool live = false;
    int32_t outputWidth = 0;
    int32_t modeIndex = 0;
  };

  void renderThread();
  // One frame into the bitmap; false when the frame is not shown.
  bool renderFrame(PendingFrame& frame);
  bool liveCrop(PendingFrame& frame) const;
  // The picture again from the bitmap and the overlays, shown in the window. Under previewLock_.
  void paintLocked();
  // Counts a handed-over frame as dealt with; `dropPending` also discards the one still waiting.
  void frameDone();
  void dropPending();

  const platform::DeviceClock& clock_;
  mutable std::recursive_mutex previewLock_;
  platform::SignalSemaphore wake_;
  // Read without the lock by the processing thread's hand-over.
  std::atomic<bool> running_{false};
  bool surface_ = false;     // a bitmap of the placement exists: set by setViewWindow, cleared by close
  int32_t renderState_ = 0;  // 0 running, 1 asked to end, 2 ended
  PreviewParent parentWindow_ = 0;
  std::array<int32_t, 4> placement_{};
  imaging::GreyImage bitmap_;
  imaging::GreyImage windowBuffer_;
  PreviewPicture picture_;
  std::array<OverlayEntry, kPreviewOverlaySlots> overlays_{};
  bool captureStateLink_ = false;
  uint32_t deviceType_ = 32;
  int32_t frameKind_ = 0;
  PreviewRemap halfScale1600_;
  PreviewRemap fullScale500_;
  std::unique_ptr<PreviewX11Window> window_;

  // The hand-over and the counters; under frameLock_.
  mutable std::mutex frameLock_;
  mutable std::condition_variable frameChanged_;
  platform::SignalSemaphore framePushed_;
  bool framePending_ = false;
  PendingFrame pending_;
  uint64_t framesQueued_ = 0;
  uint64_t framesDone_ = 0;
  bool renderEnded_ = false;

  std::thread renderThread_;
};

// The registry: a new preview in the first free of 8 places; null when all are used.
PreviewWindow* createPreview(const platform::DeviceClock& clock);
// Ends the render thread (at most kPreviewStopWaitMs), destroys the preview and frees its place;
// nothing for a null or unregistered one.
void destroyPreview(PreviewWindow* preview);
// The preview a child window belongs to; null for another window.
PreviewWindow* findPreview(PreviewParent window);
void registerWindow(PreviewWindow* preview, PreviewParent window);

// The owner of a scanner's preview: destroyPreview when it goes.
struct PreviewRelease {
  void operator()(PreviewWindow* preview) const { destroyPreview(preview); }
};
using PreviewPointer = std::unique_ptr<PreviewWindow, PreviewRelease>;

}  // namespace wx_sdk
