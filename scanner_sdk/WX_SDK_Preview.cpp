// The preview exports: the view window of a device and the SDK-wide overlays drawn over it.

#include "scanner_sdk/OverlayList.h"
#include "scanner_sdk/SdkManager.h"
#include "scanner_sdk/WX_SDK.h"

using namespace wx_sdk;

extern "C" {

// The four numbers are edges, not a width and height, and are passed on without checks here. The
// unnamed last parameter is ignored.
int32_t WX_SetViewWindow(int32_t handle, WX_Window parent, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         uint8_t) {
  return withDevice(handle, {}, [&](DeviceSlot& slot) {
    int32_t result = slot.device->startPreview(parent, left, top, right, bottom);
    // Kept whether or not the window could be made.
    slot.viewParent = parent;
    slot.viewRect = {left, top, right, bottom};
    return toPublicCode(result);
  });
}

// The array must hold four values in the order left, top, right, bottom. Null is refused before
// the handle is looked at.
int32_t WX_SetViewWindow2(int32_t handle, WX_Window parent, const int32_t* rect, uint8_t flag) {
  if (rect == nullptr) return WX_ERR_INVALID_PARAMETER;
  return WX_SetViewWindow(handle, parent, rect[0], rect[1], rect[2], rect[3], flag);
}

// The viewParent and viewRect saved by WX_SetViewWindow stay in the slot.
int32_t WX_StopViewWindow(int32_t handle) {
  return withDevice(handle, {}, [](DeviceSlot& slot) { return toPublicCode(slot.device->stopViewWindow()); });
}

// The four add exports share one list and differ only in the kind tag, which must match the
// structure behind the pointer. They bypass withDevice, so the handle and both pointers reach the
// list unchecked.
int32_t WX_AddOverlayText(int32_t handle, const WX_OverlayText* text, int32_t* overlayHandle) {
  return OverlayList::instance().add(handle, kOverlayText, text, overlayHandle);
}

int32_t WX_AddOverlayCross(int32_t handle, const WX_OverlayCross* cross, int32_t* overlayHandle) {
  return OverlayList::instance().add(handle, kOverlayCross, cross, overlayHandle);
}

int32_t WX_AddOverlayLine(int32_t handle, const WX_OverlayLine* line, int32_t* overlayHandle) {
  return OverlayList::instance().add(handle, kOverlayLine, line, overlayHandle);
}

int32_t WX_AddOverlayQuadrangle(int32_t handle, const WX_OverlayQuadrangle* quadrangle, int32_t* overlayHandle) {
  return OverlayList::instance().add(handle, kOverlayQuadrangle, quadrangle, overlayHandle);
}

// Takes the handle of one overlay, not of a device; any nonzero value of show counts as true.
int32_t WX_ShowOverlay(int32_t overlayHandle, uint8_t show) {
  return OverlayList::instance().show(overlayHandle, show != 0);
}

// Takes the device handle, unlike WX_ShowOverlay.
int32_t WX_ShowAllOverlay(int32_t handle, uint8_t show) { return OverlayList::instance().showAll(handle, show != 0); }

// Expects an overlay handle; WX_RemoveAllOverlay takes the device handle instead.
int32_t WX_RemoveOverlay(int32_t overlayHandle) { return OverlayList::instance().remove(overlayHandle); }

int32_t WX_RemoveAllOverlay(int32_t handle) { return OverlayList::instance().removeAll(handle); }

}  // extern "C"
