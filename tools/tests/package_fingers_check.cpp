// Checks that the fingers the test host received are the fingers the main job captured: each
// captured finger's PNG (the exact pixels) against the WSQ image of the same finger in the
// package, decoded, within the codec's error. Prints each finger's error; fails when a finger
// is missing, of another size or further off than the codec goes.
//
//   package_fingers_check <folder of received WSQ files> <host reference> <folder of PNG files>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/Wsq.h"

namespace {

// The root mean square difference of the grey levels; WSQ at the main job's ratio stays well
// below it, while another finger or a shifted one lies far above.
constexpr double kCodecError = 10.0;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: package_fingers_check <received folder> <host reference> <image folder>\n");
    return 2;
  }
  const std::string received = argv[1], reference = argv[2], images = argv[3];
  int checked = 0, failed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(images)) {
    const std::string name = entry.path().filename().string();
    const std::string prefix = "applicant-finger-";
    if (name.rfind(prefix, 0) != 0 || entry.path().extension() != ".png") continue;
    const std::string finger = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    ++checked;
    const QImage captured =
        QImage(QString::fromStdString(entry.path().string())).convertToFormat(QImage::Format_Grayscale8);
    std::ifstream in(received + "/" + reference + "-" + finger + ".wsq", std::ios::binary);
    const std::vector<uint8_t> stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    imaging::WsqImage decoded;
    if (captured.isNull() || stream.empty() ||
        imaging::WsqDecode(stream.data(), stream.size(), 1, decoded) != imaging::WsqStatus::Ok ||
        decoded.width != captured.width() || decoded.height != captured.height()) {
      std::printf("finger %s: not in the package as captured\n", finger.c_str());
      ++failed;
      continue;
    }
    double sum = 0;
    for (int y = 0; y < decoded.height; ++y) {
      const uchar* row = captured.constScanLine(y);
      for (int x = 0; x < decoded.width; ++x) {
        const double d = double(row[x]) - decoded.pixels[static_cast<size_t>(y) * decoded.width + x];
        sum += d * d;
      }
    }
    const double rms = std::sqrt(sum / (double(decoded.width) * decoded.height));
    std::printf("finger %s: %dx%d, root mean square error %.2f\n", finger.c_str(), decoded.width, decoded.height, rms);
    if (rms > kCodecError) ++failed;
  }
  std::printf("%d fingers checked, %d failed\n", checked, failed);
  return checked > 0 && failed == 0 ? 0 : 1;
}
