#pragma once
// What a simulated slap scanner of type 0, 32, 48 or 50 does with the bytes it receives on its
// write pipe, and what it then holds ready for its read pipe. It speaks the scanner's command
// bytes as the device side sees them (32-byte commands, 16-byte replies, data behind them); the
// socket, the pipes and the faults are SlapScannerSimulator's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "imaging/GreyImage.h"
#include "simulators/SlapScannerOptics.h"
#include "simulators/SyntheticFingerprint.h"

namespace simulators {

// A camera window as the scanner was told it: y, x, width, height, depth, exposure, flag bytes.
struct ScannerWindow {
  int32_t y = 0, x = 0, width = 0, height = 0, depth = 0;
  uint32_t exposure = 0, flags = 0;
};

// What lies on the platen when a frame is read: nothing, a slap of synthetic fingers, a faint
// smudge of specks in the middle (on the sensor's window, in front of the optics), one finger in
// the middle of the flat-finger window (lower on the platen of types 0 and 48), that finger a
// quarter of the platen's width to the left, or a grid target (a test chart of straight lines).
// The type-50 scanner sees the platen through its optics (simulators/SlapScannerOptics.h).
enum class PlatenScene { Empty, Slap, Dirt, Finger, FingerAside, GridTarget };

// The grid target's lines, across and down: kGridLineWidth pixels of the platen's picture wide,
// centred on pixel kGridPitch / 2 + k x kGridPitch (k = 0, 1, ...), in the grey kGridInk.
inline constexpr int32_t kGridPitch = 50, kGridLineWidth = 3;
inline constexpr uint8_t kGridInk = 40;

class SlapScannerModel {
 public:
  // A type the simulator does not model leaves the model unusable (`known()` false).
  SlapScannerModel(uint32_t type, uint32_t serial);

  bool known() const { return known_; }
  uint32_t type() const { return type_; }
  // The USB product number of the type, which names the scanner in its path.
  uint32_t productNumber() const;
  // The pipe the scanner sends on: 0, or 1 for type 50 (whose pipes are the other way round).
  uint8_t readPipe() const { return type_ == 50 ? 1 : 0; }

  // One transfer received on the write pipe: a command, or the next piece of a command's data.
  void receive(std::span<const uint8_t> bytes);

  // The picture a frame command needs before `receive` can answer it, with everything it is drawn
  // from, so that the simulator can draw it without holding the model (drawing a slap takes a
  // while). Nothing when the transfer reads no frame or its picture is made already.
  struct SceneDrawing {
    int32_t width = 0, height = 0;
    PlatenScene scene = PlatenScene::Empty;
    uint32_t type = 0, serial = 0;
    SlapKind slapKind = SlapKind::RightFour;
    double slapTurn = 0;
    FingerSpec finger;
    std::optional<int> fingerFromSlap;
    uint8_t platenGrey = 0;
    int32_t binning = 1;
    uint64_t generation = 0;  // of the model's pictures when asked
  };
  std::optional<SceneDrawing> sceneToDraw(std::span<const uint8_t> bytes) const;
  static imaging::GreyImage drawScene(const SceneDrawing& drawing);
  // Keeps the picture drawn for `drawing`, unless the pictures were dropped meanwhile.
  void keepScene(const SceneDrawing& drawing, imaging::GreyImage image);
  // Bytes held ready for the read pipe, as the transfers the scanner sends (a reply, the data
  // behind it), which keep their bounds as on a USB pipe.
  std::size_t available() const { return output_.size() - outputStart_; }
  // Takes up to `limit` bytes of the oldest transfer into `into` (replacing what it held): a read
  // ends with the transfer it meets.
  void takeOutput(std::size_t limit, std::vector<uint8_t>& into);
  // A read of `limit` bytes that ends inside a packet of the oldest transfer: the packet does not
  // fit, and the read fails as on USB.
  bool overflows(std::size_t limit) const;
  // The transfers held ready, taken off the pipe; `putTransfers` sends them later.
  std::vector<std::vector<uint8_t>> takeTransfers();
  void putTransfers(const std::vector<std::vector<uint8_t>>& transfers);
  // A reset of the read pipe drops them.
  void clearOutput();
  // True while a command's data is still to come.
  bool expectsData() const { return expected_ > 0; }
  // A reset of the write pipe drops a command's data still expected.
  void dropExpectedData();

