#include "simulators/SlapScannerModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "simulators/SyntheticFingerprint.h"

namespace simulators {

namespace {

// The device's view of the command set.
constexpr uint32_t kRollFrame = 0, kRegister = 2, kPreviewFrame = 5, kLeds = 6, kConfigPage = 8, kFirmware = 9,
                   kCaptureFrame = 10, kBeep = 11, kWav = 12, kSensor = 13, kKeys = 14, kCaptureWindow = 16,
                   kPreviewWindow = 17, kRollWindow = 18, kLcd = 19, kModelRecord = 23, kInfo = 32;
constexpr std::size_t kCommandSize = 32;
constexpr std::size_t kFrame50Size = 524'288;
constexpr int32_t kFrame50Width = 936, kFrame50Height = 560;
// The type-50 sensor window its model record gives (stored halved there).
constexpr int32_t kSensorWindow50Width = 500, kSensorWindow50Height = 500;
constexpr uint8_t kEmptyPlatenGrey = 235;
// The bulk packet of the scanners' high-speed pipes.
constexpr std::size_t kPacketBytes = 512;
// The finger of the roll scene and the width of skin that touches the platen.
constexpr int32_t kRollFingerWidth = 640, kRollFingerHeight = 560, kRollContactWidth = 180;

uint32_t wordAt(std::span<const uint8_t> bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
  return value;
}

void put16(std::vector<uint8_t>& record, std::size_t at, uint32_t value) {
  record[at] = static_cast<uint8_t>(value);
  record[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The scanner's own configuration: a little off the SDK's defaults, so a test sees that the
// record was read.
struct Configuration {
  uint32_t x, y, width, height, illumination;
  uint32_t exposures[3];
  uint32_t gains[4];
};

Configuration configurationOf(uint32_t type) {
  if (type == 32) return {90, 66, 3600, 2548, 1100, {271, 272, 273}, {27, 19, 16, 27}};
  if (type == 48) return {44, 148, 2496, 1496, 1100, {751, 752, 481}, {9, 10, 11, 12}};
  return {44, 148, 2496, 1496, 1100, {82, 79, 50}, {9, 10, 11, 12}};
}

// The optics of every type-50 scanner.
const SlapScannerOptics& optics50() {
  static const SlapScannerOptics optics(kFrame50Width, kFrame50Height);
  return optics;
}

bool isFingerScene(PlatenScene scene) { return scene == PlatenScene::Finger || scene == PlatenScene::FingerAside; }

// Types 0, 32 and 48 see the platen through sensor pixels narrower than the platen's: the SDK
// resamples each row of a capture or preview frame to the platen's width (1600 of the 2496
// columns, 2550 of 3600), so the platen's picture reaches those frames stretched across.
double platenColumnsPerSensorColumn(uint32_t type) { return type == 32 ? 2550.0 / 3600 : 1600.0 / 2496; }

// `picture` stretched across to `width` columns, linearly between its columns.
imaging::GreyImage stretchedAcross(const imaging::GreyImage& picture, int32_t width) {
  imaging::GreyImage frame(width, picture.height);
  const double step = static_cast<double>(picture.width) / width;
  std::vector<int32_t> left(static_cast<std::size_t>(width));
  std::vector<double> share(left.size());
  for (int32_t x = 0; x < width; ++x) {
    const double at = std::clamp((x + 0.5) * step - 0.5, 0.0, picture.width - 1.0);
    left[static_cast<std::size_t>(x)] = static_cast<int32_t>(at);
    share[static_cast<std::size_t>(x)] = at - left[static_cast<std::size_t>(x)];
  }
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* row = picture.Row(y);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t l = left[static_cast<std::size_t>(x)], r = std::min(l + 1, picture.width - 1);
      const double t = share[static_cast<std::size_t>(x)];
      frame.At(x, y) = static_cast<uint8_t>(std::lround(row[l] * (1 - t) + row[r] * t));
    }
  }
  return frame;
}

// Each `binning` x `binning` square of `picture` as one pixel, its mean.
imaging::GreyImage binned(const imaging::GreyImage& picture, int32_t binning) {
  if (binning == 1) return picture;
  imaging::GreyImage out(picture.width / binning, picture.height / binning);
  const int32_t area = binning * binning;
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x) {
      int32_t sum = 0;
      for (int32_t v = 0; v < binning; ++v)
        for (int32_t u = 0; u < binning; ++u) sum += picture.At(x * binning + u, y * binning + v);
      out.At(x, y) = static_cast<uint8_t>((sum + area / 2) / area);
    }
  return out;
}

// Where a single finger lies on the platen of types 0 and 48, as a share of its height: in the
// middle of the SDK's flat-finger window, the platen's lower middle part, where a scanner of
// these types guides the finger.
constexpr double kSingleFingerRow = 0.75;

// A live sensor's frames differ a little from one to the next while the finger lies still: each
// print pixel (far darker than the platen) moves by up to 2 grey levels, drawn from the frame's
// number, so that a run of frames is the same each time it is played. The empty platen and the
// dirt on it stay as they are.
void varyPrint(std::span<uint8_t> pixels, uint8_t platenGrey, uint64_t frameNumber) {
  const int print = platenGrey * 2 / 3;
  uint64_t state = frameNumber * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  uint64_t bits = 0;
  int left = 0;
  for (uint8_t& p : pixels) {
    if (left == 0) {
      // xorshift64*: one draw gives sixteen pixels their four bits.
      state ^= state >> 12;
      state ^= state << 25;
      state ^= state >> 27;
      bits = state * 0x2545F4914F6CDD1Dull;
      left = 16;
    }
    const int delta = static_cast<int>(bits & 15) % 5 - 2;
    bits >>= 4;
    --left;
    if (p < print) p = static_cast<uint8_t>(std::clamp(p + delta, 0, 255));
  }
}

}  // namespace

