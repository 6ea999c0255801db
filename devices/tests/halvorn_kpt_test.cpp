// THalvornKPT against the real interface library, loaded by its absolute path, with simulated
// sensors attached by USB; and without the library.

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/DisplayShims.h"
#include "devices/THalvornKPT.h"
#include "platform/ProcessMessages.h"
#include "sensor_kit/interface/PackedTemplateRecord.h"
#include "simulators/SensorSimulator.h"
#include "simulators/SensorTemplates.h"
#include "stand_ins/KPT_TlUsb.h"
#include "testing/TempFolder.h"
#include "testing/UsbSensorTree.h"

namespace devices {
namespace {

using Bytes = std::vector<std::uint8_t>;
using simulators::FingerSpec;
using simulators::MakeIlvFrame;
using simulators::SensorCommands;
using simulators::SensorSimulator;

constexpr int kAborted = -26;
constexpr int kNotPlugged = -42;
constexpr unsigned kOpenTimeout = 7000;
// Sensor time-outs (s) long enough for a loaded machine: no test waits for one to pass.
constexpr unsigned kCaptureTimeout = 30;
constexpr int kSide = SensorCommands::kImageSide;

// A message of the sensor's callback: the 12-byte header (rows at 2, columns at 4) and the
// pixels, all `grey`.
Bytes Frame(unsigned width, unsigned height, std::uint8_t grey) {
  Bytes frame(12 + std::size_t{width} * height, grey);
  std::fill(frame.begin(), frame.begin() + 12, 0);
  frame[2] = static_cast<std::uint8_t>(height);
  frame[3] = static_cast<std::uint8_t>(height >> 8);
  frame[4] = static_cast<std::uint8_t>(width);
  frame[5] = static_cast<std::uint8_t>(width >> 8);
  frame[10] = 44;
  frame[11] = 8;
  return frame;
}

// The same message as the sensor sends it while a command waits.
Bytes Async(std::uint8_t kind, const Bytes& data) {
  Bytes value = {0};
  const Bytes item = MakeIlvFrame(kind, data);
  value.insert(value.end(), item.begin(), item.end());
  return MakeIlvFrame(0x71, value);
}

void Call(int32_t kind, Bytes data) { HalvornKPTCallback(nullptr, kind, data.data()); }

FingerSpec Finger(std::uint64_t seed, std::uint64_t impression = 0) {
  FingerSpec spec{kSide, kSide, seed};
  spec.impression = impression;
  return spec;
}

Bytes Record(const Bytes& t) {
  Bytes out(lumeri_interface::kPackedHeaderSize + t.size());
  lumeri_interface::WritePackedTemplate(out.data(), out.size(), 0, static_cast<std::uint32_t>(t.size()), t.data());
  return out;
}

std::string Text(const QLabel& label) { return label.text().toStdString(); }

// The grey of a picture's centre pixel and its width; -1 without a picture.
int Grey(const QLabel& label) {
  const QImage image = label.pixmap().toImage();
  return image.isNull() ? -1 : qGray(image.pixel(image.width() / 2, image.height() / 2));
}
int Width(const QLabel& label) { return label.pixmap().isNull() ? 0 : label.pixmap().width(); }

class HalvornKPTTest : public ::testing::Test {
 protected:
  HalvornKPTTest() : first_(SensorSimulator::Framing::Envelope), second_(SensorSimulator::Framing::Envelope) {}

  void SetUp() override {
    THalvornKPT::setLibraryPath(LUMERI_INTERFACE_PATH);
    SetBeepHook([this](int hz, int ms) { beeps_.push_back(hz * 1000 + ms); });
  }
  void TearDown() override {
    kpt_.reset();
    SetBeepHook({});
    TlUsb_Shutdown();
  }

  void Make() {
    kpt_ = std::make_unique<THalvornKPT>();
    kpt_->setDisplayMessageFunctionName(&function_);
    kpt_->setDisplayMessageLabel(&message_);
    kpt_->setDisplayMessageExtraLabel(&extra_);
    kpt_->setDisplayMessageCodeLabel(&code_);
  }
  void Plug(SensorSimulator& sensor, const char* entry, const char* tty, const char* name) {
    ASSERT_TRUE(sensor.PlugIn(tree_.Identity(entry, tty, name)));
    sensor.Start();
  }
  // One sensor attached and open.
  void MakeOpen() {
    ASSERT_NO_FATAL_FAILURE(Plug(first_, "1-1", "ttyACM0", "S1"));
    Make();
    ASSERT_EQ(kpt_->OpenDeviceByIndex(0, kOpenTimeout), 0);
  }
  void ExpectReport(const std::string& function, int code, const std::string& extra) {
    EXPECT_EQ(Text(function_), function);
    EXPECT_EQ(Text(code_), std::to_string(code));
    EXPECT_EQ(Text(extra_), extra);
    EXPECT_EQ(Text(message_), kpt_->GetErrorMessage(code));
  }

