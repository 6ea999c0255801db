// Fingers taken from the single-finger sensor through THalvornKPT, as the integration library
// takes them: the sensor opened at index 0, one flat finger captured, its 416 x 416 image read
// out; then graded and encoded through TSequence (the live image as finger 11, its working slot
// for verification) and matched against stored encodings, a score above 50,000 being a match.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QLabel>  // the component holds its optional labels by QPointer

#include "devices/THalvornKPT.h"
#include "devices/TSequence.h"
#include "imaging/GreyImage.h"

namespace main_job {

struct SensorFinger {
  int code = 0;  // the capture's (THalvornKPT) or, after it, the sequence library's
  imaging::GreyImage image;
  int nfiq = 0;     // 1 best .. 5 worst
  int quality = 0;  // 0..100
  std::vector<uint8_t> encoding;
};

// Loads the image into the sequence object under `number` and reads its NFIQ class and quality
// score; the sequence library's code.
int GradeFinger(devices::TSequence& sequence, int number, const imaging::GreyImage& image, int* nfiq, int* quality);

class SensorFingers {
 public:
  // The flat interface library comes from `interfacePath`.
  explicit SensorFingers(const std::string& interfacePath);

  // Opens the sensor; THalvornKPT's code.
  int Open();
  SensorFinger Capture();
  // The position (0-based) of the first reference the finger matches with its score, or -1.
  int Match(const SensorFinger& live, const std::vector<std::vector<uint8_t>>& references, int* score);
  devices::THalvornKPT& Sensor() { return *kpt_; }

 private:
  std::unique_ptr<devices::THalvornKPT> kpt_;
  devices::TSequence sequence_;
};

}  // namespace main_job
