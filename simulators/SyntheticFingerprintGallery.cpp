// Writes synthetic fingers and slaps as PNG files, to look at what the tests and benchmarks
// measure on.
// Its arguments are those of kUsage below.
//
// Without pictures named, the standard set is written (clean, dry, wet, partial, low contrast,
// creased, smeared, a slap). Keys: slap (right, left, thumbs), seed, impression, pattern (arch, tented,
// left, right, whorl), period, pressure, noise, rotation, shift_x, shift_y, distortion, dryness,
// wetness, contrast (the low_contrast amount), creases, partial, blur, background, missing.
// --half writes every picture at half size; --truth marks the true minutiae of a finger
// (endings red, bifurcations blue).
#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "simulators/SyntheticFingerprint.h"

namespace {

using simulators::FingerPattern;
using simulators::FingerSpec;
using simulators::SlapKind;
using simulators::SlapSpec;

constexpr const char* kUsage = "usage: synthetic_fingerprint_gallery [--half] [--truth] DIR [NAME:KEY=VALUE,...]...\n";

const std::vector<std::string> kStandardSet = {
    "clean:seed=3,noise=0.05",     "dry:seed=3,dryness=0.6,noise=0.3", "wet:seed=3,wetness=0.6",
    "partial:seed=3,partial=0.45", "faint:seed=3,contrast=0.7",        "creased:seed=3,creases=0.5",
    "smeared:seed=3,blur=0.8",     "slap:slap=right,seed=2",
};

bool Apply(const std::string& key, const std::string& value, FingerSpec& finger, SlapSpec& slap, bool& is_slap) {
  char* end = nullptr;
  const double number = std::strtod(value.c_str(), &end);
  const bool numeric = end && *end == '\0' && !value.empty();
  if (key == "slap") {
    static const std::map<std::string, SlapKind> kinds = {
        {"right", SlapKind::RightFour}, {"left", SlapKind::LeftFour}, {"thumbs", SlapKind::TwoThumbs}};
    const auto kind = kinds.find(value);
    if (kind == kinds.end()) return false;
    is_slap = true;
    slap.kind = kind->second;
    return true;
  }
  if (key == "pattern") {
    static const std::map<std::string, FingerPattern> patterns = {{"arch", FingerPattern::Arch},
                                                                  {"left", FingerPattern::LeftLoop},
                                                                  {"right", FingerPattern::RightLoop},
                                                                  {"whorl", FingerPattern::Whorl},
                                                                  {"tented", FingerPattern::TentedArch}};
    const auto pattern = patterns.find(value);
    if (pattern == patterns.end()) return false;
    finger.pattern = pattern->second;
    return true;
  }
  if (!numeric) return false;
  const std::map<std::string, double*> fields = {
      {"period", &finger.ridge_period}, {"rotation", &finger.rotation},     {"shift_x", &finger.shift_x},
      {"shift_y", &finger.shift_y},     {"distortion", &finger.distortion}, {"dryness", &finger.dryness},
      {"wetness", &finger.wetness},     {"contrast", &finger.low_contrast}, {"creases", &finger.creases},
      {"partial", &finger.partial},     {"blur", &finger.motion_blur},      {"background", &finger.background}};
  if (key == "seed") {
    finger.seed = slap.seed = static_cast<std::uint64_t>(number);
  } else if (key == "impression") {
    finger.impression = static_cast<std::uint64_t>(number);
  } else if (key == "pressure") {
    finger.pressure = slap.pressure = number;
  } else if (key == "noise") {
    finger.noise = slap.noise = number;
  } else if (key == "missing") {
    slap.missing_finger = static_cast<int>(number);
  } else if (fields.count(key)) {
    *fields.at(key) = number;
    if (key == "rotation") slap.rotation = number;
    if (key == "contrast") slap.low_contrast = number;
  } else {
    return false;
  }
  return true;
}

// A mark of each true minutia: a small square and a stroke along its direction.
void MarkTruth(QImage& image, const simulators::FingerTruth& truth) {
  for (const simulators::TrueMinutia& m : truth.minutiae) {
    const QRgb colour = m.kind == simulators::MinutiaKind::Ending ? qRgb(230, 30, 30) : qRgb(30, 80, 230);
    auto dot = [&](int x, int y) {
      if (x >= 0 && y >= 0 && x < image.width() && y < image.height()) image.setPixel(x, y, colour);
    };
    const int cx = static_cast<int>(m.x), cy = static_cast<int>(m.y);
    for (int d = -3; d <= 3; ++d) {
      dot(cx + d, cy - 3);
      dot(cx + d, cy + 3);
      dot(cx - 3, cy + d);
      dot(cx + 3, cy + d);
    }
    const double radians = m.direction * 3.14159265358979323846 / 180;
    for (int t = 4; t < 12; ++t)
      dot(static_cast<int>(m.x + t * std::cos(radians)), static_cast<int>(m.y - t * std::sin(radians)));
  }
}

bool Write(const std::string& folder, const std::string& picture, bool half, bool truth) {
  const std::size_t colon = picture.find(':');
  const std::string name = picture.substr(0, colon);
  FingerSpec finger;
  SlapSpec slap;
  bool is_slap = false;
  std::string settings = colon == std::string::npos ? "" : picture.substr(colon + 1);
  while (!settings.empty()) {
    const std::size_t comma = settings.find(',');
    const std::string item = settings.substr(0, comma);
    settings = comma == std::string::npos ? "" : settings.substr(comma + 1);
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos || !Apply(item.substr(0, equals), item.substr(equals + 1), finger, slap, is_slap)) {
      std::fprintf(stderr, "unknown setting \"%s\" in %s\n", item.c_str(), name.c_str());
      return false;
    }
  }
  simulators::SyntheticPrint print;
  if (is_slap)
    print.image = simulators::SyntheticSlap(slap);
  else
    print = simulators::SyntheticFingerWithTruth(finger);
  const imaging::GreyImage& grey = print.image;
  QImage image(grey.pixels.data(), grey.width, grey.height, grey.width, QImage::Format_Grayscale8);
  if (truth) {
    image = image.convertToFormat(QImage::Format_RGB32);
    MarkTruth(image, print.truth);
  }
  if (half) image = image.scaled(grey.width / 2, grey.height / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const std::string path = folder + "/" + name + ".png";
  if (!image.save(QString::fromStdString(path), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  bool half = false, truth = false;
  for (; first < argc && argv[first][0] == '-'; ++first) {
    const std::string option = argv[first];
    if (option == "--half") {
      half = true;
    } else if (option == "--truth") {
      truth = true;
    } else if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "unknown option %s\n%s", option.c_str(), kUsage);
      return 2;
    }
  }
  if (argc <= first) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string folder = argv[first];
  std::vector<std::string> pictures(argv + first + 1, argv + argc);
  if (pictures.empty()) pictures = kStandardSet;
  for (const std::string& picture : pictures)
    if (!Write(folder, picture, half, truth)) return 1;
  return 0;
}
