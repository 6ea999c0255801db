// Checks that the fingers the test host received are the fingers that were captured: each
// captured finger's PNG (the exact pixels) against the WSQ image of the same finger in the
// package, decoded, within the codec's error at the compression ratio the capture used. Prints
// each finger's error; fails when a finger is missing, of another size or further off than the
// codec goes, or when not all ten fingers were captured. Its arguments are those of kUsage below.
#include <QImage>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/Wsq.h"

namespace {

constexpr const char* kUsage =
    "usage: package_fingers_check <folder of received WSQ files> <host reference> <folder of PNG files>\n"
    "                             [<compression ratio>, 12 unless given]\n";

// The codec's error on a finger is what compressing the captured pixels at the capture's ratio
// and decoding them again gives; the package's image may lie this far off it (grey levels, root
// mean square), while another finger or a shifted one lies far beyond.
constexpr double kComponentRoadRatio = 12.0;
constexpr double kSlack = 0.5;

// The integration library's packages carry each finger as a WSQ image record: its class name
// "TWSQ" with length byte and terminator, the form byte 0 and the data size, then the WSQ data.
constexpr size_t kWsqRecordHead = 11;
size_t WsqStart(const std::vector<uint8_t>& bytes) {
  static const uint8_t kHead[] = {5, 'T', 'W', 'S', 'Q', 0, 0};
  return bytes.size() > kWsqRecordHead && std::equal(std::begin(kHead), std::end(kHead), bytes.begin()) ? kWsqRecordHead
                                                                                                        : 0;
}

double RootMeanSquare(const imaging::GreyImage& a, const imaging::GreyImage& b) {
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const double d = double(a.pixels[i]) - b.pixels[i];
    sum += d * d;
  }
  return std::sqrt(sum / double(a.pixels.size()));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // It takes no options: an argument that looks like one is a mistake, not a folder.
  const bool option = std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.rfind('-', 0) == 0; });
  if (option || (args.size() != 3 && args.size() != 4)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string received = argv[1], reference = argv[2], images = argv[3];
  const double ratio = argc == 5 ? std::strtod(argv[4], nullptr) : kComponentRoadRatio;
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
    const size_t start = WsqStart(stream);
    if (captured.isNull() || stream.empty() ||
        imaging::WsqDecode(stream.data() + start, stream.size() - start, 1, decoded) != imaging::WsqStatus::Ok ||
        decoded.width != captured.width() || decoded.height != captured.height()) {
      std::printf("finger %s: not in the package as captured\n", finger.c_str());
      ++failed;
      continue;
    }
    imaging::GreyImage pixels(captured.width(), captured.height());
    for (int y = 0; y < captured.height(); ++y)
      std::copy_n(captured.constScanLine(y), captured.width(),
                  pixels.pixels.begin() + std::ptrdiff_t{y} * captured.width());
    imaging::WsqEncodeOptions options;
    options.ratio = ratio;
    std::vector<uint8_t> again;
    imaging::WsqImage codec;
    if (imaging::WsqEncode(pixels, options, again) != imaging::WsqStatus::Ok ||
        imaging::WsqDecode(again.data(), again.size(), 1, codec) != imaging::WsqStatus::Ok) {
      std::printf("finger %s: cannot be compressed again\n", finger.c_str());
      ++failed;
      continue;
    }
    const double rms = RootMeanSquare(pixels, decoded), codecError = RootMeanSquare(pixels, codec);
    std::printf("finger %s: %dx%d, root mean square error %.2f (the codec's %.2f)\n", finger.c_str(), decoded.width,
                decoded.height, rms, codecError);
    if (rms > codecError + kSlack) ++failed;
  }
  std::printf("%d fingers checked, %d failed\n", checked, failed);
  return checked == 10 && failed == 0 ? 0 : 1;
}
