#pragma once
// What the single-finger capture and the verification share: the devices' settings and codes,
// the texts both show, and the steps both take on a device.

#include <QLabel>
#include <cstdint>
#include <string>

#include "devices/TDravikVelloq.h"
#include "platform/AnsiText.h"

namespace qvi::finger_steps {

inline constexpr unsigned kSensorOpenTimeout = 3000;
inline constexpr int kSensorAborted = -26;
// A score above this says two images are of the same finger.
inline constexpr int kSameFingerScore = 50000;
// The capture form's flash timer's interval: its last tick runs before the finger is cleared.
inline constexpr uint16_t kFlashIntervalMs = 300;
// A capture of the slap scanner that cannot start is tried again after a calibration this many times.
inline constexpr int kVelloqStartRetries = 3;
inline constexpr const char* kIdentixNotReadyText = "Identix scanner not initialized. Call SetCaptureDevice";
inline constexpr const char* kIdentixNotCalibratedText = "Identix scanner not calibrated.";
inline constexpr const char* kVelloqNotReadyText = "Velloq scanner not initialized. Call SetCaptureDevice";
inline constexpr const char* kCaptureErrorText = "An error occured during image capture:  ";
inline constexpr const char* kRemoveFingerText = "Please remove finger from scanner";

inline void Show(QLabel* label, const std::string& text) {
  if (label != nullptr) label->setText(QString::fromStdString(platform::AnsiToUtf8(text)));
}

// One flat finger on the first connected scanner, started again after a calibration while the
// scanner cannot start it (at most kVelloqStartRetries times).
inline int CaptureFlatFinger(devices::TDravikVelloq& wx) {
  const int32_t handle = wx.GetConnectedDeviceHandle(0);
  int code = wx.StartCaptureMultiple(handle, devices::ctFlatFinger);
  for (int retry = 0; code == devices::kVelloqStartCaptureFailed && retry < kVelloqStartRetries; ++retry) {
    wx.CalibrateDevice();
    code = wx.StartCaptureMultiple(handle, devices::ctFlatFinger);
  }
  return code;
}

}  // namespace qvi::finger_steps