SlapScannerModel::SlapScannerModel(uint32_t type, uint32_t serial)
    : known_(type == 0 || type == 32 || type == 48 || type == 50),
      type_(type),
      serial_(serial),
      platenGrey_(kEmptyPlatenGrey) {
  finger_.seed = serial;
}

void SlapScannerModel::setFinger(const FingerSpec& finger) {
  finger_ = finger;
  forgetScenes(isFingerScene);
}

void SlapScannerModel::setFingerFromSlap(std::optional<int> slot) {
  fingerFromSlap_ = slot;
  forgetScenes(isFingerScene);
}

void SlapScannerModel::forgetScenes(bool (*which)(PlatenScene)) {
  ++scenesGeneration_;
  for (auto it = scenes_.begin(); it != scenes_.end();)
    it = which(std::get<2>(it->first)) ? scenes_.erase(it) : std::next(it);
}

void SlapScannerModel::setPlatenGrey(uint8_t grey) {
  platenGrey_ = grey;
  scenes_.clear();
  ++scenesGeneration_;
  rollMaster_ = {};
}

uint32_t SlapScannerModel::productNumber() const {
  switch (type_) {
    case 32:
      return 0x1024;
    case 48:
      return 0x1026;
    case 50:
      return 0x1027;
    default:
      return 0x1010;
  }
}

void SlapScannerModel::takeOutput(std::size_t limit, std::vector<uint8_t>& into) {
  if (transferEnds_.empty()) {
    into.clear();
    return;
  }
  std::size_t count = std::min(limit, transferEnds_.front() - outputStart_);
  // Resized over the bytes it held, which the copy replaces (a buffer kept from read to read is
  // not filled first); memcpy, as the sanitized build's run time copies byte by byte in memmove,
  // in which std::copy ends.
  into.resize(count);
  if (count > 0) std::memcpy(into.data(), output_.data() + outputStart_, count);
  outputStart_ += count;
  if (outputStart_ == transferEnds_.front()) transferEnds_.pop_front();
  if (outputStart_ == output_.size()) clearOutput();
}

bool SlapScannerModel::overflows(std::size_t limit) const {
  return !transferEnds_.empty() && transferEnds_.front() - outputStart_ > limit && limit % kPacketBytes != 0;
}

std::vector<std::vector<uint8_t>> SlapScannerModel::takeTransfers() {
  std::vector<std::vector<uint8_t>> transfers;
  while (!transferEnds_.empty()) takeOutput(transferEnds_.front() - outputStart_, transfers.emplace_back());
  return transfers;
}

