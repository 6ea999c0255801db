// Slaps taken from the slap scanner through TDravikVelloq, as the enrolment bridge takes them:
// the scanner connected and calibrated, each slap captured, cut into its fingers by the
// segmentation library (Segment_SlapImage4) and each finger graded through TSequence.
#pragma once

#include <QLabel>  // the component holds its optional labels by QPointer
#include <functional>
#include <string>
#include <vector>

#include "devices/TDravikVelloq.h"
#include "devices/TSequence.h"
#include "imaging/GreyImage.h"

namespace main_job {

struct SlapFinger {
  int number = 0;  // 1 to 10
  imaging::GreyImage image;
  int nfiq = 0;     // TSequence's, 1 best .. 5 worst
  int quality = 0;  // 0..100
};

struct SlapCapture {
  int code = 0;  // the component's, the segmentation library's or the sequence library's
  imaging::GreyImage slap;
  std::vector<SlapFinger> fingers;
};

class SlapFingers {
 public:
  // The SDK comes from `sdkPath`.
  explicit SlapFingers(const std::string& sdkPath);
  ~SlapFingers();
  SlapFingers(const SlapFingers&) = delete;
  SlapFingers& operator=(const SlapFingers&) = delete;

  // Initialises the interface, connects the first scanner and calibrates it; the component's code.
  int Open();
  // One slap of `type` whose fingers are `fingers` from the left of the image (4 or 2);
  // `placeHand` runs once the capture waits on the empty platen.
  SlapCapture Capture(devices::enumCaptureType type, const std::vector<int>& fingers,
                      const std::function<void()>& placeHand);
  devices::TDravikVelloq& Scanner() { return velloq_; }

 private:
  devices::TDravikVelloq velloq_;
  devices::TSequence sequence_;
};

}  // namespace main_job