  // Test control and observation.
  // Keys held down until set otherwise.
  void setKeys(uint32_t bits) { keys_ = bits; }
  // Keys pressed and let go: the next key-status read reports them besides the held ones.
  void tapKeys(uint32_t bits) { tappedKeys_ |= bits; }
  void setFrameStatus(const std::array<uint16_t, 5>& words) { frameStatus_ = words; }
  void setScene(PlatenScene scene) {
    scene_ = scene;
    framesSinceScene_ = 0;
  }
  // Frames read (preview, capture or roll) since the scene was last set: a scanner reads frames
  // only while a capture runs, so a test sees from it that a capture is reading the platen it set.
  std::size_t framesSinceScene() const { return framesSinceScene_; }
  // The hand a slap scene shows (the right four fingers at first), and the degrees it is turned
  // counter-clockwise (0 at first).
  void setSlapKind(SlapKind kind);
  void setSlapTurn(double degrees);
  // The finger the finger scenes show (at first one drawn from the serial number, 500 square).
  void setFinger(const FingerSpec& finger);
  // Or, with a slot, that finger (left to right) of the slap the slap scene shows, cut out by its
  // box: the finger of a slap presented alone again. Without a slot, setFinger's finger again.
  void setFingerFromSlap(std::optional<int> slot);
  // Makes the frames of `scene` for the current capture and preview windows now, so that a later
  // change to the scene answers the next frame read without delay.
  void prepareScene(PlatenScene scene);
  // What the frames read through the capture window (command 10) show instead of the scene, for
  // a finger lifted just as the capture frame is read; nothing gives them the scene again.
  void setCaptureScene(std::optional<PlatenScene> scene) { captureScene_ = scene; }
  // A finger rolled across the roll window: each roll frame shows the skin touching the platen in
  // a strip around the next of `centres` (frame columns; kRollLifted: no finger). The finger rests
  // on the first centre until the scanner beeps, as an operator waits for the roll-start sound,
  // and stays on the last one. An empty script ends the roll scene.
  static constexpr int32_t kRollLifted = -1;
  void setRollScript(std::vector<int32_t> centres);
  // The finger of the roll scene laid flat on a platen of that size.
  imaging::GreyImage rollMaster(int32_t width, int32_t height) const;
  // The grey of the empty platen (235 unless set).
  void setPlatenGrey(uint8_t grey);
  // A 16-bit value of the configuration page that replaces the scanner's own.
  void setConfigValue(std::size_t offset, uint16_t value) { configValues_[offset] = value; }
  // Frame replies announce `bytes` and carry no data (a scanner with nothing to give).
  void setQueryAnnounces(std::optional<uint32_t> bytes) { queryAnnounces_ = bytes; }
  const std::map<uint32_t, uint32_t>& registers() const { return registers_; }
  const std::vector<std::pair<uint32_t, uint32_t>>& registerWrites() const { return registerWrites_; }
  uint32_t leds() const { return leds_; }
  const std::vector<uint32_t>& sounds() const { return sounds_; }
  const std::vector<uint8_t>& wavSamples() const { return wav_; }
  const std::vector<uint8_t>& lcdImage() const { return lcd_; }
  const std::vector<uint8_t>& firmware() const { return firmware_; }
  bool firmwareClosed() const { return firmwareClosed_; }
  bool sensorOn() const { return sensorOn_; }
  // How often the sensor was switched on: once a capture, and once when the scanner is opened.
  uint32_t sensorStarts() const { return sensorStarts_; }
  const std::map<uint32_t, ScannerWindow>& windows() const { return windows_; }
  // The frame size a frame read with `opcode` now gives.
  std::pair<int32_t, int32_t> frameSize(uint32_t opcode) const;

