// The flat sensor interface as its caller meets it: libLumeriSDKInterface.so loaded by its
// absolute path and driven through its export table, against simulated sensors attached by USB.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sensor_kit/interface/LumeriSDKInterface.h"
#include "sensor_kit/interface/PackedTemplateRecord.h"
#include "sensor_kit/interface/UsbDeviceNameList.h"
#include "simulators/SensorSimulator.h"
#include "simulators/SensorTemplates.h"
#include "stand_ins/KPT_TlUsb.h"
#include "testing/UsbSensorTree.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simulators::FingerSpec;
using simulators::MakeIlvFrame;
using simulators::SensorCommands;
using simulators::SensorSimulator;

constexpr uint16_t kEnroll = 0x21, kVerify = 0x20, kDatabaseConfig = 0x07;
constexpr uint8_t kItemScore = 0x56;
constexpr int32_t kAborted = -26, kNotPlugged = -42;
constexpr int8_t kComponentCaptureMask = static_cast<int8_t>(199);
constexpr int8_t kComponentVerifyMask = 7;

struct Exports {
  decltype(&new_CLUMERI_device_class) create;
  decltype(&delete_CLUMERI_device_class) destroy;
  decltype(&CLUMERI_InitUsbDevicesNameEnum) initNames;
  decltype(&CLUMERI_GetUSBDeviceNames) names;
  decltype(&CLUMERI_OpenDevice) open;
  decltype(&CLUMERI_CloseDevice) close;
  decltype(&CLUMERI_GetDeviceDescriptors) descriptors;
  decltype(&CLUMERI_Capture) capture;
  decltype(&CLUMERI_Verify) verify;
  decltype(&CLUMERI_VerifyMatch) verifyMatch;
  decltype(&CLUMERI_TemplateList_Add) templateAdd;
  decltype(&CLUMERI_CancelLiveAcquisition) cancel;
  decltype(&CLUMERI_GetErrorMessage) message;
  decltype(&CLUMERI_GetVersion) version;
};

template <typename F>
void Bind(void* library, const char* name, F* entry, bool* complete) {
  *entry = reinterpret_cast<F>(::dlsym(library, name));
  if (*entry == nullptr) *complete = false;
}