  qvtesting::UsbSensorTree tree_;
  SensorSimulator first_, second_;
  QLabel function_, message_, extra_, code_;
  std::vector<int> beeps_;
  std::unique_ptr<THalvornKPT> kpt_;
};

TEST_F(HalvornKPTTest, ReturnCodeTexts) {
  Make();
  struct Row {
    int code;
    const char* text;
  };
  const Row rows[] = {
      {-10000, "Interface does not exist"},
      {-10001, "NULL parameter provided"},
      {-10002, "LumeriSDKInterface.dll could not be loaded"},
      {-10010, "Device not found"},
      {-10020, "Image does not exist"},
      {-10021, "Invalid image number"},
      {-10022, "Too small image export buffer provided"},
      {-10023, "Invalid export image buffer provided"},
      {-10030, "Template does not exist"},
      {-10031, "Invalid template number"},
      {-10032, "Too small template export buffer provided"},
      {-10033, "Invalid export template buffer provided"},
      {-10034, "Invalid template buffer provided"},
      {-10035, "Corrupt template buffer provided"},
      {-10036, "Invalid import template buffer size provided"},
      {-10037, "Template buffer calculation failed"},
      {-10043, "Invalid export device list buffer provided"},
      {-10050, "Invalid property value"},
      {-10051, "Buffer memory test failed"},
      {-10060, "Invalid LumeriSDKInterface.dll version"},
      {-10070, "Invalid FAR parameter"},
      {-10071, "Invalid timeout value specified"},
      {-10081, "WSQ compression error"},
      {-10003, "Unknown interface return code"},
      {-10082, "Unknown interface return code"},
      {-10100, "Unknown interface return code"},
      // Above -10000 the library words the code.
      {0, "Success / No Error"},
      {-1001, "Class not initiated"},
      {-26, "Command has been aborted"},
      {-9999, "Unknown return code"},
      {57, "Unknown return code"},
  };
  for (const Row& row : rows) EXPECT_EQ(kpt_->GetErrorMessage(row.code), row.text) << row.code;
  EXPECT_TRUE(kpt_->DLLExist());
  EXPECT_EQ(kpt_->GetLumeriSDKInterfaceVersion(), 10800);
  EXPECT_EQ(kpt_->vVersion(), 10103);
  EXPECT_EQ(kpt_->vVersionText(), "HalvornKPT SDK component v01.01.03");
}

TEST_F(HalvornKPTTest, WithoutTheLibrary) {
  qvtesting::TempFolder folder;
  THalvornKPT::setLibraryPath(folder.Path() + "/libLumeriSDKInterface.so");
  Make();
  EXPECT_FALSE(kpt_->DLLExist());
  EXPECT_EQ(kpt_->GetLumeriSDKInterfaceVersion(), 0);
  const Bytes records = Record(Bytes(20, 1));
  std::uint8_t buffer[8] = {};
  char text[8];
  std::string name = "kept";
  unsigned index = 0;
  function_.setText("untouched");
  const int results[] = {
      kpt_->CreateInterface(),
      kpt_->DestroyInterface(),
      kpt_->RetrieveNumberOfUSBDevices(),
      kpt_->RetrieveUSBDeviceNames(sizeof buffer, buffer, nullptr),
      kpt_->GetDeviceName(0, &name),
      kpt_->OpenDeviceByIndex(0, kOpenTimeout),
      kpt_->OpenDeviceByName("S1", kOpenTimeout),
      kpt_->CloseDevice(),
      kpt_->GetDeviceDescriptors(text, text, text, sizeof text),
      kpt_->CaptureEnrolmentData(kCaptureTimeout, 1, 1, 255, false, false),
      kpt_->Verify(1, records.data(), kCaptureTimeout, 5, false, &index),
      kpt_->VerifyMatch(records.data(), 1, records.data(), 5),
      kpt_->CancelLiveAcquisition(),
  };
  for (int result : results) EXPECT_EQ(result, kKptLibraryNotLoaded);
  // The refusals are not reported.
  EXPECT_EQ(Text(function_), "untouched");
  EXPECT_EQ(kpt_->GetErrorMessage(-1001), "GetErrorMessage could not retrieve error message for interface (-10002)");
  EXPECT_EQ(kpt_->GetErrorMessage(0), "GetErrorMessage could not retrieve error message for interface (-10002)");
  EXPECT_EQ(kpt_->GetErrorMessage(-10002), "LumeriSDKInterface.dll could not be loaded");
  // The properties still work.
  EXPECT_EQ(kpt_->vDescriptorSoftware(), "None");
  kpt_->setResetColour(7);
  EXPECT_EQ(kpt_->vResetColour(), 7);
}

TEST_F(HalvornKPTTest, PropertiesReportOnTheMirrors) {
  Make();
  QLabel image;
  kpt_->setFinger2Image3(&image);
  ExpectReport("vFinger2Image3", 0, "set Label");
  EXPECT_EQ(kpt_->vFinger2Image3(), &image);
  kpt_->DoMessageProcessing("Any", -10020, "");
  ExpectReport("Any", -10020, "None");

  struct Row {
    short value;
    int code;
    std::string extra;
    short stored;
  };
  const Row rows[] = {
      {0, 0, "set = 0", 0},
      {255, 0, "set = 255", 255},
      {-1, kKptBadPropertyValue, "Not set - must be > 0 (-1)", 255},
      {256, kKptBadPropertyValue, "Not set - must be < 255 (256)", 255},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    kpt_->setResetColour(row.value);
    ExpectReport("vResetColour", row.code, row.extra);
    EXPECT_EQ(kpt_->vResetColour(), row.stored);
  }
  kpt_->setShowDebugMessages(true);
  ExpectReport("vShowDebugMessages", 0, "set True");
  kpt_->DoMessageProcessing("Other", 0, "x");
  kpt_->setShowDebugMessages(true);  // no change, no report
  EXPECT_EQ(Text(function_), "Other");
  kpt_->setDescriptorSoftware("ignored");
  EXPECT_EQ(kpt_->vDescriptorSoftware(), "None");

  // With no labels nothing is shown.
  kpt_->setDisplayMessageFunctionName(nullptr);
  kpt_->DoMessageProcessing("Hidden", 0, "");
  EXPECT_EQ(Text(function_), "Other");
}

TEST_F(HalvornKPTTest, PositionGuidance) {
  Make();
  std::vector<short> removed;
  kpt_->OnRemoveFinger = [&](short completed) { removed.push_back(completed); };
  // Without a position label nothing happens, the event of code 7 included.
  Call(1, {7});
  EXPECT_TRUE(removed.empty());
  EXPECT_TRUE(beeps_.empty());

  QLabel position;
  kpt_->setDisplayPositionLabel(&position);
  Call(4, {1, 0, 2, 3});  // finger 1, acquisition 2 of 3
  struct Row {
    std::int8_t code;
    const char* text;
    bool removes;
  };
  const Row rows[] = {
      {0, "Place finger", false},
      {1, "Move finger up", false},
      {2, "Move finger down", false},
      {3, "Move finger left", false},
      {4, "Move finger right", false},
      {5, "Press harder", false},
      {6, "Latent finger detected", false},
      {7, "Remove finger", true},
      {8, "Finger captured successfully", true},
      {9, "Finger captured successfully", false},  // unknown: the text stays
      {-1, "Finger captured successfully", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    removed.clear();
    Call(1, {static_cast<std::uint8_t>(row.code)});
    EXPECT_EQ(Text(position), row.text);
    EXPECT_EQ(removed, row.removes ? std::vector<short>{2} : std::vector<short>{});
  }
  EXPECT_EQ(beeps_, std::vector<int>{500 * 1000 + 100});
}

TEST_F(HalvornKPTTest, CallbackImagesReachTheirControls) {
  Make();
  QLabel f1[4], f2[4], verify;
  kpt_->setFinger1Image1(&f1[0]);
  kpt_->setFinger1Image2(&f1[1]);
  kpt_->setFinger1Image3(&f1[2]);
  kpt_->setFinger1LastImage(&f1[3]);
  kpt_->setFinger2Image1(&f2[0]);
  kpt_->setFinger2Image2(&f2[1]);
  kpt_->setFinger2Image3(&f2[2]);
  kpt_->setFinger2LastImage(&f2[3]);
  kpt_->setFingerVerifyImage(&verify);
  std::vector<std::string> events;
  kpt_->OnRemoveFinger = [&](short n) { events.push_back("remove " + std::to_string(n)); };
  kpt_->OnCodeQualityChange = [&](short n) { events.push_back("code " + std::to_string(n)); };
  kpt_->OnDetectQualityChange = [&](short n) { events.push_back("detect " + std::to_string(n)); };

  // Before any progress message (acquisition 0) a live image goes to the verification image.
  Call(2, Frame(208, 208, 11));
  EXPECT_EQ(Grey(verify), 11);
  EXPECT_EQ(kpt_->GetImageX(0), kKptImageMissing);

  struct Row {
    const char* name;
    Bytes progress;  // finger, -, acquisition, acquisitions; empty: none
    int32_t kind;
    unsigned side;
    QLabel* control;
    bool stored;  // in the finger's slot
  };
  const std::uint8_t grey = 20;
  const Row rows[] = {
      {"finger 1, first acquisition", {1, 0, 1, 3}, 2, 208, &f1[0], false},
      {"finger 1, second acquisition", {1, 0, 2, 3}, 2, 416, &f1[1], false},
      {"finger 1, third acquisition, small", {1, 0, 3, 3}, 2, 208, &f1[2], false},
      {"finger 1, last acquisition, full size", {}, 2, 416, &f1[3], true},
      {"finger 2, first acquisition", {2, 0, 1, 2}, 2, 300, &f2[0], false},
      {"finger 2, acquisition 4: no control", {2, 0, 4, 5}, 2, 300, nullptr, false},
      {"finger 2, last image, final", {2, 0, 2, 2}, 8, 416, &f2[3], true},
      {"finger 0 counts as the second finger", {0, 0, 3, 4}, 2, 208, &f2[2], false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    events.clear();
    const auto shade = static_cast<std::uint8_t>(grey + (&row - rows));
    if (!row.progress.empty()) Call(4, row.progress);
    Call(row.kind, Frame(row.side, row.side, shade));
    if (row.control != nullptr) {
      EXPECT_EQ(Grey(*row.control), shade);
      EXPECT_EQ(Width(*row.control), static_cast<int>(row.side));
    }
    ASSERT_NE(kpt_->LastBitmap(), nullptr);
    EXPECT_EQ(kpt_->LastBitmap()->Width(), static_cast<int>(row.side));
    // Only a final live image fires the event.
    EXPECT_EQ(events, row.stored && row.kind == 2 ? std::vector<std::string>{"remove 3"} : std::vector<std::string>{});
  }
  // Slot 1 holds finger 1's full image, slot 2 finger 2's.
  EXPECT_EQ(kpt_->GetImageX(0), kSide);
  EXPECT_EQ(kpt_->GetImageY(1), kSide);
  std::vector<std::uint8_t> image(kSide * kSide, 0);
  unsigned size = static_cast<unsigned>(image.size());
  ASSERT_EQ(kpt_->ExportEnrolmentImage(1, &size, image.data()), 0);
  EXPECT_EQ(size, image.size());
  EXPECT_EQ(image[12345], grey + 6);

  // A frame whose header claims more than the sensor's full image is not read at all.
  Bytes header = Frame(1, 1, 0);
  header[2] = header[4] = 0xFF;
  header[3] = header[5] = 0xFF;
  events.clear();
  const BitmapHandle before = kpt_->LastBitmap();
  Call(2, header);
  EXPECT_EQ(kpt_->LastBitmap(), before);
  Bytes empty = Frame(0, 5, 0);
  Call(8, empty);
  EXPECT_EQ(kpt_->LastBitmap(), before);
  // A squeezed image holds fewer bytes than its sides: its pixels are not read as raw ones.
  Bytes squeezed = Frame(208, 208, 0);
  squeezed[10] = 60;
  squeezed.resize(40);
  Call(2, squeezed);
  EXPECT_EQ(kpt_->LastBitmap(), before);

  // Quality values go to their events; other kinds are ignored.
  Call(64, {77});
  Call(128, {88});
  Call(16, {1});
  EXPECT_EQ(events, (std::vector<std::string>{"code 77", "detect 88"}));
  EXPECT_EQ(HalvornKPTCallback(nullptr, 2, nullptr), 0);

  // ResetImages: one control, or all nine; 111 stands for vResetColour, -1 is white.
  kpt_->setResetColour(40);
  kpt_->ResetImages(kKptResetColourProperty, &f1[0]);
  EXPECT_EQ(Grey(f1[0]), 40);
  EXPECT_EQ(Width(f1[0]), 20);
  EXPECT_EQ(Grey(f1[1]), grey + 1);
  kpt_->ResetImages(-1, nullptr);
  for (QLabel* control : {&f1[0], &f1[1], &f1[2], &f1[3], &f2[0], &f2[1], &f2[2], &f2[3], &verify}) {
    EXPECT_EQ(Grey(*control), 255);
  }
  ASSERT_TRUE(kpt_->BitmapHeader().has_value());
  EXPECT_EQ(kpt_->BitmapHeader()->header.clrUsed, 256u);
  EXPECT_EQ(kpt_->BitmapHeader()->colours[200], (PaletteEntry{200, 200, 200, 0}));
}

TEST_F(HalvornKPTTest, ExportsAndTheTemplateList) {
  Make();
  unsigned size = 10;
  std::uint8_t buffer[16];
  EXPECT_EQ(kpt_->GetImageX(0), kKptImageMissing);
  EXPECT_EQ(kpt_->GetImageY(2), kKptBadImageNumber);
  ExpectReport("GetImageY", kKptBadImageNumber, "None");
  EXPECT_EQ(kpt_->ExportEnrolmentImage(0, nullptr, buffer), kKptNullParameter);
  EXPECT_EQ(kpt_->ExportEnrolmentImage(0, &size, nullptr), kKptNullParameter);
  EXPECT_EQ(kpt_->ExportEnrolmentImage(2, &size, buffer), kKptBadImageNumber);
  EXPECT_EQ(kpt_->ExportEnrolmentImage(0, &size, buffer), kKptImageMissing);
  EXPECT_EQ(kpt_->ExportEnrolmentTemplate(0, &size, buffer, nullptr), kKptTemplateMissing);
  ExpectReport("ExportImage", kKptTemplateMissing, "None");
  EXPECT_EQ(kpt_->ExportEnrolmentTemplate(-1, &size, buffer, nullptr), kKptBadTemplateNumber);
  EXPECT_EQ(kpt_->ExportEnrolmentTemplate(1, nullptr, buffer, nullptr), kKptNullParameter);

  // An image larger than the buffer: refused, size and buffer as they were.
  Call(4, {1, 0, 1, 1});
  Call(2, Frame(300, 300, 9));
  std::memset(buffer, 0xAB, sizeof buffer);
  size = sizeof buffer;
  EXPECT_EQ(kpt_->ExportEnrolmentImage(0, &size, buffer), kKptImageBufferTooSmall);
  EXPECT_EQ(size, sizeof buffer);
  EXPECT_EQ(buffer[0], 0xAB);

  // The template list: each record type, length and bytes, the next one right behind.
  const Bytes t200(200, 2), t9(9, 9), t10(10, 1);
  Bytes list(600, 0);
  struct Row {
    const char* name;
    unsigned count;
    unsigned length;
    unsigned char type;
    int result;
  };
  const Row rows[] = {
      {"first record", 0, 200, 0, 0},
      {"too short", 1, 9, 0, kKptBadImportTemplateSize},
      {"too long", 1, 256, 0, kKptBadImportTemplateSize},
      {"another type", 1, 10, 1, kKptBadImportTemplateSize},
      {"second record", 1, 10, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes& bytes = row.length == 200 ? t200 : t10;
    EXPECT_EQ(kpt_->BuildTemplateListWithTemplateType(row.count, row.length, bytes.data(), list.data(), row.type),
              row.result);
  }
  lumeri_interface::PackedTemplateView first, second;
  ASSERT_TRUE(lumeri_interface::ReadPackedTemplate(list.data(), list.size(), &first));
  ASSERT_TRUE(lumeri_interface::ReadPackedTemplate(list.data() + first.size, list.size() - first.size, &second));
  EXPECT_EQ(first.length, 200u);
  EXPECT_EQ(second.length, 10u);
  EXPECT_EQ(Bytes(second.data, second.data + 10), t10);
  // A record of length 9 in the list is corrupt.
  Bytes corrupt = Record(t200);
  const Bytes nine = Record(t9);
  corrupt.insert(corrupt.end(), nine.begin(), nine.end());
  corrupt.resize(corrupt.size() + 300);
  EXPECT_EQ(kpt_->BuildTemplateListWithTemplateType(2, 10, t10.data(), corrupt.data(), 0), kKptCorruptTemplateList);
  EXPECT_EQ(kpt_->BuildTemplateListWithTemplateType(0, 10, t10.data(), nullptr, 0), kKptBadTemplateListBuffer);
}

TEST_F(HalvornKPTTest, EnumeratesNoneOneAndTwoSensors) {
  Make();
  QListWidget list;
  struct Row {
    int plugged;
    std::vector<std::string> names;
    const char* notFound;
  };
  const Row rows[] = {
      {0, {}, "(No devices found)"},
      {1, {"S1"}, "(Only 1 device found)"},
      {2, {"S1", "S2"}, "(Only 2 devices found)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.plugged);
    if (row.plugged == 1) {
      ASSERT_NO_FATAL_FAILURE(Plug(first_, "1-1", "ttyACM0", "S1"));
    } else if (row.plugged == 2) {
      ASSERT_NO_FATAL_FAILURE(Plug(second_, "1-2", "ttyACM1", "S2"));
    }
    // The USB transport enumerates when it starts: started afresh it sees the sensors plugged in.
    TlUsb_Shutdown();
    EXPECT_EQ(kpt_->RetrieveNumberOfUSBDevices(), row.plugged);
    ExpectReport("RetrieveNumberOfUSBDevices", 0, "(Number of devices:  " + std::to_string(row.plugged) + ")");

    // Length 0: the component's own buffer.
    list.addItem("stale");
    EXPECT_EQ(kpt_->RetrieveUSBDeviceNames(0, nullptr, &list), 0);
    ASSERT_EQ(list.count(), static_cast<int>(row.names.size()));
    for (std::size_t i = 0; i < row.names.size(); ++i) {
      EXPECT_EQ(list.item(static_cast<int>(i))->text().toStdString(), row.names[i]);
      std::string name;
      EXPECT_EQ(kpt_->GetDeviceName(static_cast<unsigned>(i), &name), 0);
      EXPECT_EQ(name, row.names[i]);
    }
    std::string name = "kept";
    EXPECT_EQ(kpt_->GetDeviceName(row.plugged, &name), kKptDeviceNotFound);
    EXPECT_EQ(name, "");
    ExpectReport("GetDeviceName", kKptDeviceNotFound, row.notFound);
    EXPECT_EQ(kpt_->OpenDeviceByIndex(row.plugged, kOpenTimeout), kKptDeviceNotFound);
    ExpectReport("OpenDeviceByIndex", kKptDeviceNotFound, row.notFound);
  }
  // A caller buffer shorter than the list: the library's code and what fitted, never more.
  std::uint8_t buffer[6];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(kpt_->RetrieveUSBDeviceNames(4, buffer, nullptr), -1006);
  EXPECT_EQ(std::string(buffer, buffer + 6), "S1;Sxx");
  ExpectReport("RetrieveUSBDeviceNames", -1006, "None");
}

TEST_F(HalvornKPTTest, OpensReadsTheDescriptorsAndCloses) {
  ASSERT_NO_FATAL_FAILURE(Plug(first_, "1-1", "ttyACM0", "S1"));
  Make();
  EXPECT_EQ(kpt_->vDescriptorSoftware(), "None");
  ASSERT_EQ(kpt_->OpenDeviceByIndex(0, kOpenTimeout), 0);
  ExpectReport("OpenDeviceByIndex", 0, "None");
  EXPECT_EQ(kpt_->vDescriptorProduct(), "Simulated sensor");
  EXPECT_EQ(kpt_->vDescriptorSensor(), "SIM-416 optical");
  EXPECT_EQ(kpt_->vDescriptorSoftware(), "1.0.0");
  EXPECT_EQ(kpt_->CloseDevice(), 0);
  EXPECT_EQ(kpt_->vDescriptorProduct(), "None");
  EXPECT_EQ(kpt_->PopulateDeviceDescriptorProperties(), -1007);
  EXPECT_EQ(kpt_->vDescriptorSensor(), "None");

  ASSERT_EQ(kpt_->OpenDeviceByName("S1", kOpenTimeout), 0);
  EXPECT_EQ(kpt_->vDescriptorSensor(), "SIM-416 optical");
  // A failed open leaves no sensor open and no descriptors.
  EXPECT_EQ(kpt_->OpenDeviceByName("S9", kOpenTimeout), kNotPlugged);
  ExpectReport("OpenDeviceByName", kNotPlugged, "None");
  EXPECT_EQ(kpt_->vDescriptorProduct(), "None");
  EXPECT_EQ(kpt_->CaptureEnrolmentData(kCaptureTimeout, 1, 1, 255, false, false), -1007);

  // Destroyed: the library has no device object until the next creation.
  EXPECT_EQ(kpt_->DestroyInterface(), 0);
  EXPECT_EQ(kpt_->RetrieveNumberOfUSBDevices(), -1001);
  EXPECT_EQ(kpt_->CreateInterface(), 0);
  EXPECT_EQ(kpt_->RetrieveNumberOfUSBDevices(), 1);
}

TEST_F(HalvornKPTTest, CapturesAndVerifiesOnTheSensor) {
  ASSERT_NO_FATAL_FAILURE(MakeOpen());
  QLabel position, image1, image3, last, verify;
  kpt_->setDisplayPositionLabel(&position);
  kpt_->setFinger1Image1(&image1);
  kpt_->setFinger1Image3(&image3);
  kpt_->setFinger1LastImage(&last);
  kpt_->setFingerVerifyImage(&verify);
  std::vector<std::string> events;
  kpt_->OnCodeQualityChange = [&](short n) { events.push_back("code " + std::to_string(n)); };
  kpt_->OnDetectQualityChange = [&](short n) { events.push_back("detect " + std::to_string(n)); };
  // The event carries the label's text as it was when the event came.
  kpt_->OnRemoveFinger = [&](short n) { events.push_back("remove " + std::to_string(n) + " " + Text(position)); };

  // The sensor's messages of a three-step enrolment ahead of its own, then the reply.
  const FingerSpec master = Finger(1);
  first_.PlaceFingers({master});
  for (const Bytes& message :
       {Async(1, {0}), Async(4, {1, 0, 1, 3}), Async(2, Frame(208, 208, 10)), Async(64, {77}), Async(4, {1, 0, 3, 3}),
        Async(128, {88}), Async(2, Frame(kSide, kSide, 50)), Async(1, {7})}) {
    first_.SendBeforeReply(message);
  }
  ASSERT_EQ(kpt_->CaptureEnrolmentData(kCaptureTimeout, 1, 1, 255, false, false), 0);
  ExpectReport("CaptureEnrolmentData", 0, "None");
  EXPECT_EQ(events,
            (std::vector<std::string>{"code 77", "detect 88", "remove 3 Place finger", "remove 3 Place finger"}));
  EXPECT_EQ(beeps_.size(), 1u);
  EXPECT_EQ(Grey(image1), 10);
  EXPECT_EQ(Width(last), kSide);
  EXPECT_EQ(Grey(last), 50);
  // The sensor's own preview came after the final image: not final, acquisition 3.
  EXPECT_EQ(Width(image3), kSide / 2);
  EXPECT_EQ(Grey(verify), -1);

  std::vector<std::uint8_t> pixels(640000, 0);
  unsigned size = static_cast<unsigned>(pixels.size());
  ASSERT_EQ(kpt_->ExportEnrolmentImage(0, &size, pixels.data()), 0);
  EXPECT_EQ(size, static_cast<unsigned>(kSide * kSide));
  EXPECT_EQ(pixels[size - 1], 50);
  EXPECT_EQ(kpt_->GetImageX(1), kKptImageMissing);

  const Bytes expected = SensorCommands::TemplateOf(master, 0x00);
  Bytes exported(600, 0);
  size = static_cast<unsigned>(exported.size());
  std::uint8_t type = 0xEE;
  ASSERT_EQ(kpt_->ExportEnrolmentTemplate(0, &size, exported.data(), &type), 0);
  exported.resize(size);
  EXPECT_EQ(exported, expected);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(kpt_->ExportEnrolmentTemplate(1, &size, exported.data(), &type), kKptTemplateMissing);
  size = static_cast<unsigned>(expected.size() - 1);
  EXPECT_EQ(kpt_->ExportEnrolmentTemplate(0, &size, exported.data(), &type), kKptTemplateBufferTooSmall);

  // Verification of another impression of the master against the list built from the capture.
  Bytes list(600, 0);
  const Bytes other = SensorCommands::TemplateOf(Finger(2), 0x00);
  ASSERT_EQ(
      kpt_->BuildTemplateListWithTemplateType(0, static_cast<unsigned>(other.size()), other.data(), list.data(), 0), 0);
  ASSERT_EQ(kpt_->BuildTemplateListWithTemplateType(1, static_cast<unsigned>(expected.size()), expected.data(),
                                                    list.data(), 0),
            0);
  first_.PlaceFingers({Finger(1, 3)});
  unsigned index = 77;
  const int score = kpt_->Verify(2, list.data(), kCaptureTimeout, 5, false, &index);
  EXPECT_GE(score, static_cast<int>(simulators::kSensorMatchThreshold));
  EXPECT_EQ(index, 1u);
  ExpectReport("Verify", 0, "(Match score:  " + std::to_string(score) + " )");
  // Without progress messages the live image goes to the verification image, and the image
  // slots are empty again.
  EXPECT_EQ(Width(verify), kSide / 2);
  EXPECT_EQ(kpt_->GetImageX(0), kKptImageMissing);

  const Bytes otherOnly = Record(other);
  EXPECT_EQ(kpt_->Verify(1, otherOnly.data(), kCaptureTimeout, 5, false, nullptr), 0);
  ExpectReport("Verify", 0, "(No match)");
  const Bytes probe = Record(expected);
  EXPECT_GE(kpt_->VerifyMatch(probe.data(), 2, list.data(), 5), static_cast<int>(simulators::kSensorMatchThreshold));
  EXPECT_EQ(kpt_->VerifyMatch(probe.data(), 1, otherOnly.data(), 5), 0);
  ExpectReport("VerifyMatch", 0, "(No match)");
  EXPECT_EQ(kpt_->VerifyMatch(probe.data(), 0, otherOnly.data(), 5), -1013);
  ExpectReport("VerifyMatch", -1013, "None");

  // A hit the sensor scores 0 is a match all the same.
  first_.ScriptReply(MakeIlvFrame(0x20, {0, SensorCommands::kMatch, 0x56, 4, 0, 0, 0, 0, 0}));
  EXPECT_EQ(kpt_->Verify(2, list.data(), kCaptureTimeout, 5, false, nullptr), 1);
  ExpectReport("Verify", 0, "(Match score:  1 )");
  // Template slots keep their content after a failed capture.
  first_.ScriptReply(SensorCommands::Refusal(0x21, SensorCommands::kStatusTimeout));
  EXPECT_NE(kpt_->CaptureEnrolmentData(kCaptureTimeout, 1, 1, 255, false, false), 0);
  size = 600;
  EXPECT_EQ(kpt_->ExportEnrolmentTemplate(0, &size, exported.data(), nullptr), 0);

  // A template longer than the maximum size arrives cut to its slot: the slot keeps what arrived
  // and reads nothing past the record.
  const Bytes longer(250, 0x5C);
  Bytes reply = {0, 0, 0, 0, 0, 0};
  const Bytes item = MakeIlvFrame(simulators::TemplateCodeForExport(0x00)->itemIdentifier, longer);
  reply.insert(reply.end(), item.begin(), item.end());
  first_.ScriptReply(MakeIlvFrame(0x21, reply));
  ASSERT_EQ(kpt_->CaptureEnrolmentData(kCaptureTimeout, 1, 1, 199, false, false), 0);
  size = 600;
  ASSERT_EQ(kpt_->ExportEnrolmentTemplate(0, &size, exported.data(), nullptr), 0);
  EXPECT_EQ(size, 199u);
  EXPECT_EQ(Bytes(exported.begin(), exported.begin() + 199), Bytes(199, 0x5C));
}

TEST_F(HalvornKPTTest, TwoFingersFillBothSlots) {
  ASSERT_NO_FATAL_FAILURE(MakeOpen());
  const FingerSpec one = Finger(1), two = Finger(2);
  first_.PlaceFingers({one, two});
  for (const Bytes& message : {Async(4, {1, 0, 1, 1}), Async(2, Frame(kSide, kSide, 30)), Async(4, {2, 0, 1, 1}),
                               Async(2, Frame(kSide, kSide, 60))}) {
    first_.SendBeforeReply(message);
  }
  ASSERT_EQ(kpt_->CaptureEnrolmentData(kCaptureTimeout, 2, 1, 200, false, false), 0);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const Bytes expected = SensorCommands::TemplateOf(k == 0 ? one : two, 0x00);
    Bytes exported(600, 0);
    unsigned size = static_cast<unsigned>(exported.size());
    ASSERT_EQ(kpt_->ExportEnrolmentTemplate(k, &size, exported.data(), nullptr), 0);
    exported.resize(size);
    EXPECT_EQ(exported, expected);
    std::vector<std::uint8_t> pixels(kSide * kSide);
    size = static_cast<unsigned>(pixels.size());
    ASSERT_EQ(kpt_->ExportEnrolmentImage(k, &size, pixels.data()), 0);
    EXPECT_EQ(pixels[100], k == 0 ? 30 : 60);
  }
}

TEST_F(HalvornKPTTest, MessagesShorterThanTheirHeadersNeverReachTheComponent) {
  ASSERT_NO_FATAL_FAILURE(MakeOpen());
  QLabel image1;
  kpt_->setFinger1Image1(&image1);
  first_.PlaceFingers({Finger(1)});
  // Read as their headers say, the short ones would run past their blocks (the sanitizer tells).
  Bytes claims416 = Frame(kSide, kSide, 0);
  claims416.resize(12);
  for (const Bytes& message : {Async(2, claims416), Async(4, {}), Async(8, claims416), Async(4, {1, 0, 1, 1}),
                               Async(2, Frame(208, 208, 40))}) {
    first_.SendBeforeReply(message);
  }
  ASSERT_EQ(kpt_->CaptureEnrolmentData(kCaptureTimeout, 1, 1, 255, false, false), 0);
  EXPECT_GT(Width(image1), 0);  // the well-formed live images were shown
}

TEST_F(HalvornKPTTest, CancelEndsTheWaitingCall) {
  ASSERT_NO_FATAL_FAILURE(MakeOpen());
  // The labels stay on this thread: the waiting call reports without them.
  kpt_->setDisplayMessageFunctionName(nullptr);
  kpt_->setDisplayMessageLabel(nullptr);
  kpt_->setDisplayMessageExtraLabel(nullptr);
  kpt_->setDisplayMessageCodeLabel(nullptr);
  first_.PlaceFingers({});  // the sensor waits for a finger
  const Bytes records = Record(SensorCommands::TemplateOf(Finger(1), 0x00));
  for (const char* call : {"capture", "verify"}) {
    SCOPED_TRACE(call);
    const std::size_t before = first_.ReceivedRequests().size();
    int result = 0;
    std::thread waiting([&] {
      result = std::string(call) == "capture" ? kpt_->CaptureEnrolmentData(0, 1, 1, 255, false, false)
                                              : kpt_->Verify(1, records.data(), 0, 5, false, nullptr);
    });
    ASSERT_TRUE(first_.WaitForRequests(before + 1, std::chrono::seconds(60)));
    EXPECT_EQ(kpt_->CancelLiveAcquisition(), 0);
    waiting.join();
    EXPECT_EQ(result, kAborted);
    EXPECT_EQ(kpt_->GetErrorMessage(result), "Command has been aborted");
  }
}

// On the application's main thread the call waits for the finger with the event loop running: a
// timer fires while the sensor waits and the finger it puts down, or the cancel it makes, ends the
// call; the sensor's messages reach the component on this thread, in their order, before the call
// returns.
TEST_F(HalvornKPTTest, TheWaitForAFingerLeavesTheEventLoopRunning) {
  ASSERT_NO_FATAL_FAILURE(MakeOpen());
  first_.Commands().SetFinalImages(true);
  struct Row {
    const char* meanwhile;
    int result;
  };
  for (const Row& row : {Row{"finger", 0}, Row{"cancel", kAborted}}) {
    SCOPED_TRACE(row.meanwhile);
    QLabel last;
    kpt_->setFinger1LastImage(&last);
    std::vector<std::string> seen;
    kpt_->OnRemoveFinger = [&](short n) {
      seen.push_back(std::string(platform::IsMainThread() ? "main" : "other") + " remove " + std::to_string(n) + " " +
                     std::to_string(Width(last)));
    };
    first_.PlaceFingers({});
    bool waited = false;
    QTimer::singleShot(0, &last, [&] {
      waited = first_.WaitForWaitingCapture(true, std::chrono::seconds(60));
      if (std::string(row.meanwhile) == "finger") {
        first_.PlaceFingers({Finger(1)});
      } else {
        EXPECT_EQ(kpt_->CancelLiveAcquisition(), 0);
      }
    });
    EXPECT_EQ(kpt_->CaptureEnrolmentData(kCaptureTimeout, 1, 1, 255, false, false), row.result);
    EXPECT_TRUE(waited) << "the timer never saw the sensor wait";
    if (row.result != 0) continue;
    // The final image's event came before its picture; the picture and the image are there.
    EXPECT_EQ(seen, std::vector<std::string>{"main remove 1 0"});
    EXPECT_EQ(Width(last), kSide);
    EXPECT_EQ(kpt_->GetImageX(0), kSide);
  }
  kpt_->setFinger1LastImage(nullptr);
  kpt_->OnRemoveFinger = nullptr;
}

}  // namespace
}  // namespace devices
