// The simulated Identix scanner scripted from outside: the lines of the script file its
// environment names, read as each preview starts, through the library loaded as a program loads it.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stand_ins/TpsimScript.h"
#include "stand_ins/tpapi.h"
#include "testing/TempFolder.h"

namespace {

using tpapi::ReadScriptLine;

struct LineCase {
  const char* line;
  bool acquisition;
  bool refused;
  TPSIM_Hand hand;
  std::size_t steps;
  int32_t width, height;  // of the final image, 0 for the scanner's own
};

TEST(TpsimScriptLine, EachLineIsAnAcquisitionNothingOrRefused) {
  const LineCase cases[] = {
      {"right", true, false, {TPSIM_RIGHT_FOUR, 0, 0, 0}, 2, 0, 0},
      {"left seed 41", true, false, {TPSIM_LEFT_FOUR, 41, 0, 0}, 2, 0, 0},
      {"thumbs seed 777 only 1 size 500 500", true, false, {TPSIM_TWO_THUMBS, 777, 1, 0}, 2, 500, 500},
      {"right faint 2 wait  # the operator forces it", true, false, {TPSIM_RIGHT_FOUR, 0, 0, 2}, 3, 0, 0},
      {"", false, false, {}, 0, 0, 0},
      {"   # a comment", false, false, {}, 0, 0, 0},
      {"palm", false, true, {}, 0, 0, 0},
      {"right only 5", false, true, {}, 0, 0, 0},
      {"right seed -1", false, true, {}, 0, 0, 0},
      {"right size 500", false, true, {}, 0, 0, 0},
      {"right size 500 999999", false, true, {}, 0, 0, 0},
      {"right later", false, true, {}, 0, 0, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    bool refused = false;
    const std::optional<tpapi::ScriptedAcquisition> read = ReadScriptLine(c.line, refused);
    EXPECT_EQ(refused, c.refused);
    ASSERT_EQ(read.has_value(), c.acquisition);
    if (!read) continue;
    EXPECT_EQ(read->hand.kind, c.hand.kind);
    EXPECT_EQ(read->hand.seed, c.hand.seed);
    EXPECT_EQ(read->hand.onlyFinger, c.hand.onlyFinger);
    EXPECT_EQ(read->hand.faintFinger, c.hand.faintFinger);
    ASSERT_EQ(read->steps.size(), c.steps);
    EXPECT_EQ(read->steps.front().status, TP_STATUS_STARTED);
    if (c.steps == 3) {
      EXPECT_EQ(read->steps[1].status, TPSIM_WAIT_CONTROL);
    }
    EXPECT_EQ(read->steps.back().status, TP_STATUS_FINAL_IMAGE);
    EXPECT_EQ(read->steps.back().fill, TPSIM_FILL_SLAP);
    EXPECT_EQ(read->steps.back().width, c.width);
    EXPECT_EQ(read->steps.back().height, c.height);
  }
}

// A finger line lays one finger of a master alone, named as the slap scanner's console names it;
// the hold line is a line of its own.
TEST(TpsimScriptLine, AFingerLineNamesItsFingerAndNothingElse) {
  const std::pair<const char*, std::optional<simulators::FingerSpec>> cases[] = {
      {"finger 800101", simulators::FingerSpec{.seed = 800101}},
      {"finger 9 1 2 8.5",
       simulators::FingerSpec{
           .seed = 9, .pattern = simulators::FingerPattern::RightLoop, .ridge_period = 8.5, .impression = 1}},
      {"finger", std::nullopt},
      {"finger 9 x", std::nullopt},
      {"finger 9 1 2 8.5 wait", std::nullopt},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    bool refused = false;
    const std::optional<tpapi::ScriptedAcquisition> read = ReadScriptLine(line, refused);
    EXPECT_EQ(refused, !expected.has_value());
    ASSERT_EQ(read.has_value(), expected.has_value());
    if (!read) continue;
    ASSERT_TRUE(read->finger.has_value());
    EXPECT_EQ(read->finger->seed, expected->seed);
    EXPECT_EQ(read->finger->impression, expected->impression);
    EXPECT_EQ(read->finger->pattern, expected->pattern);
    EXPECT_DOUBLE_EQ(read->finger->ridge_period, expected->ridge_period);
    EXPECT_EQ(read->steps.back().status, TP_STATUS_FINAL_IMAGE);
  }
  EXPECT_TRUE(tpapi::IsHoldLine("hold  # from now on"));
  EXPECT_FALSE(tpapi::IsHoldLine("hold on"));
  EXPECT_FALSE(tpapi::IsHoldLine("right"));
}

TEST(TpsimScriptFile, OnlyWholeLinesAreTakenAndEachOnce) {
  qvtesting::TempFolder folder;
  const std::string path = folder.File("script");
  std::uint64_t offset = 0;
  EXPECT_TRUE(tpapi::NewScriptLines(path, offset).empty()) << "no file yet";
  std::ofstream(path, std::ios::binary) << "right\r\nleft seed 3\nthumbs";
  EXPECT_EQ(tpapi::NewScriptLines(path, offset), (std::vector<std::string>{"right", "left seed 3"}));
  EXPECT_TRUE(tpapi::NewScriptLines(path, offset).empty()) << "the line still being written waits";
  std::ofstream(path, std::ios::binary | std::ios::app) << " seed 9\n";
  EXPECT_EQ(tpapi::NewScriptLines(path, offset), (std::vector<std::string>{"thumbs seed 9"}));
}

// What the preview's callback received, on the scanner's thread.
struct Received {
  std::mutex lock;
  std::condition_variable ended;
  std::vector<int32_t> statuses;
  int32_t width = 0, height = 0;
  bool done = false;
};
Received* received = nullptr;

int32_t OnStatus(int32_t, int32_t status, const uint8_t*, int32_t width, int32_t height, int32_t) {
  std::lock_guard guard(received->lock);
  received->statuses.push_back(status);
  if (status == TP_STATUS_FINAL_IMAGE) {
    received->width = width;
    received->height = height;
    received->done = true;
  }
  received->ended.notify_all();
  return 0;
}

template <class Entry>
Entry Bound(void* library, const char* name) {
  return reinterpret_cast<Entry>(::dlsym(library, name));
}

// The scanner library loaded as a program loads it, its scanner open.
class LoadedScanner {
 public:
  LoadedScanner() : library_(::dlopen(TPAPI_PATH, RTLD_NOW | RTLD_LOCAL)) {
    if (library_ == nullptr) return;
    Bound<decltype(&TPSIM_Reset)>(library_, "TPSIM_Reset")();
    int32_t count = 1;
    uint8_t entry[TP_DEVICE_ENTRY_SIZE] = {};
    open_ = Bound<decltype(&TP_InitializeAPI)>(library_, "TP_InitializeAPI")() == TP_OK &&
            Bound<decltype(&TP_GetDeviceList)>(library_, "TP_GetDeviceList")(&count, entry) == TP_OK &&
            Bound<decltype(&TP_OpenDevice)>(library_, "TP_OpenDevice")(entry, 1, &handle_) == TP_OK;
  }
  ~LoadedScanner() {
    if (library_ == nullptr) return;
    Bound<decltype(&TP_TerminateAPI)>(library_, "TP_TerminateAPI")();
    ::dlclose(library_);
  }
  bool Open() const { return open_; }

  // One automatic preview: its statuses and the final image's size. With a line, the line is
  // appended to the script once the preview has said it started.
  std::pair<std::vector<int32_t>, std::pair<int32_t, int32_t>> Play(const std::string& script = "",
                                                                    const std::string& line = "") {
    Received got;
    received = &got;
    EXPECT_EQ(Bound<decltype(&TP_StartPreview)>(library_, "TP_StartPreview")(handle_, 1, TP_FLAG_AUTO_CAPTURE, 320, 300,
                                                                             OnStatus, 0),
              TP_OK);
    std::unique_lock held(got.lock);
    if (!line.empty()) {
      EXPECT_TRUE(got.ended.wait_for(held, std::chrono::seconds(30), [&] { return !got.statuses.empty(); }));
      std::ofstream(script, std::ios::binary | std::ios::app) << line << "\n";
    }
    EXPECT_TRUE(got.ended.wait_for(held, std::chrono::seconds(30), [&] { return got.done; }));
    std::pair<std::vector<int32_t>, std::pair<int32_t, int32_t>> seen{got.statuses, {got.width, got.height}};
    held.unlock();
    received = nullptr;
    return seen;
  }

 private:
  void* library_;
  int32_t handle_ = 0;
  bool open_ = false;
};

TEST(TpsimScriptFile, APreviewPlaysTheLinesWrittenBeforeItStarts) {
  qvtesting::TempFolder folder;
  const std::string path = folder.File("script");
  ASSERT_EQ(::setenv("TPSIM_SCRIPT", path.c_str(), 1), 0);
  const std::vector<int32_t> scripted = {TP_STATUS_STARTED, TP_STATUS_FINAL_IMAGE};
  {
    LoadedScanner scanner;
    ASSERT_TRUE(scanner.Open()) << ::dlerror();
    std::ofstream(path, std::ios::binary) << "thumbs seed 777 only 1 size 300 200\n";
    const auto first = scanner.Play();
    EXPECT_EQ(first.first, scripted);
    EXPECT_EQ(first.second, (std::pair<int32_t, int32_t>{300, 200}));
    // Nothing written since: the scanner's own sequence, with its live frames.
    EXPECT_EQ(scanner.Play().first, (std::vector<int32_t>{TP_STATUS_STARTED, TP_STATUS_LIVE_FRAME, TP_STATUS_LIVE_FRAME,
                                                          TP_STATUS_FINAL_IMAGE}));
    // After the hold line a preview that finds no line waits on the empty platen for the next one.
    std::ofstream(path, std::ios::binary | std::ios::app) << "hold\n";
    const auto held = scanner.Play(path, "finger 800101");
    EXPECT_EQ(held.first, scripted);
    EXPECT_EQ(held.second, (std::pair<int32_t, int32_t>{416, 416})) << "the finger alone";
  }
  // Loaded again, the library goes on where it left off: it holds, and plays none of the lines
  // taken before.
  LoadedScanner again;
  ASSERT_TRUE(again.Open()) << ::dlerror();
  const auto next = again.Play(path, "right size 200 100");
  EXPECT_EQ(next.first, scripted);
  EXPECT_EQ(next.second, (std::pair<int32_t, int32_t>{200, 100}));
  ::unsetenv("TPSIM_SCRIPT");
}

}  // namespace
