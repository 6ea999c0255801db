// The scanner's side of its preview window: starting and stopping it, and the processing thread's
// hand-over of each frame.

#include "scanner_sdk/ScanDevice.h"

namespace wx_sdk {

int32_t ScanDevice::startPreview(PreviewParent parent, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!preview || preview->setViewWindow(parent, left, top, right, bottom) != 0) return kPreviewFailed;
  preview->startRendering();
  std::lock_guard<std::recursive_mutex> hold(deviceLock);
  preview->setPreviewDeviceType(deviceType);
  preview->setPreviewFrameKind(frameKind);
  preview->setCaptureStateLink(true);
  // The tables are made at open; the preview corrects with its own copy.
  if (deviceType == 48 || deviceType == 49) preview->loadTables1600(correctionTables);
  if (deviceType == 50) preview->loadTables500(correctionTables);
  return 0;
}

int32_t ScanDevice::stopViewWindow() {
  if (!preview) return 0;
  preview->setCaptureStateLink(false);
  return preview->closePreviewWindow();
}

bool ScanDevice::previewShowing() const { return preview && preview->running(); }

void ScanDevice::feedPreview(const imaging::GreyImage& frame, const CaptureState& state) {
  if (!preview) return;
  bool live = state.acquisitionState == kAcquisitionPreview || state.acquisitionState == kAcquisitionCaptureFrame;
  preview->queueFrame(frame, live, state.outputWindow[2], state.modeIndex);
}

}  // namespace wx_sdk