 private:
  void command(uint32_t opcode, const std::array<uint32_t, 7>& p, std::span<const uint8_t> packet);
  void firmwareBlock50(uint32_t p1, std::span<const uint8_t> packet);
  // Each put is one transfer to the host.
  void putWords(std::initializer_list<uint32_t> words);
  void putBytes(std::span<const uint8_t> bytes);
  void putFrame(uint32_t opcode);
  void putFrame50(uint32_t opcode);
  // The scene's picture as the next frame, a little different from the last (see varyPrint), in a
  // transfer of `size` bytes: the picture cut to that size, or followed by zeros up to it.
  void putLiveFrame(const std::vector<uint8_t>& picture, std::size_t size);
  PlatenScene sceneOf(uint32_t opcode) const;
  // The frame of `scene` (made once): the platen's picture, through the optics of type 50; in the
  // capture and preview frames of the others (`binning` 1, or 2 for a half-size read-out)
  // stretched across to the sensor's columns; as drawn in roll frames (`binning` 0).
  const imaging::GreyImage& sceneImage(int32_t width, int32_t height, PlatenScene scene, int32_t binning);
  // The `binning` of frames read with `opcode`.
  int32_t binningOf(uint32_t opcode) const;
  SceneDrawing drawingOf(int32_t width, int32_t height, PlatenScene scene, int32_t binning) const;
  using SceneKey = std::tuple<int32_t, int32_t, PlatenScene, int32_t>;
  static SceneKey sceneKey(const SceneDrawing& drawing) {
    return {drawing.width, drawing.height, drawing.scene, drawing.binning};
  }
  static imaging::GreyImage platenPicture(const SceneDrawing& drawing, int32_t width, int32_t height);
  // Drops the frames made of the scenes `which` names.
  void forgetScenes(bool (*which)(PlatenScene));
  // The next frame of the roll script, drawn on `frame` (width x height, the empty platen).
  void rollFrame(int32_t width, int32_t height, std::span<uint8_t> frame);
  std::vector<uint8_t> configPage() const;
  std::vector<uint8_t> modelRecord50() const;
  std::vector<uint8_t> infoBlock(uint32_t p1, uint32_t p2) const;

  bool known_;
  uint32_t type_;
  uint32_t serial_;
  std::vector<uint8_t> output_;
  std::size_t outputStart_ = 0;
  std::deque<std::size_t> transferEnds_;  // in output_, oldest first
  // A command's data still to come, and where it goes.
  std::size_t expected_ = 0;
  std::vector<uint8_t>* sink_ = nullptr;

  uint32_t keys_ = 0;
  uint32_t tappedKeys_ = 0;
  std::array<uint16_t, 5> frameStatus_{};
  PlatenScene scene_ = PlatenScene::Empty;
  std::size_t framesSinceScene_ = 0;
  uint64_t framesRead_ = 0;  // the frames' numbers, which seed their variation
  SlapKind slapKind_ = SlapKind::RightFour;
  double slapTurn_ = 0;
  FingerSpec finger_;
  std::optional<int> fingerFromSlap_;
  std::optional<PlatenScene> captureScene_;
  std::optional<uint32_t> queryAnnounces_;
  std::map<uint32_t, uint32_t> registers_;
  std::vector<std::pair<uint32_t, uint32_t>> registerWrites_;
  uint32_t leds_ = 0;
  std::vector<uint32_t> sounds_;
  std::vector<uint8_t> wav_, lcd_, firmware_;
  bool firmwareClosed_ = false;
  bool sensorOn_ = false;
  uint32_t sensorStarts_ = 0;
  std::map<uint32_t, ScannerWindow> windows_;
  // Frames by width, height, scene and binning.
  std::map<SceneKey, imaging::GreyImage> scenes_;
  uint64_t scenesGeneration_ = 0;  // counts the times pictures were dropped
  uint8_t platenGrey_;
  std::vector<int32_t> rollScript_;
  std::size_t rollAt_ = 0;
  bool rolling_ = false;
  imaging::GreyImage rollMaster_;
  std::map<std::size_t, uint16_t> configValues_;
};

}  // namespace simulators