void SlapScannerModel::putTransfers(const std::vector<std::vector<uint8_t>>& transfers) {
  for (const std::vector<uint8_t>& transfer : transfers) putBytes(transfer);
}

void SlapScannerModel::clearOutput() {
  output_.clear();
  outputStart_ = 0;
  transferEnds_.clear();
}

void SlapScannerModel::dropExpectedData() {
  expected_ = 0;
  sink_ = nullptr;
}

void SlapScannerModel::receive(std::span<const uint8_t> bytes) {
  if (expected_ > 0 && sink_ != nullptr) {
    std::size_t taken = std::min(expected_, bytes.size());
    sink_->insert(sink_->end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    expected_ -= taken;
    return;
  }
  if (bytes.size() < 8) return;  // no command is shorter than an opcode and one parameter
  std::array<uint32_t, 7> p{};
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = wordAt(bytes, 4 * (i + 1));
  command(wordAt(bytes, 0), p, bytes);
}

void SlapScannerModel::command(uint32_t opcode, const std::array<uint32_t, 7>& p, std::span<const uint8_t> packet) {
  switch (opcode) {
    case kRollFrame:
      ++framesSinceScene_;
      putFrame(opcode);
      break;
    case kRegister:
      registers_[p[0] >> 16] = p[0] & 0xFFFF;
      registerWrites_.push_back({p[0] >> 16, p[0] & 0xFFFF});
      if (type_ == 50) putWords({0, 0, 0, 0});
      break;
    case kPreviewFrame:
    case kCaptureFrame:
      ++framesSinceScene_;
      if (type_ == 50) {
        putFrame50(opcode);
      } else {
        putFrame(opcode);
      }
      break;
    case kLeds:
      leds_ = (leds_ | p[0]) & ~p[1];
      break;
    case kConfigPage: {
      putWords({0, 0, 0, 0});
      std::vector<uint8_t> page = configPage();
      putBytes(page);
      break;
    }
    case kFirmware:
      if (type_ == 50) {
        firmwareBlock50(p[0], packet);
      } else {
        firmware_.clear();
        expected_ = p[0];
        sink_ = &firmware_;
      }
      break;
    case kBeep:
      sounds_.push_back(p[0]);
      rolling_ = !rollScript_.empty();
      break;
    case kWav:
      wav_.clear();
      expected_ = p[0];
      sink_ = &wav_;
      break;
    case kSensor:
      if (p[0] != 0 && !sensorOn_) ++sensorStarts_;
      sensorOn_ = p[0] != 0;
      break;
    case kKeys:
      putWords({keys_ | tappedKeys_, 0, 0, 0});
      tappedKeys_ = 0;
      break;
    case kCaptureWindow:
    case kPreviewWindow:
    case kRollWindow:
      windows_[opcode] = {static_cast<int32_t>(p[0]),
                          static_cast<int32_t>(p[1]),
                          static_cast<int32_t>(p[2]),
                          static_cast<int32_t>(p[3]),
                          static_cast<int32_t>(p[4]),
                          p[5],
                          p[6]};
      break;
    case kLcd:
      lcd_.clear();
      expected_ = p[1];
      sink_ = &lcd_;
      break;
    case kModelRecord: {
      std::vector<uint8_t> record = modelRecord50();
      std::size_t at = std::min<std::size_t>(p[0], record.size() - 16);
      putBytes(std::span<const uint8_t>(record).subspan(at, 16));
      break;
    }
    case kInfo: {
      std::vector<uint8_t> block = infoBlock(p[0], p[1]);
      putBytes(block);
      break;
    }
    default:
      break;  // the firmware ignores what it does not know
  }
}

// Type-50 firmware: blocks of (offset << 16 | length) with their bytes from byte 8, each answered;
// the closing command (1, 0xC2) is a whole 32-byte command.
void SlapScannerModel::firmwareBlock50(uint32_t p1, std::span<const uint8_t> packet) {
  if (packet.size() == kCommandSize && p1 == 1) {
    if (!firmware_.empty()) firmware_[0] = static_cast<uint8_t>(wordAt(packet, 8));
    firmwareClosed_ = true;
  } else {
    std::size_t offset = p1 >> 16;
    std::size_t length = std::min<std::size_t>(p1 & 0xFFFF, packet.size() > 8 ? packet.size() - 8 : 0);
    if (offset == 0) {
      firmware_.clear();
      firmwareClosed_ = false;
    }
    if (firmware_.size() < offset + length) firmware_.resize(offset + length);
    std::copy_n(packet.begin() + 8, length, firmware_.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  putWords({0, 0, 0, 0});
}

void SlapScannerModel::putWords(std::initializer_list<uint32_t> words) {
  for (uint32_t word : words) {
    for (int i = 0; i < 4; ++i) output_.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  transferEnds_.push_back(output_.size());
}

void SlapScannerModel::putBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  output_.insert(output_.end(), bytes.begin(), bytes.end());
  transferEnds_.push_back(output_.size());
}

std::pair<int32_t, int32_t> SlapScannerModel::frameSize(uint32_t opcode) const {
  if (type_ == 50) return {kFrame50Width, kFrame50Height};
  uint32_t window = opcode == kRollFrame ? kRollWindow : opcode == kPreviewFrame ? kPreviewWindow : kCaptureWindow;
  auto found = windows_.find(window);
  if (found == windows_.end()) {
    Configuration config = configurationOf(type_);
    if (opcode == kRollFrame) return {800, 750};
    return {static_cast<int32_t>(config.width), static_cast<int32_t>(config.height)};
  }
  int32_t width = std::max(found->second.width, 1);
  int32_t height = std::max(found->second.height, 1);
  // The preview window is read out at half size (the SDK corrects and judges its frames so).
  if (window == kPreviewWindow) return {std::max(width / 2, 1), std::max(height / 2, 1)};
  return {width, height};
}

void SlapScannerModel::prepareScene(PlatenScene scene) {
  if (type_ == 50) {
    sceneImage(kFrame50Width, kFrame50Height, scene, 0);
    return;
  }
  for (uint32_t opcode : {kCaptureFrame, kPreviewFrame}) {
    auto [width, height] = frameSize(opcode);
    sceneImage(width, height, scene, binningOf(opcode));
  }
}

void SlapScannerModel::setSlapKind(SlapKind kind) {
  if (kind == slapKind_) return;
  slapKind_ = kind;
  // The frames made of the other hand are of no use any more, nor its fingers shown alone.
  forgetScenes([](PlatenScene scene) { return scene == PlatenScene::Slap || isFingerScene(scene); });
}

void SlapScannerModel::setSlapTurn(double degrees) {
  if (degrees == slapTurn_) return;
  slapTurn_ = degrees;
  forgetScenes([](PlatenScene scene) { return scene == PlatenScene::Slap || isFingerScene(scene); });
}

PlatenScene SlapScannerModel::sceneOf(uint32_t opcode) const {
  return opcode == kCaptureFrame && captureScene_ ? *captureScene_ : scene_;
}

int32_t SlapScannerModel::binningOf(uint32_t opcode) const {
  if (opcode == kRollFrame) return 0;
  return opcode == kPreviewFrame && windows_.count(kPreviewWindow) != 0 ? 2 : 1;
}

std::optional<SlapScannerModel::SceneDrawing> SlapScannerModel::sceneToDraw(std::span<const uint8_t> bytes) const {
  if (expected_ > 0 || bytes.size() != kCommandSize) return std::nullopt;
  uint32_t opcode = wordAt(bytes, 0);
  if (opcode != kRollFrame && opcode != kPreviewFrame && opcode != kCaptureFrame) return std::nullopt;
  if (opcode == kRollFrame && !rollScript_.empty()) return std::nullopt;
  if (type_ == 50 && (opcode == kRollFrame || queryAnnounces_)) return std::nullopt;
  auto [width, height] = type_ == 50 ? std::pair{kFrame50Width, kFrame50Height} : frameSize(opcode);
  SceneDrawing drawing = drawingOf(width, height, sceneOf(opcode), binningOf(opcode));
  if (scenes_.count(sceneKey(drawing)) != 0) return std::nullopt;
  return drawing;
}

SlapScannerModel::SceneDrawing SlapScannerModel::drawingOf(int32_t width, int32_t height, PlatenScene scene,
                                                           int32_t binning) const {
  return {width,
          height,
          scene,
          type_,
          serial_,
          slapKind_,
          slapTurn_,
          finger_,
          fingerFromSlap_,
          platenGrey_,
          type_ == 50 ? 0 : binning,
          scenesGeneration_};
}

void SlapScannerModel::keepScene(const SceneDrawing& drawing, imaging::GreyImage image) {
  if (drawing.generation != scenesGeneration_) return;
  scenes_.emplace(sceneKey(drawing), std::move(image));
}

const imaging::GreyImage& SlapScannerModel::sceneImage(int32_t width, int32_t height, PlatenScene scene,
                                                       int32_t binning) {
  SceneDrawing drawing = drawingOf(width, height, scene, binning);
  auto key = sceneKey(drawing);
  auto found = scenes_.find(key);
  if (found != scenes_.end()) return found->second;
  return scenes_.emplace(key, drawScene(drawing)).first->second;
}

imaging::GreyImage SlapScannerModel::drawScene(const SceneDrawing& drawing) {
  imaging::GreyImage image;
  if (drawing.type == 50) {
    image = optics50().frameOf(platenPicture(drawing, optics50().platenWidth(), optics50().platenHeight()),
                               drawing.platenGrey);
  } else if (drawing.binning > 0) {
    const int32_t binning = drawing.binning;
    const auto platenWidth =
        static_cast<int32_t>(std::lround(drawing.width * platenColumnsPerSensorColumn(drawing.type)));
    image = stretchedAcross(
        binned(platenPicture(drawing, std::max(platenWidth, 1) * binning, drawing.height * binning), binning),
        drawing.width);
  } else {
    image = platenPicture(drawing, drawing.width, drawing.height);
  }
  // The dirt lies on the sensor's window, where no optics come between.
  if (drawing.scene == PlatenScene::Dirt) {
    // Every seventh point of the 4-pixel lattice a little darker, over a square in the middle.
    int side = std::min(image.width, image.height) / 3;
    for (int y = (image.height - side) / 2 & ~3; y < (image.height + side) / 2; y += 4) {
      for (int x = (image.width - side) / 2 & ~3; x < (image.width + side) / 2; x += 4) {
        if ((3 * (x / 4) + 5 * (y / 4)) % 7 == 0) image.At(x, y) = static_cast<uint8_t>(drawing.platenGrey - 62);
      }
    }
  }
  return image;
}

imaging::GreyImage SlapScannerModel::platenPicture(const SceneDrawing& drawing, int32_t width, int32_t height) {
  const PlatenScene scene = drawing.scene;
  const uint8_t platenGrey = drawing.platenGrey;
  imaging::GreyImage image(width, height, platenGrey);
  if (scene == PlatenScene::GridTarget) {
    auto onLine = [](int32_t at) { return std::abs(at % kGridPitch - kGridPitch / 2) <= kGridLineWidth / 2; };
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        if (onLine(x) || onLine(y)) image.At(x, y) = kGridInk;
    return image;
  }
  imaging::GreyImage print;
  SlapSpec slap;
  slap.kind = drawing.slapKind;
  slap.width = std::min(width, kMaxSyntheticSide);
  slap.height = std::min(height, kMaxSyntheticSide);
  slap.seed = drawing.serial;
  slap.rotation = drawing.slapTurn;
  // Thumbs lie on the platen down past their first joint, its crease across them.
  slap.below_joint = drawing.slapKind == SlapKind::TwoThumbs;
  if (scene == PlatenScene::Slap) {
    print = KeptSyntheticSlap(slap).image;
  } else if (isFingerScene(scene) && drawing.fingerFromSlap) {
    // The same impression as in the slap, as a finger put down again the same way.
    const SyntheticSlapPrint hand = KeptSyntheticSlap(slap);
    const int slot = *drawing.fingerFromSlap;
    if (slot >= 0 && slot < static_cast<int>(hand.fingers.size())) {
      const SlapFingerTruth& finger = hand.fingers[static_cast<std::size_t>(slot)];
      print = imaging::GreyImage(finger.box_width, finger.box_height);
      for (int y = 0; y < finger.box_height; ++y)
        std::copy_n(hand.image.Row(finger.box_y + y) + finger.box_x, finger.box_width, print.Row(y));
    }
  } else if (isFingerScene(scene)) {
    print = SyntheticFinger(drawing.finger);
    // Pressed hardest in its middle: the ridges fade towards the rim, as a live finger's do.
    double cx = print.width / 2.0, cy = print.height / 2.0, reach = std::min(cx, cy);
    for (int y = 0; y < print.height; ++y) {
      for (int x = 0; x < print.width; ++x) {
        double d = std::hypot(x - cx, y - cy) / reach;
        double keep = std::clamp(1.0 - 0.6 * d * d, 0.0, 1.0);
        print.At(x, y) = static_cast<uint8_t>(255 - std::lround((255 - print.At(x, y)) * keep));
      }
    }
  }
  // The print in the middle of the platen (a single finger of types 0 and 48 a little lower, or
  // aside), its white left out.
  int dx = (width - print.width) / 2, dy = (height - print.height) / 2;
  if (isFingerScene(scene) && (drawing.type == 0 || drawing.type == 48))
    dy = static_cast<int>(std::lround(height * kSingleFingerRow)) - print.height / 2;
  if (scene == PlatenScene::FingerAside) dx -= width / 4;
  for (int y = 0; y < print.height; ++y) {
    if (y + dy < 0 || y + dy >= height) continue;
    for (int x = 0; x < print.width; ++x) {
      if (x + dx >= 0 && x + dx < width) image.At(x + dx, y + dy) = std::min(print.At(x, y), platenGrey);
    }
  }
  return image;
}

void SlapScannerModel::setRollScript(std::vector<int32_t> centres) {
  rollScript_ = std::move(centres);
  rollAt_ = 0;
  rolling_ = false;
}

imaging::GreyImage SlapScannerModel::rollMaster(int32_t width, int32_t height) const {
  FingerSpec spec;
  spec.width = std::min(width, kRollFingerWidth);
  spec.height = std::min(height, kRollFingerHeight);
  spec.seed = serial_;
  spec.noise = 0;
  const imaging::GreyImage print = SyntheticFinger(spec);
  imaging::GreyImage image(width, height, platenGrey_);
  const int dx = (width - print.width) / 2, dy = (height - print.height) / 2;
  for (int y = 0; y < print.height; ++y) {
    for (int x = 0; x < print.width; ++x) image.At(x + dx, y + dy) = std::min(print.At(x, y), platenGrey_);
  }
  return image;
}

void SlapScannerModel::rollFrame(int32_t width, int32_t height, std::span<uint8_t> frame) {
  if (rollMaster_.width != width || rollMaster_.height != height) rollMaster_ = rollMaster(width, height);
  const int32_t centre = rollScript_[rollAt_];
  if (rolling_ && rollAt_ + 1 < rollScript_.size()) ++rollAt_;
  if (centre == kRollLifted) return;
  // The skin touches the platen in an ellipse around the centre.
  const double halfWidth = kRollContactWidth / 2.0, halfHeight = kRollFingerHeight * 0.45;
  for (int y = 0; y < height; ++y) {
    const double v = (y - height / 2) / halfHeight;
    const std::span<uint8_t> row = frame.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
    for (int x = std::max(0, centre - kRollContactWidth / 2); x <= std::min(width - 1, centre + kRollContactWidth / 2);
         ++x) {
      const double u = (x - centre) / halfWidth;
      if (u * u + v * v <= 1) row[static_cast<std::size_t>(x)] = rollMaster_.At(x, y);
    }
  }
}

void SlapScannerModel::putFrame(uint32_t opcode) {
  auto [width, height] = frameSize(opcode);
  if (opcode == kRollFrame && !rollScript_.empty()) {
    // Drawn where the transfer is held, without a frame of its own.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    putWords({static_cast<uint32_t>(size), static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0});
    const std::size_t at = output_.size();
    output_.insert(output_.end(), size, platenGrey_);
    rollFrame(width, height, std::span<uint8_t>(output_).subspan(at));
    transferEnds_.push_back(output_.size());
    return;
  }
  const imaging::GreyImage& image = sceneImage(width, height, sceneOf(opcode), binningOf(opcode));
  uint32_t announced = queryAnnounces_.value_or(static_cast<uint32_t>(image.pixels.size()));
  putWords({announced, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0});
  if (!queryAnnounces_) putLiveFrame(image.pixels, image.pixels.size());
}

void SlapScannerModel::putLiveFrame(const std::vector<uint8_t>& picture, std::size_t size) {
  const uint64_t frameNumber = ++framesRead_;
  if (size == 0) return;
  // Varied where the transfer is held, without a frame of its own.
  const std::size_t at = output_.size();
  const std::size_t kept = std::min(size, picture.size());
  output_.resize(at + size, 0);
  std::memcpy(output_.data() + at, picture.data(), kept);  // see takeOutput
  varyPrint(std::span<uint8_t>(output_).subspan(at, kept), platenGrey_, frameNumber);
  transferEnds_.push_back(output_.size());
}

void SlapScannerModel::putFrame50(uint32_t opcode) {
  if (queryAnnounces_) {
    putWords({*queryAnnounces_, kFrame50Width, kFrame50Height, 0});
    return;
  }
  putWords({static_cast<uint32_t>(frameStatus_[0]) << 16,
            frameStatus_[1] | static_cast<uint32_t>(frameStatus_[2]) << 16,
            frameStatus_[3] | static_cast<uint32_t>(frameStatus_[4]) << 16, 0});
  const imaging::GreyImage& image = sceneImage(kFrame50Width, kFrame50Height, sceneOf(opcode), 0);
  putLiveFrame(image.pixels, kFrame50Size);
}

std::vector<uint8_t> SlapScannerModel::configPage() const {
  std::vector<uint8_t> page(4096, 0);
  Configuration config = configurationOf(type_);
  page[258] = 1;    // hardware major
  page[259] = 2;    // hardware minor
  page[276] = 255;  // model code: the device type
  put16(page, 288, config.x);
  put16(page, 290, config.y);
  put16(page, 292, config.width);
  put16(page, 294, config.height);
  for (int i = 0; i < 3; ++i) put16(page, 320 + 2 * i, config.exposures[i]);
  for (int i = 0; i < 4; ++i) put16(page, 326 + 2 * i, config.gains[i]);
  put16(page, 352, config.illumination);
  for (const auto& [offset, value] : configValues_) {
    if (offset + 1 < page.size()) put16(page, offset, value);
  }
  return page;
}

std::vector<uint8_t> SlapScannerModel::modelRecord50() const {
  std::vector<uint8_t> record(144, 0);
  record[18] = 2;
  record[19] = 1;
  record[36] = 255;
  const uint32_t geometry[4] = {32, 20, 936, 556};
  for (int i = 0; i < 4; ++i) put16(record, 48 + 2 * i, geometry[i]);
  put16(record, 56, 0);
  put16(record, 58, 0);
  put16(record, 60, kSensorWindow50Width / 2);
  put16(record, 62, kSensorWindow50Height / 2);
  const uint32_t exposures[3] = {120, 110, 100};
  for (int i = 0; i < 3; ++i) put16(record, 64 + 2 * i, exposures[i]);
  for (int i = 0; i < 4; ++i) put16(record, 70 + 2 * i, 20 + i);
  put16(record, 80, 900);
  for (int i = 0; i < 5; ++i) {
    put16(record, 96 + 2 * i, 100 + i);
    put16(record, 112 + 2 * i, 110 + 3 * i);
  }
  return record;
}

std::vector<uint8_t> SlapScannerModel::infoBlock(uint32_t p1, uint32_t p2) const {
  std::vector<uint8_t> block(p1 == 160 ? 160 : 32, 0);
  if (p1 == 160) {
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(serial_ >> (8 * i));
    std::memcpy(&block[64], "HW 2.1", 6);
  } else if (p2 == 1) {
    // The serial block: a mark of 1, then seven bytes of the serial number, high byte first.
    block[0] = 1;
    for (int i = 0; i < 7; ++i) block[1 + i] = static_cast<uint8_t>(static_cast<uint64_t>(serial_) >> (8 * (6 - i)));
  } else {
    std::memcpy(&block[27], "1.20", 4);
  }
  return block;
}

}  // namespace simulators
