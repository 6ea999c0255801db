#include "simulators/SlapScannerConsole.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace simulators {

namespace {

// The side of a finger put down alone, as the single-finger sensor takes it.
constexpr int kFingerSide = 416;
// How hard "press" pushes a finger down.
constexpr double kPressedPressure = 0.9;
constexpr int kRollFrames = 20;
// The five status words of the empty platen, and those a live finger raises as it arrives.
constexpr std::array<uint16_t, 5> kRestingWords{1000, 1000, 1000, 1000, 1000};
constexpr std::array<uint16_t, 5> kLiveWords{1000, 1300, 1300, 1300, 1000};

// "read" or "write": the pipe a fault is for (toHost true for the read pipe).
bool ReadPipeWord(std::istringstream& words, bool& toHost) {
  std::string pipe;
  if (!(words >> pipe) || (pipe != "read" && pipe != "write")) return false;
  toHost = pipe == "read";
  return true;
}

bool AtEnd(std::istringstream& words) {
  std::string rest;
  return !(words >> rest);
}

// The slap that holds the named finger of a hand ("right" or "left"; "thumb" to "little"), and
// the finger's place in it from the left, as the slaps lie on the platen.
std::optional<std::pair<SlapKind, int>> FingerOfSlap(const std::string& hand, const std::string& finger) {
  constexpr std::array<const char*, 4> kFourFingers{"index", "middle", "ring", "little"};
  if (hand != "right" && hand != "left") return std::nullopt;
  const bool right = hand == "right";
  if (finger == "thumb") return std::pair{SlapKind::TwoThumbs, right ? 1 : 0};
  for (std::size_t i = 0; i < kFourFingers.size(); ++i) {
    const int place = static_cast<int>(i);
    if (finger == kFourFingers[i])
      return std::pair{right ? SlapKind::RightFour : SlapKind::LeftFour, right ? place : 3 - place};
  }
  return std::nullopt;
}

void Place(SlapScannerSimulator& scanner, const ConsoleState& state, PlatenScene scene) {
  scanner.withModel([&](SlapScannerModel& model) {
    model.setScene(scene);
    model.setFrameStatus(state.live ? kLiveWords : kRestingWords);
  });
}

std::string Fault(SlapScannerSimulator& scanner, SlapScannerFault::Kind kind, std::istringstream& words,
                  bool takesValue) {
  SlapScannerFault fault;
  fault.kind = kind;
  if (!ReadPipeWord(words, fault.toHost)) return "";
  if (takesValue) {
    long long value = -1;
    if (!(words >> value) || value < 0 || value > UINT32_MAX) return "";
    fault.value = static_cast<uint32_t>(value);
  }
  if (!AtEnd(words)) return "";
  scanner.injectFault(fault);
  return "armed";
}

std::string Run(SlapScannerSimulator& scanner, ConsoleState& state, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  if (!(words >> command)) return "";
  if (command == "help") return AtEnd(words) ? kConsoleHelp : "";
  if (command == "slap") {
    std::string hand;
    words >> hand;
    if (!AtEnd(words)) return "";
    SlapKind kind;
    if (hand == "right") {
      kind = SlapKind::RightFour;
    } else if (hand == "left") {
      kind = SlapKind::LeftFour;
    } else if (hand == "thumbs") {
      kind = SlapKind::TwoThumbs;
    } else {
      return "";
    }
    scanner.withModel([&](SlapScannerModel& model) { model.setSlapKind(kind); });
    Place(scanner, state, PlatenScene::Slap);
    state.fingerOn = false;
    return "placed";
  }
  if (command == "finger") {
    FingerSpec finger;
    finger.width = finger.height = kFingerSide;
    if (!ReadFingerWords(words, finger)) return "";
    state.finger = finger;
    state.fingerOn = true;
    scanner.withModel([&](SlapScannerModel& model) {
      model.setFingerFromSlap(std::nullopt);
      model.setFinger(finger);
    });
    Place(scanner, state, PlatenScene::Finger);
    return "placed";
  }
  if (command == "alone") {
    std::string hand, name;
    words >> hand >> name;
    const auto slapFinger = FingerOfSlap(hand, name);
    if (!slapFinger || !AtEnd(words)) return "";
    scanner.withModel([&](SlapScannerModel& model) {
      model.setSlapKind(slapFinger->first);
      model.setFingerFromSlap(slapFinger->second);
    });
    Place(scanner, state, PlatenScene::Finger);
    state.fingerOn = false;  // not one that "press" pushes down
    return "placed";
  }
  if (command == "roll") {
    int from = 0, to = 0, frames = kRollFrames;
    if (!(words >> from >> to) || from < 0 || to < 0) return "";
    if (int given = 0; words >> given) {
      frames = given;
      if (frames < 2 || frames > 1000 || !AtEnd(words)) return "";
    } else if (!words.eof()) {
      return "";
    }
    std::vector<int32_t> centres;
    for (int i = 0; i < frames; ++i) centres.push_back(from + (to - from) * i / (frames - 1));
    scanner.withModel([&](SlapScannerModel& model) {
      model.setRollScript(std::move(centres));
      model.setFrameStatus(state.live ? kLiveWords : kRestingWords);
    });
    return "rolling";
  }
  if (command == "keys" || command == "tap") {
    long long bits = -1;
    if (!(words >> bits) || bits < 0 || bits > UINT32_MAX || !AtEnd(words)) return "";
    scanner.withModel([&](SlapScannerModel& model) {
      if (command == "keys") {
        model.setKeys(static_cast<uint32_t>(bits));
      } else {
        model.tapKeys(static_cast<uint32_t>(bits));
      }
    });
    return "keys";
  }
  if (command == "stall") return Fault(scanner, SlapScannerFault::Stall, words, false);
  if (command == "fail") return Fault(scanner, SlapScannerFault::Failure, words, false);
  if (command == "short") return Fault(scanner, SlapScannerFault::ShortTransfer, words, true);
  if (command == "delay") return Fault(scanner, SlapScannerFault::Delay, words, true);
  // The commands below take no words.
  if (!AtEnd(words)) return "";
  if (command == "press") {
    if (!state.fingerOn) return "";
    state.finger.pressure = kPressedPressure;
    scanner.withModel([&](SlapScannerModel& model) { model.setFinger(state.finger); });
    return "pressed";
  }
  if (command == "lift") {
    state.fingerOn = false;
    scanner.withModel([](SlapScannerModel& model) {
      model.setScene(PlatenScene::Empty);
      model.setRollScript({});
      model.setFrameStatus(kRestingWords);
    });
    return "lifted";
  }
  if (command == "dirt" || command == "grid") {
    state.fingerOn = false;
    scanner.withModel([&](SlapScannerModel& model) {
      model.setScene(command == "dirt" ? PlatenScene::Dirt : PlatenScene::GridTarget);
      model.setFrameStatus(kRestingWords);
    });
    return "placed";
  }
  if (command == "live" || command == "fake") {
    state.live = command == "live";
    return command;
  }
  if (command == "unplug") {
    scanner.stop();
    return "unplugged";
  }
  if (command == "plug") return scanner.start() ? "plugged" : "";
  if (command == "sensor") {
    std::string answer;
    scanner.withModel([&](SlapScannerModel& model) {
      answer = std::string(model.sensorOn() ? "sensor on " : "sensor off ") + std::to_string(model.sensorStarts());
    });
    return answer;
  }
  return "";
}

}  // namespace

std::string RunConsoleLine(SlapScannerSimulator& scanner, ConsoleState& state, const std::string& line) {
  std::string answer = Run(scanner, state, line);
  return answer.empty() ? "refused: " + line : answer;
}

}  // namespace simulators
