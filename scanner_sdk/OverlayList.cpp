#include "scanner_sdk/OverlayList.h"

#include <cstring>

#include "scanner_sdk/SdkManager.h"

namespace wx_sdk {

namespace {

// The device check of the exports: -10 without the SDK, -102 for a handle no open device has.
int32_t checkDevice(int32_t handle) {
  return withDevice(handle, {}, [](DeviceSlot&) { return static_cast<int32_t>(WX_OK); });
}

bool inUse(const OverlayEntry& entry) { return entry.overlayHandle != kNoOverlay; }

}  // namespace

OverlayList& OverlayList::instance() {
  static OverlayList* list = new OverlayList;
  return *list;
}

int32_t OverlayList::add(int32_t handle, int32_t kind, const void* record, int32_t* overlayHandle) {
  std::lock_guard<std::mutex> hold(mutex_);
  int32_t result = checkDevice(handle);
  if (result != WX_OK) return result;
  if (record == nullptr || overlayHandle == nullptr) return WX_ERR_INVALID_PARAMETER;
  if (count_ >= kOverlayListSize) return WX_ERR_NO_MORE_OVERLAY;
  for (OverlayEntry& entry : entries_) {
    if (inUse(entry)) continue;
    entry = OverlayEntry{};
    entry.overlayHandle = ++lastOverlayHandle_;
    ++count_;
    entry.kind = kind;
    std::memcpy(entry.description, record, static_cast<std::size_t>(overlayDescriptionSize(kind)));
    entry.deviceHandle = handle;
    entry.shown = false;
    *overlayHandle = entry.overlayHandle;
    return WX_OK;
  }
  return WX_ERR_NO_MORE_OVERLAY;
}

int32_t OverlayList::show(int32_t overlayHandle, bool shown) {
  std::lock_guard<std::mutex> hold(mutex_);
  OverlayEntry* entry = findEntry(overlayHandle);
  if (entry == nullptr) return WX_ERR_INVALID_OVERLAY;
  return showInPreview(*entry, shown);
}

int32_t OverlayList::showAll(int32_t handle, bool shown) {
  std::lock_guard<std::mutex> hold(mutex_);
  int32_t result = checkDevice(handle);
  if (result != WX_OK) return result;
  for (OverlayEntry& entry : entries_) {
    // One already as asked is left so: hiding all must not stop at the first one not shown.
    if (!inUse(entry) || entry.deviceHandle != handle || entry.shown == shown) continue;
    result = showInPreview(entry, shown);
    if (result != WX_OK) return result;
  }
  return WX_OK;
}

int32_t OverlayList::remove(int32_t overlayHandle) {
  std::lock_guard<std::mutex> hold(mutex_);
  OverlayEntry* entry = findEntry(overlayHandle);
  if (entry == nullptr) return WX_ERR_INVALID_OVERLAY;
  free(*entry);
  return WX_OK;
}

int32_t OverlayList::removeAll(int32_t handle) {
  std::lock_guard<std::mutex> hold(mutex_);
  int32_t result = checkDevice(handle);
  if (result != WX_OK) return result;
  for (OverlayEntry& entry : entries_) {
    if (inUse(entry) && entry.deviceHandle == handle) free(entry);
  }
  return WX_OK;
}

int32_t OverlayList::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (OverlayEntry& entry : entries_) {
    if (inUse(entry)) free(entry);
  }
  count_ = 0;
  return WX_OK;
}

int32_t OverlayList::showInPreview(OverlayEntry& entry, bool shown) {
  // Showing a shown overlay again would put a second copy into the preview, which one hide would
  // not take away.
  if (shown && entry.shown) return WX_OK;
  int32_t result = withDevice(entry.deviceHandle, {}, [&](DeviceSlot& slot) {
    PreviewWindow* preview = slot.device->preview.get();
    if (preview == nullptr) return static_cast<int32_t>(shown ? kNoMoreOverlay : kInvalidOverlay);
    return shown ? preview->addOverlay(entry) : preview->removeOverlay(entry);
  });
  if (result == WX_OK) entry.shown = shown;
  return result;
}

void OverlayList::free(OverlayEntry& entry) {
  // A hide that fails does not keep the entry: removal always frees it.
  if (entry.shown) showInPreview(entry, false);
  entry = OverlayEntry{};
  --count_;
}

OverlayEntry* OverlayList::findEntry(int32_t overlayHandle) {
  if (overlayHandle == kNoOverlay) return nullptr;
  for (OverlayEntry& entry : entries_) {
    if (entry.overlayHandle == overlayHandle) return &entry;
  }
  return nullptr;
}

}  // namespace wx_sdk