// The library, loaded once for the whole program as the sensor component loads it; null when it
// or one of its exports is missing.
const Exports* Library() {
  static const Exports* loaded = []() -> const Exports* {
    void* library = ::dlopen(LUMERI_INTERFACE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static Exports e;
    bool complete = true;
    Bind(library, "new_CLUMERI_device_class", &e.create, &complete);
    Bind(library, "delete_CLUMERI_device_class", &e.destroy, &complete);
    Bind(library, "CLUMERI_InitUsbDevicesNameEnum", &e.initNames, &complete);
    Bind(library, "CLUMERI_GetUSBDeviceNames", &e.names, &complete);
    Bind(library, "CLUMERI_OpenDevice", &e.open, &complete);
    Bind(library, "CLUMERI_CloseDevice", &e.close, &complete);
    Bind(library, "CLUMERI_GetDeviceDescriptors", &e.descriptors, &complete);
    Bind(library, "CLUMERI_Capture", &e.capture, &complete);
    Bind(library, "CLUMERI_Verify", &e.verify, &complete);
    Bind(library, "CLUMERI_VerifyMatch", &e.verifyMatch, &complete);
    Bind(library, "CLUMERI_TemplateList_Add", &e.templateAdd, &complete);
    Bind(library, "CLUMERI_CancelLiveAcquisition", &e.cancel, &complete);
    Bind(library, "CLUMERI_GetErrorMessage", &e.message, &complete);
    Bind(library, "CLUMERI_GetVersion", &e.version, &complete);
    return complete ? &e : nullptr;
  }();
  return loaded;
}

// What the sensor callback saw.
struct Seen {
  std::vector<int32_t> kinds;
  bool nullContext = true;
};
Seen g_seen;

int32_t Record(void* context, int32_t command, void*) {
  g_seen.kinds.push_back(command);
  g_seen.nullContext = g_seen.nullContext && context == nullptr;
  return 0;
}

FingerSpec Finger(uint64_t seed, uint64_t impression = 0) {
  FingerSpec spec{SensorCommands::kImageSide, SensorCommands::kImageSide, seed};
  spec.impression = impression;
  return spec;
}

// The template the simulated sensor makes of a finger for template type 0.
Bytes TemplateOf(const FingerSpec& finger) { return SensorCommands::TemplateOf(finger, 0x00); }

// Records that follow each other, as verification and matching take them.
Bytes Records(const std::vector<Bytes>& templates) {
  Bytes out;
  for (const Bytes& t : templates) {
    const size_t at = out.size();
    out.resize(at + lumeri_interface::kPackedHeaderSize + t.size());
    lumeri_interface::WritePackedTemplate(out.data() + at, out.size() - at, 0, static_cast<uint32_t>(t.size()),
                                          t.data());
  }
  return out;
}

// An enrolment reply holding these templates.
Bytes EnrolReply(const std::vector<Bytes>& templates) {
  Bytes value = {0, 0, 0, 0, 0, 0};
  const uint8_t item = simulators::TemplateCodeForExport(0x00)->itemIdentifier;
  for (const Bytes& t : templates) {
    const Bytes frame = MakeIlvFrame(item, t);
    value.insert(value.end(), frame.begin(), frame.end());
  }
  return MakeIlvFrame(kEnroll, value);
}

bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

std::string Text(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }

class InterfaceTest : public ::testing::Test {
 protected:
  InterfaceTest() : first_(SensorSimulator::Framing::Envelope), second_(SensorSimulator::Framing::Envelope) {}

  void SetUp() override {
    lib_ = Library();
    ASSERT_NE(lib_, nullptr) << ::dlerror();
    ASSERT_EQ(lib_->create(), CLUMERI_OK);
    g_seen = {};
  }
  void TearDown() override {
    if (lib_ != nullptr) lib_->destroy();
    TlUsb_Shutdown();
  }

  void Plug(SensorSimulator& sensor, const char* entry, const char* tty, const char* name) {
    ASSERT_TRUE(sensor.PlugIn(tree_.Identity(entry, tty, name)));
    sensor.Start();
  }
  void OpenFirst() {
    ASSERT_NO_FATAL_FAILURE(Plug(first_, "1-1", "ttyACM0", "S1"));
    ASSERT_EQ(lib_->open("S1", 7000), CLUMERI_OK);
  }
  int32_t Capture(int8_t fingers, uint8_t maxSize, uint8_t* buffer) {
    return lib_->capture(5, fingers, 1, maxSize, buffer, kComponentCaptureMask, Record, 0, 0);
  }
  int32_t Verify(const Bytes& records, uint8_t count, int32_t* index = nullptr) {
    return lib_->verify(5, 5, count, records.data(), kComponentVerifyMask, Record, 0, index);
  }

  const Exports* lib_ = nullptr;
  qvtesting::UsbSensorTree tree_;
  SensorSimulator first_, second_;
};

TEST(InterfaceLibrary, DeviceObjectLifecycleAndCallsWithoutIt) {
  const Exports* lib = Library();
  ASSERT_NE(lib, nullptr) << ::dlerror();
  EXPECT_EQ(lib->version(), 10800);
  EXPECT_EQ(lib->create(), CLUMERI_OK);
  EXPECT_EQ(lib->create(), CLUMERI_ERR_ALREADY_INITIALIZED);
  EXPECT_EQ(lib->destroy(), CLUMERI_OK);
  EXPECT_EQ(lib->destroy(), CLUMERI_ERR_NOT_INITIALIZED);

  uint32_t count = 7;
  int32_t length = 4;
  char text[4] = {};
  uint8_t buffer[400] = {};
  int32_t index = 0;
  const Bytes records = Records({Bytes(20, 1)});
  EXPECT_EQ(lib->initNames(&count), CLUMERI_ERR_NOT_INITIALIZED);
  EXPECT_EQ(lib->names(&length, text), CLUMERI_ERR_NOT_INITIALIZED);
  EXPECT_EQ(lib->open("S1", 0), CLUMERI_ERR_NOT_INITIALIZED);
  EXPECT_EQ(lib->close(), CLUMERI_ERR_NOT_INITIALIZED);
  EXPECT_EQ(lib->descriptors(text, text, text, sizeof text), CLUMERI_ERR_NOT_INITIALIZED);
  EXPECT_EQ(lib->capture(5, 1, 1, 200, buffer, 0, nullptr, 0, 0), CLUMERI_ERR_NOT_INITIALIZED);
  EXPECT_EQ(lib->verify(5, 5, 1, records.data(), 0, nullptr, 0, &index), CLUMERI_ERR_NOT_INITIALIZED);
  EXPECT_EQ(lib->verifyMatch(5, records.data(), 1, records.data()), CLUMERI_ERR_NOT_INITIALIZED);
  EXPECT_EQ(lib->cancel(), CLUMERI_ERR_NOT_INITIALIZED);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(length, 4);

  // The library's own template list needs no device: each add gives the template's position,
  // a fresh list starts again at 0.
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(lib->templateAdd(3, bytes, 0, 0), 0);
  EXPECT_EQ(lib->templateAdd(3, bytes, 1, 0), 1);
  EXPECT_EQ(lib->templateAdd(3, bytes, 1, 2), 2);
  EXPECT_EQ(lib->templateAdd(3, bytes, 0, 0), 0);
  EXPECT_EQ(lib->templateAdd(3, nullptr, 1, 0), -5);
  // A length beyond any template is refused and leaves the list as it was.
  EXPECT_EQ(lib->templateAdd(0xFFFFFFFF, bytes, 1, 0), -5);
  EXPECT_EQ(lib->templateAdd(CLUMERI_MAX_ADDED_TEMPLATE + 1, bytes, 0, 0), -5);
  EXPECT_EQ(lib->templateAdd(3, bytes, 1, 0), 1);
  const std::vector<uint8_t> largest(CLUMERI_MAX_ADDED_TEMPLATE, 7);
  EXPECT_EQ(lib->templateAdd(CLUMERI_MAX_ADDED_TEMPLATE, largest.data(), 1, 0), 2);
}

TEST(InterfaceLibrary, MessageTexts) {
  const Exports* lib = Library();
  ASSERT_NE(lib, nullptr) << ::dlerror();
  struct Row {
    int32_t code;
    uint32_t length;
    const char* text;
    uint8_t known;
  };
  const Row rows[] = {
      {0, 10, "Success /", 1},
      {0, 64, "Success / No Error", 1},
      {-15, 80, "User object has been instantiated  ithout C_LUMERI_Database::GetUser", 1},
      {-26, 64, "Command has been aborted", 1},
      {-47, 64, "The finger is too moist or the scanner is wet", 1},
      {-1006, 64, "Device list buffer length not sufficiant", 1},
      {-1013, 64, "Invalid number of templates", 1},
      {-5009, 64, "Exception occured - CLUMERI_VerifyMatch", 1},
      {-5010, 64, "Unknown return code", 0},
      {-48, 64, "Unknown return code", 0},
      {-58, 64, "Unknown return code", 0},
      {1, 64, "Unknown return code", 0},
      // A text exactly as long as the buffer loses its last character to the zero byte.
      {-5, 17, "Invalid paramete", 1},
      {-5, 18, "Invalid parameter", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    std::vector<char> buffer(row.length + 8, 'x');
    EXPECT_EQ(lib->message(row.code, row.length, buffer.data()), row.known);
    EXPECT_EQ(std::string(buffer.data()), row.text);
    // The whole length is zeroed behind the text, nothing after it is touched.
    for (uint32_t i = static_cast<uint32_t>(std::strlen(row.text)); i < row.length; ++i) EXPECT_EQ(buffer[i], 0);
    EXPECT_EQ(buffer[row.length], 'x');
  }
  char untouched = 'x';
  EXPECT_EQ(lib->message(0, 0, &untouched), 1);
  EXPECT_EQ(untouched, 'x');
}

TEST_F(InterfaceTest, DeviceNameListInTheCallersBuffer) {
  // With no sensor attached the list is empty: nothing written, the buffer cleared.
  char empty[8];
  std::memset(empty, 'x', sizeof empty);
  int32_t size = 8;
  EXPECT_EQ(lib_->names(&size, empty), CLUMERI_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(std::string(empty, sizeof empty), std::string(8, '\0'));

  // The USB transport enumerates once when it starts and then follows hot-plug events; started
  // afresh it finds the sensors plugged in meanwhile.
  TlUsb_Shutdown();
  ASSERT_NO_FATAL_FAILURE(Plug(first_, "1-1", "ttyACM0", "S1"));
  ASSERT_NO_FATAL_FAILURE(Plug(second_, "1-2", "ttyACM1", "S2"));
  uint32_t count = 0;
  ASSERT_EQ(lib_->initNames(&count), CLUMERI_OK);
  EXPECT_EQ(count, 2u);

  struct Row {
    int32_t size;
    int32_t result;
    int32_t length;
    std::string list;
  };
  const Row rows[] = {
      {10, CLUMERI_OK, 6, "S1;S2;"},
      {6, CLUMERI_OK, 6, "S1;S2;"},  // fills the buffer: no terminating zero
      {5, CLUMERI_ERR_NAME_BUFFER_SHORT, 5, "S1;S2"},
      {3, CLUMERI_ERR_NAME_BUFFER_SHORT, 3, "S1;"},  // the first separator fills it
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    std::vector<char> buffer(row.size + 4, 'x');
    int32_t length = row.size;
    EXPECT_EQ(lib_->names(&length, buffer.data()), row.result);
    EXPECT_EQ(length, row.length);
    EXPECT_EQ(std::string(buffer.data(), row.length), row.list);
    for (int32_t i = row.length; i < row.size; ++i) EXPECT_EQ(buffer[i], 0);
    EXPECT_EQ(buffer[row.size], 'x');
  }
  const std::vector<std::string> names = lumeri_interface::SplitUsbDeviceNameList("S1;S2;", 6);
  EXPECT_EQ(names, (std::vector<std::string>{"S1", "S2"}));

  char buffer[8] = {};
  int32_t length = 8, zero = 0, negative = -1;
  EXPECT_EQ(lib_->names(nullptr, buffer), CLUMERI_ERR_NAME_LENGTH_NULL);
  EXPECT_EQ(lib_->names(&length, nullptr), CLUMERI_ERR_NAME_BUFFER_NULL);
  EXPECT_EQ(lib_->names(&zero, buffer), CLUMERI_ERR_NAME_LENGTH_ZERO);
  EXPECT_EQ(lib_->names(&negative, buffer), CLUMERI_ERR_NAME_BUFFER_LENGTH);
}

TEST_F(InterfaceTest, OpenReadsTheDescriptorsAndTheDatabase) {
  SensorCommands::DatabaseConfig base;
  base.fields = {{16, "NAME", false}};
  first_.Commands().SetDatabase(base);
  ASSERT_NO_FATAL_FAILURE(OpenFirst());
  // The database 0 configuration is asked at the open.
  bool asked = false;
  for (const Bytes& request : first_.ReceivedRequests()) asked = asked || request == MakeIlvFrame(kDatabaseConfig, {0});
  EXPECT_TRUE(asked);

  char product[255], sensor[255], software[255];
  ASSERT_EQ(lib_->descriptors(product, sensor, software, 255), CLUMERI_OK);
  EXPECT_EQ(Text(product, 255), "Simulated sensor");
  EXPECT_EQ(Text(sensor, 255), "SIM-416 optical");
  EXPECT_EQ(Text(software, 255), "1.0.0");
  // A short length cuts each text without a zero byte.
  std::memset(product, 'x', sizeof product);
  ASSERT_EQ(lib_->descriptors(product, sensor, software, 4), CLUMERI_OK);
  EXPECT_EQ(std::string(product, 5), "Simux");

  // A sensor without a database still opens.
  first_.Commands().SetDatabase(std::nullopt);
  EXPECT_EQ(lib_->open("S1", 7000), CLUMERI_OK);
  EXPECT_EQ(lib_->descriptors(product, sensor, software, 255), CLUMERI_OK);
  // Opening closes first: a failed open leaves no sensor open.
  EXPECT_EQ(lib_->open("S9", 7000), kNotPlugged);
  EXPECT_EQ(lib_->descriptors(product, sensor, software, 255), CLUMERI_ERR_NOT_OPEN);
  EXPECT_EQ(lib_->open(nullptr, 7000), -5);
}

TEST_F(InterfaceTest, ArgumentChecks) {
  ASSERT_NO_FATAL_FAILURE(OpenFirst());
  const Bytes records = Records({TemplateOf(Finger(1))});
  struct CaptureRow {
    int8_t fingers;
    int8_t enrolType;
    uint8_t maxSize;
    bool buffer;
    int32_t result;
  };
  const CaptureRow captures[] = {
      {1, 1, 169, true, CLUMERI_ERR_TEMPLATE_SIZE},    {0, 1, 200, true, CLUMERI_ERR_FINGER_COUNT},
      {3, 1, 200, true, CLUMERI_ERR_FINGER_COUNT},     {-1, 1, 200, true, CLUMERI_ERR_FINGER_COUNT},
      {1, 2, 200, true, CLUMERI_ERR_ENROL_TYPE},       {1, -1, 200, true, CLUMERI_ERR_ENROL_TYPE},
      {1, 1, 200, false, CLUMERI_ERR_TEMPLATE_BUFFER},
  };
  for (const CaptureRow& row : captures) {
    SCOPED_TRACE(row.result);
    uint8_t buffer[600];
    std::memset(buffer, 0xAB, sizeof buffer);
    EXPECT_EQ(
        lib_->capture(5, row.fingers, row.enrolType, row.maxSize, row.buffer ? buffer : nullptr, 0, nullptr, 0, 0),
        row.result);
    EXPECT_EQ(std::count(buffer, buffer + sizeof buffer, 0xAB), 600);  // nothing touched
  }
  struct MatchRow {
    uint8_t far;
    uint8_t count;
    int32_t result;
  };
  const MatchRow matches[] = {
      {11, 1, CLUMERI_ERR_FAR}, {5, 0, CLUMERI_ERR_RECORD_COUNT}, {5, 21, CLUMERI_ERR_RECORD_COUNT}};
  for (const MatchRow& row : matches) {
    SCOPED_TRACE(row.result);
    int32_t index = 77;
    EXPECT_EQ(lib_->verify(5, row.far, row.count, records.data(), 0, nullptr, 0, &index), row.result);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(lib_->verifyMatch(row.far, records.data(), row.count, records.data()), row.result);
  }
  // A record whose length no template has is refused before its bytes are read.
  Bytes wild = records;
  const uint32_t huge = 1u << 30;
  std::memcpy(wild.data() + lumeri_interface::kPackedLengthOffset, &huge, sizeof huge);
  EXPECT_EQ(lib_->verify(5, 5, 1, wild.data(), 0, nullptr, 0, nullptr), -17);
  EXPECT_EQ(lib_->verifyMatch(5, records.data(), 1, wild.data()), -17);

  // Closed: every call that needs the sensor says so.
  EXPECT_EQ(lib_->close(), CLUMERI_OK);
  char text[8];
  uint8_t buffer[205];
  EXPECT_EQ(lib_->descriptors(text, text, text, sizeof text), CLUMERI_ERR_NOT_OPEN);
  EXPECT_EQ(lib_->capture(5, 1, 1, 200, buffer, 0, nullptr, 0, 0), CLUMERI_ERR_NOT_OPEN);
  EXPECT_EQ(lib_->verify(5, 5, 1, records.data(), 0, nullptr, 0, nullptr), CLUMERI_ERR_NOT_OPEN);
  EXPECT_EQ(lib_->verifyMatch(5, records.data(), 1, records.data()), CLUMERI_ERR_NOT_OPEN);
  EXPECT_EQ(lib_->cancel(), CLUMERI_ERR_NOT_OPEN);
}

TEST_F(InterfaceTest, CaptureWritesOneRecordPerFingerSlot) {
  ASSERT_NO_FATAL_FAILURE(OpenFirst());
  const FingerSpec one = Finger(1), two = Finger(2);
  const Bytes templateOne = TemplateOf(one), templateTwo = TemplateOf(two);
  const Bytes scripted(250, 0x5C);
  struct Row {
    const char* name;
    int8_t fingers;
    uint8_t maxSize;
    std::vector<Bytes> delivered;  // scripted, or empty: the sensor's own templates of one and two
  };
  const Row rows[] = {
      {"one finger", 1, 200, {}},
      {"two fingers", 2, 255, {}},
      {"a template longer than the maximum", 1, 199, {scripted}},
  };
  first_.PlaceFingers({one, two});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.delivered.empty()) first_.ScriptReply(EnrolReply(row.delivered));
    const std::vector<Bytes> expected =
        row.delivered.empty() ? std::vector<Bytes>{templateOne, templateTwo} : row.delivered;
    const size_t stride = row.maxSize + lumeri_interface::kPackedHeaderSize;
    Bytes buffer(row.fingers * stride + 16, 0xEE);
    g_seen = {};
    ASSERT_EQ(Capture(row.fingers, row.maxSize, buffer.data()), CLUMERI_OK);
    for (int k = 0; k < row.fingers; ++k) {
      const uint8_t* slot = buffer.data() + k * stride;
      uint32_t length = 0;
      std::memcpy(&length, slot + lumeri_interface::kPackedLengthOffset, sizeof length);
      EXPECT_EQ(slot[0], 0);
      EXPECT_EQ(length, expected[k].size());
      const size_t copied = std::min<size_t>(length, row.maxSize);
      EXPECT_TRUE(std::equal(expected[k].begin(), expected[k].begin() + static_cast<long>(copied),
                             slot + lumeri_interface::kPackedHeaderSize));
      // The slot's rest is zero.
      EXPECT_TRUE(std::all_of(slot + lumeri_interface::kPackedHeaderSize + copied, slot + stride,
                              [](uint8_t b) { return b == 0; }));
    }
    EXPECT_TRUE(std::all_of(buffer.end() - 16, buffer.end(), [](uint8_t b) { return b == 0xEE; }));
  }
  // The sensor component's mask 199 (as a signed byte) reaches the sensor widened with its sign,
  // and the callback, with a null context, gets the kinds the SDK registers of it: 1, 2 and 4.
  EXPECT_TRUE(Contains(first_.ReceivedRequests()[first_.ReceivedRequests().size() - 1],
                       Bytes{0x34, 0x04, 0x00, 0xC7, 0xFF, 0xFF, 0xFF}));
  first_.PlaceFingers({one});
  g_seen = {};
  uint8_t single[205];
  ASSERT_EQ(Capture(1, 200, single), CLUMERI_OK);
  EXPECT_EQ(g_seen.kinds, (std::vector<int32_t>{1, 2, 4}));
  EXPECT_TRUE(g_seen.nullContext);

  // A sensor that gives fewer templates than fingers fails the capture and leaves no slot
  // written.
  first_.ScriptReply(EnrolReply({templateOne}));
  Bytes buffer(2 * 205, 0xEE);
  EXPECT_NE(Capture(2, 200, buffer.data()), CLUMERI_OK);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(InterfaceTest, VerifyScoresAndTheStickyScoreFlag) {
  ASSERT_NO_FATAL_FAILURE(OpenFirst());
  const FingerSpec master = Finger(1), other = Finger(2);
  first_.PlaceFingers({Finger(1, 3)});
  const Bytes records = Records({TemplateOf(other), TemplateOf(master)});
  const Bytes otherOnly = Records({TemplateOf(other)});
  const Bytes probe = Records({TemplateOf(master)});

  // A sensor that reports scores: the score of the match and the record it matched.
  int32_t index = -1;
  const int32_t score = Verify(records, 2, &index);
  EXPECT_GE(score, static_cast<int32_t>(simulators::kSensorMatchThreshold));
  EXPECT_NE(score, CLUMERI_SCORE_NOT_REPORTED);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Verify(otherOnly, 1), 0);  // no match
  EXPECT_GE(lib_->verifyMatch(5, probe.data(), 2, records.data()),
            static_cast<int32_t>(simulators::kSensorMatchThreshold));
  EXPECT_EQ(lib_->verifyMatch(5, probe.data(), 1, otherOnly.data()), 0);

  // A match scored 0 is still a match.
  first_.ScriptReply(MakeIlvFrame(kVerify, {0, SensorCommands::kMatch, kItemScore, 4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(Verify(records, 2), 1);

  // A sensor that refuses the score request: asked again without it, and from then on the
  // connection asks without a score at once and scores every match 9999.
  first_.ScriptReply(SensorCommands::Refusal(kVerify, SensorCommands::kStatusBadParameter));
  size_t asked = first_.CountRequests(kVerify);
  EXPECT_EQ(Verify(records, 2), CLUMERI_SCORE_NOT_REPORTED);
  EXPECT_EQ(first_.CountRequests(kVerify), asked + 2);
  asked = first_.CountRequests(kVerify);
  EXPECT_EQ(Verify(records, 2), CLUMERI_SCORE_NOT_REPORTED);
  EXPECT_EQ(first_.CountRequests(kVerify), asked + 1);
  EXPECT_EQ(Verify(otherOnly, 1), 0);
  EXPECT_EQ(lib_->verifyMatch(5, probe.data(), 2, records.data()), CLUMERI_SCORE_NOT_REPORTED);

  // The flag belongs to the connection: a close keeps it, the next open clears it.
  ASSERT_EQ(lib_->close(), CLUMERI_OK);
  ASSERT_EQ(lib_->open("S1", 7000), CLUMERI_OK);
  EXPECT_EQ(Verify(records, 2), score);
}

// The calls a callback makes while its capture or verification waits for the sensor.
struct Reentry {
  const char* name;
  int32_t (*call)(const Exports&);
};
const Reentry* g_reentry = nullptr;
std::vector<int32_t> g_reentryResults;

int32_t CallBackIn(void*, int32_t, void*) {
  g_reentryResults.push_back(g_reentry->call(*Library()));
  return 0;
}

TEST_F(InterfaceTest, CallsFromTheCallbackThatWouldPullTheSensorAwayAreRefused) {
  ASSERT_NO_FATAL_FAILURE(OpenFirst());
  static const Bytes records = Records({TemplateOf(Finger(1))});
  static uint8_t slot[205];
  const Reentry rows[] = {
      {"close", [](const Exports& e) { return e.close(); }},
      {"open", [](const Exports& e) { return e.open("S1", 7000); }},
      {"delete", [](const Exports& e) { return e.destroy(); }},
      {"capture", [](const Exports& e) { return e.capture(5, 1, 1, 200, slot, 0, nullptr, 0, 0); }},
      {"verify", [](const Exports& e) { return e.verify(5, 5, 1, records.data(), 0, nullptr, 0, nullptr); }},
      {"verify match", [](const Exports& e) { return e.verifyMatch(5, records.data(), 1, records.data()); }},
  };
  for (const Reentry& row : rows) {
    for (const bool capturing : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (capturing ? " in a capture" : " in a verification"));
      g_reentry = &row;
      g_reentryResults.clear();
      first_.PlaceFingers({Finger(1, 2)});
      uint8_t buffer[205];
      const int32_t outer = capturing ? lib_->capture(5, 1, 1, 200, buffer, 1, CallBackIn, 0, 0)
                                      : lib_->verify(5, 5, 1, records.data(), 1, CallBackIn, 0, nullptr);
      // The running call ends as it would have, the sensor still open for the next.
      if (capturing) {
        EXPECT_EQ(outer, CLUMERI_OK);
      } else {
        EXPECT_GE(outer, static_cast<int32_t>(simulators::kSensorMatchThreshold));
      }
      ASSERT_FALSE(g_reentryResults.empty());
      for (const int32_t result : g_reentryResults) EXPECT_EQ(result, CLUMERI_ERR_IN_CALLBACK);
      char product[64], sensor[64], software[64];
      EXPECT_EQ(lib_->descriptors(product, sensor, software, sizeof product), CLUMERI_OK);
    }
  }
  char text[80] = {};
  EXPECT_EQ(lib_->message(CLUMERI_ERR_IN_CALLBACK, sizeof text, text), 1);
  EXPECT_STREQ(text, "Not allowed from the callback of a running capture or verification");
}

// A cancel from the first callback, while the sensor's answer is already on its way: the call
// ends cancelled, and the callback is not called again.
TEST_F(InterfaceTest, CancelFromTheFirstCallbackEndsTheCall) {
  ASSERT_NO_FATAL_FAILURE(OpenFirst());
  const Bytes records = Records({TemplateOf(Finger(1))});
  const Reentry cancel{"cancel", [](const Exports& e) { return e.cancel(); }};
  for (const bool capturing : {true, false}) {
    SCOPED_TRACE(capturing ? "capture" : "verify");
    g_reentry = &cancel;
    g_reentryResults.clear();
    first_.PlaceFingers({Finger(1, 2)});
    uint8_t buffer[205];
    std::memset(buffer, 0xAA, sizeof buffer);
    const int32_t outer = capturing ? lib_->capture(5, 1, 1, 200, buffer, 1, CallBackIn, 0, 0)
                                    : lib_->verify(5, 5, 1, records.data(), 1, CallBackIn, 0, nullptr);
    EXPECT_EQ(outer, kAborted);
    EXPECT_EQ(g_reentryResults, std::vector<int32_t>{CLUMERI_OK});
    if (capturing) {
      EXPECT_EQ(Bytes(buffer, buffer + sizeof buffer), Bytes(sizeof buffer, 0));  // no template
    }
  }
  // The connection serves the next call.
  uint8_t buffer[205];
  EXPECT_EQ(lib_->capture(5, 1, 1, 200, buffer, 0, nullptr, 0, 0), CLUMERI_OK);
}

TEST_F(InterfaceTest, CancelFromASecondThread) {
  ASSERT_NO_FATAL_FAILURE(OpenFirst());
  first_.PlaceFingers({});  // the sensor waits for a finger
  const Bytes records = Records({TemplateOf(Finger(1))});
  struct Row {
    const char* name;
    uint16_t command;
  };
  for (const Row& row : {Row{"capture", kEnroll}, Row{"verify", kVerify}}) {
    SCOPED_TRACE(row.name);
    const size_t before = first_.ReceivedRequests().size();
    int32_t result = 0;
    uint8_t buffer[205];
    std::thread waiting([&] {
      result = row.command == kEnroll ? lib_->capture(0, 1, 1, 200, buffer, 0, nullptr, 0, 0)
                                      : lib_->verify(0, 5, 1, records.data(), 0, nullptr, 0, nullptr);
    });
    ASSERT_TRUE(first_.WaitForRequests(before + 1, std::chrono::seconds(60)));
    EXPECT_EQ(lib_->cancel(), CLUMERI_OK);
    waiting.join();
    EXPECT_EQ(result, kAborted);
  }
}

}  // namespace
