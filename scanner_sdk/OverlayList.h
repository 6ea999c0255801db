#pragma once
// The SDK-wide list of up to 16 overlays of all devices together. An overlay is added not shown;
// showing it puts a copy into its device's preview, hiding it takes the copy out. Overlay handles
// count up from 1 and are never reused.
//
// Locks: the list's first, then the manager and slot locks of the device, then the preview's.

#include <array>
#include <cstdint>
#include <mutex>

#include "scanner_sdk/PreviewOverlay.h"

namespace wx_sdk {

inline constexpr int32_t kOverlayListSize = 16;

class OverlayList {
 public:
  // Made at first use and never destroyed.
  static OverlayList& instance();

  // Public codes: -10 and -102 from the device check, -301 when the list is full, -13 for a
  // missing record or result.
  int32_t add(int32_t handle, int32_t kind, const void* record, int32_t* overlayHandle);
  // -302 for an overlay not in the list; -301 / -302 when the preview's list is full / lacks it.
  int32_t show(int32_t overlayHandle, bool shown);
  // Every overlay of the device not yet as asked, in list order; the first failure ends the loop.
  int32_t showAll(int32_t handle, bool shown);
  // Hides a shown overlay (whatever the result) and frees its entry; no device check.
  int32_t remove(int32_t overlayHandle);
  int32_t removeAll(int32_t handle);
  // Every overlay hidden and freed: the list of WX_ExitAllDevices.
  int32_t clear();

 private:
  OverlayList() = default;
  // Shows or hides the entry in its device's preview, through the device's common frame; on
  // success `shown` follows.
  int32_t showInPreview(OverlayEntry& entry, bool shown);
  void free(OverlayEntry& entry);
  OverlayEntry* findEntry(int32_t overlayHandle);

  std::mutex mutex_;
  int32_t count_ = 0;
  int32_t lastOverlayHandle_ = 0;
  std::array<OverlayEntry, kOverlayListSize> entries_{};
};

}  // namespace wx_sdk
