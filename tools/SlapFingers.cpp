#include "tools/SlapFingers.h"

#include <QTimer>
#include <array>

#include "segmentation/VQT_Segment.h"
#include "tools/SensorFingers.h"

namespace main_job {

namespace {

// The segmentation library's slap types.
constexpr uint32_t kRightSlap = 13;
constexpr uint32_t kLeftSlap = 14;
constexpr uint32_t kThumbs = 15;
// Each finger is cut onto a canvas of this size, tall enough for a thumb from tip to joint.
constexpr uint32_t kFingerWidth = 512;
constexpr uint32_t kFingerHeight = 768;

}  // namespace

SlapFingers::SlapFingers(const std::string& sdkPath) {
  devices::TDravikVelloq::setLibraryPath(sdkPath);
  sequence_.CreateSequenceObject();
}

SlapFingers::~SlapFingers() { velloq_.UninitializeVelloqInterface(); }

int SlapFingers::Open() {
  int code = velloq_.InitializeVelloqInterface();
  devices::DeviceInformationS info;
  if (code == devices::kVelloqOk) code = velloq_.ConnectToDeviceMultiple(0, &info);
  if (code == devices::kVelloqOk) code = velloq_.CalibrateDevice();
  return code;
}

SlapCapture SlapFingers::Capture(devices::enumCaptureType type, const std::vector<int>& fingers,
                                 const std::function<void()>& placeHand) {
  SlapCapture capture;
  // The hand comes once the capture runs, from the message loop the capture pumps.
  QTimer::singleShot(0, placeHand);
  capture.code = velloq_.StartCaptureMultiple(velloq_.GetConnectedDeviceHandle(0), type);
  if (capture.code != devices::kVelloqOk) return capture;
  const int width = static_cast<int>(velloq_.getRawImageWidth()),
            height = static_cast<int>(velloq_.getRawImageHeight());
  capture.slap = imaging::GreyImage(width, height);
  std::uint32_t size = static_cast<std::uint32_t>(capture.slap.pixels.size());
  capture.code = velloq_.ExportEnrolmentImage(1, &size, capture.slap.pixels.data());
  if (capture.code != 0) return capture;

  const uint32_t slapType = type == devices::ctRightFour  ? kRightSlap
                            : type == devices::ctLeftFour ? kLeftSlap
                                                          : kThumbs;
  std::array<imaging::GreyImage, 4> cut;
  std::array<uint8_t*, 4> cutPixels{};
  for (size_t i = 0; i < cut.size(); ++i) {
    cut[i] = imaging::GreyImage(kFingerWidth, kFingerHeight);
    cutPixels[i] = cut[i].pixels.data();
  }
  std::array<int32_t, 4> centreX{}, centreY{}, boxWidth{}, boxHeight{}, errors{};
  std::array<double, 4> angles{};
  const std::array<uint8_t, 4> present{};  // no finger amputated
  int32_t detected = 0, found = 0, review = 0;
  capture.code = Segment_SlapImage4(
      capture.slap.pixels.data(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), slapType, &detected,
      static_cast<int32_t>(fingers.size()), &found, cutPixels.data(), kFingerWidth, kFingerHeight, centreX.data(),
      centreY.data(), boxWidth.data(), boxHeight.data(), angles.data(), errors.data(), 0, 0, &review, present.data());
  for (int i = 0; capture.code == 0 && i < found && i < static_cast<int>(fingers.size()); ++i) {
    SlapFinger finger;
    finger.number = fingers[static_cast<size_t>(i)];
    finger.image = std::move(cut[static_cast<size_t>(i)]);
    capture.code = GradeFinger(sequence_, finger.number, finger.image, &finger.nfiq, &finger.quality);
    capture.fingers.push_back(std::move(finger));
  }
  return capture;
}

}  // namespace main_job
