#include "tools/SensorFingers.h"

#include <algorithm>
#include <memory>

namespace main_job {

namespace {

constexpr unsigned kOpenTimeout = 3000;
// The sensor waits this long (s) for a finger; the main job places one before it captures.
constexpr unsigned kCaptureTimeout = 30;
constexpr int kSide = 416;
constexpr int kLiveSlot = 11;
constexpr int kMatchScore = 50000;

}  // namespace

int GradeFinger(devices::TSequence& sequence, int number, const imaging::GreyImage& image, int* nfiq, int* quality) {
  int code = sequence.SetFingerRAW(number, image.pixels.data(), image.width, image.height);
  if (code == 0) code = sequence.GetFingerNFIQScore(number, nfiq);
  if (code == 0) code = sequence.GetFingerQualityScore(number, quality);
  return code;
}

SensorFingers::SensorFingers(const std::string& interfacePath) {
  devices::THalvornKPT::setLibraryPath(interfacePath);
  kpt_ = std::make_unique<devices::THalvornKPT>();
  sequence_.CreateSequenceObject();
}

int SensorFingers::Open() { return kpt_->OpenDeviceByIndex(0, kOpenTimeout); }

SensorFinger SensorFingers::Capture() {
  SensorFinger finger;
  finger.code = kpt_->CaptureEnrolmentData(kCaptureTimeout, 1, 1, 255, false, false);
  if (finger.code != 0) return finger;
  finger.image = imaging::GreyImage(kSide, kSide);
  unsigned size = static_cast<unsigned>(finger.image.pixels.size());
  finger.code = kpt_->ExportEnrolmentImage(0, &size, finger.image.pixels.data());
  if (finger.code == 0 && size != finger.image.pixels.size()) finger.code = devices::kKptImageBufferTooSmall;
  if (finger.code != 0) return finger;
  finger.encoding.assign(devices::kSequenceEncodingSize, 0);
  finger.code = GradeFinger(sequence_, kLiveSlot, finger.image, &finger.nfiq, &finger.quality);
  if (finger.code == 0) finger.code = sequence_.GetEncoding(kLiveSlot, finger.encoding.data(), finger.encoding.size());
  return finger;
}

int SensorFingers::Match(const SensorFinger& live, const std::vector<std::vector<uint8_t>>& references, int* score) {
  *score = 0;
  for (size_t i = 0; i < references.size(); ++i) {
    int candidate = 0;
    if (references[i].size() != devices::kSequenceEncodingSize ||
        sequence_.MatchEncodings(live.encoding.data(), live.encoding.size(), references[i].data(), references[i].size(),
                                 &candidate) != 0)
      continue;
    *score = std::max(*score, candidate);
    if (candidate > kMatchScore) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace main_job
