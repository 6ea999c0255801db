#include "stand_ins/TpsimScript.h"

#include <fstream>
#include <limits>
#include <sstream>

#include "simulators/SyntheticFingerprint.h"

namespace tpapi {

namespace {

// A whole decimal number within [low, high].
bool ReadNumber(std::istringstream& words, int32_t low, int32_t high, int32_t& value) {
  long long read = 0;
  if (!(words >> read) || read < low || read > high) return false;
  value = static_cast<int32_t>(read);
  return true;
}

// The side of a finger laid alone, as the slap scanner's console lays it.
constexpr int kFingerSide = 416;

// The rest of a finger line: the finger's words and nothing after them.
std::optional<ScriptedAcquisition> ReadFingerLine(std::istringstream& words, bool& refused) {
  simulators::FingerSpec finger;
  finger.width = finger.height = kFingerSide;
  std::string extra;
  if (!simulators::ReadFingerWords(words, finger) || (words.clear(), words >> extra)) {
    refused = true;
    return std::nullopt;
  }
  ScriptedAcquisition acquisition;
  acquisition.finger = finger;
  acquisition.steps = {{TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE}, {TP_STATUS_FINAL_IMAGE, 0, 0, TPSIM_FILL_SLAP}};
  return acquisition;
}

}  // namespace

bool IsHoldLine(const std::string& line) {
  std::istringstream words(line.substr(0, line.find('#')));
  std::string word, extra;
  return words >> word && word == "hold" && !(words >> extra);
}

std::optional<ScriptedAcquisition> ReadScriptLine(const std::string& line, bool& refused) {
  refused = false;
  std::istringstream words(line.substr(0, line.find('#')));
  std::string hand;
  if (!(words >> hand)) return std::nullopt;
  ScriptedAcquisition acquisition;
  if (hand == "right") {
    acquisition.hand.kind = TPSIM_RIGHT_FOUR;
  } else if (hand == "left") {
    acquisition.hand.kind = TPSIM_LEFT_FOUR;
  } else if (hand == "thumbs") {
    acquisition.hand.kind = TPSIM_TWO_THUMBS;
  } else if (hand == "finger") {
    return ReadFingerLine(words, refused);
  } else {
    refused = true;
    return std::nullopt;
  }
  constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
  constexpr int32_t kLargestSide = simulators::kMaxSyntheticSide;
  int32_t width = 0, height = 0;
  bool waits = false;
  for (std::string option; words >> option;) {
    bool read = false;
    if (option == "seed") read = ReadNumber(words, 0, kLargest, acquisition.hand.seed);
    if (option == "only") read = ReadNumber(words, 1, 4, acquisition.hand.onlyFinger);
    if (option == "faint") read = ReadNumber(words, 1, 4, acquisition.hand.faintFinger);
    if (option == "size")
      read = ReadNumber(words, 1, kLargestSide, width) && ReadNumber(words, 1, kLargestSide, height);
    if (option == "wait") read = waits = true;
    if (!read) {
      refused = true;
      return std::nullopt;
    }
  }
  acquisition.steps.push_back({TP_STATUS_STARTED, 0, 0, TPSIM_FILL_NONE});
  if (waits) acquisition.steps.push_back({TPSIM_WAIT_CONTROL, 0, 0, TPSIM_FILL_NONE});
  acquisition.steps.push_back({TP_STATUS_FINAL_IMAGE, width, height, TPSIM_FILL_SLAP});
  return acquisition;
}

namespace {

std::string ProgressFile(const std::string& path) { return path + ".taken"; }

}  // namespace

ScriptProgress ReadScriptProgress(const std::string& path) {
  std::ifstream file(ProgressFile(path));
  ScriptProgress progress;
  std::string hold;
  if (!(file >> progress.taken)) return ScriptProgress{};
  progress.hold = file >> hold && hold == "hold";
  return progress;
}

void KeepScriptProgress(const std::string& path, const ScriptProgress& progress) {
  std::ofstream(ProgressFile(path), std::ios::trunc) << progress.taken << (progress.hold ? " hold" : "") << "\n";
}

std::vector<std::string> NewScriptLines(const std::string& path, std::uint64_t& offset) {
  std::vector<std::string> lines;
  std::ifstream file(path, std::ios::binary);
  if (!file || !file.seekg(static_cast<std::streamoff>(offset))) return lines;
  for (std::string line; std::getline(file, line);) {
    if (file.eof()) break;  // no line end yet
    offset += line.size() + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace tpapi
