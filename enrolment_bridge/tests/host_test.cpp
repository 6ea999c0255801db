// libVandrelSlapScan.so as the integration library meets it: copied into a folder of its own
// beside the program, loaded by its path and driven through its 18 exports only, with the
// simulated Identix scanner (the capture library's stand-in beside the bridge) and a simulated
// slap scanner on the slap-scanner SDK's simulator bus.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QTimer>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "enrolment_bridge/VandrelSlapScan.h"
#include "enrolment_bridge/tests/BridgeMessages.h"
#include "enrolment_bridge/tests/CallerSlots.h"
#include "enrolment_bridge/tests/SegmentationCases.h"
#include "platform/DeviceClock.h"
#include "simulators/SlapScannerSimulator.h"
#include "stand_ins/tpapi.h"
#include "testing/RelocatedHost.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using vss_testing::BridgeMessages;

template <class Function>
Function Bind(void* handle, const char* name) {
  void* entry = ::dlsym(handle, name);
  if (entry == nullptr) throw std::runtime_error(std::string("no export ") + name);
  return reinterpret_cast<Function>(entry);
}

void* Open(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(::dlerror());
  return handle;
}

#define VSS_ENTRY(name) decltype(&::name) name = Bind<decltype(&::name)>(handle, #name)

// The 18 exports, bound by name as the integration library binds them.
struct TBridge {
  explicit TBridge(const std::string& path) : handle(Open(path)) {}
  void* handle;
  VSS_ENTRY(IdentixCreateInterface);
  VSS_ENTRY(VelloqCreateInterface);
  VSS_ENTRY(IdentixDestroyInterface);
  VSS_ENTRY(VelloqDestroyInterface);
  VSS_ENTRY(IdentixInitializeDevice);
  VSS_ENTRY(IdentixUninitializeDevice);
  VSS_ENTRY(IdentixCalibrateScanner);
  VSS_ENTRY(VelloqConnectToDevice);
  VSS_ENTRY(VelloqDisonnectDevice);
  VSS_ENTRY(VelloqCalibrateScanner);
  VSS_ENTRY(IdentixEnrollPersonAndGetEnrolledFingerData);
  VSS_ENTRY(VelloqEnrollPersonAndGetEnrolledFingerData);
  VSS_ENTRY(IdentixIsFingerAvailable);
  VSS_ENTRY(VelloqIsFingerAvailable);
  VSS_ENTRY(IdentixIsSlapAvailable);
  VSS_ENTRY(VelloqIsSlapAvailable);
  VSS_ENTRY(IdentixSetOverride);
  VSS_ENTRY(IdentixGetLastMessage);
};

// The test control of the Identix capture library that the bridge loaded (the same file).
struct TScannerControl {
  TScannerControl() : handle(Open(TPAPI_PATH)) {}
  void* handle;
  VSS_ENTRY(TPSIM_Reset);
  VSS_ENTRY(TPSIM_SetDeviceCount);
  VSS_ENTRY(TPSIM_SetCapability);
  VSS_ENTRY(TPSIM_GetRecord);
};

std::string BridgeFolder() { return qvtesting::ProgramFolder() + "/bridge"; }

TBridge& Bridge() {
  static TBridge bridge(BridgeFolder() + "/libVandrelSlapScan.so");
  return bridge;
}

TScannerControl& Scanner() {
  static TScannerControl control;
  return control;
}

std::string SegmentationPath() { return BridgeFolder() + "/libVQT_Segment.so"; }

// A copy of `library` in the bridge's folder under the segmentation library's name, or nothing.
void PlaceSegmentationLibrary(const char* library) {
  fs::remove(SegmentationPath());
  if (library != nullptr) fs::copy_file(library, SegmentationPath());
}

// Whether the file at `path` is mapped into the process (a replaced file's mappings do not count).
bool Mapped(const std::string& path) {
  std::istringstream maps(qvtesting::ReadText("/proc/self/maps"));
  const std::string wanted = fs::canonical(path).string();
  for (std::string line; std::getline(maps, line);)
    if (line.size() >= wanted.size() && line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0)
      return true;
  return false;
}

// The caller's buffers of one enrolment, each filled with a marker byte.
struct EnrolmentBuffers : vss_testing::CallerSlots {
  EnrolmentBuffers() : CallerSlots([](int) { return 640; }, 120, 7) {}
  int32_t Enrol(EnrolmentEntry entry) { return CallerSlots::Enrol(entry, 3); }
  bool All(uint8_t image, uint8_t encoding, int32_t quality) const {
    for (const auto& buffer : images)
      for (uint8_t byte : buffer)
        if (byte != image) return false;
    for (const auto& buffer : templates)
      for (uint8_t byte : buffer)
        if (byte != encoding) return false;
    for (int32_t value : qualities)
      if (value != quality) return false;
    return true;
  }
};

class BridgeHost : public ::testing::Test {
 protected:
  void SetUp() override {
    PlaceSegmentationLibrary(VQT_SEGMENT_PATH);
    Scanner().TPSIM_Reset();
  }
  void TearDown() override {
    EXPECT_EQ(Bridge().IdentixDestroyInterface(), 0);
    EXPECT_TRUE(op_.UnexpectedModals().isEmpty());
  }

  qvtesting::ScriptedOperator op_;
};

struct MessageCase {
  int32_t code;
  uint32_t length;
  const char* text;
};

TEST_F(BridgeHost, MessageTextsAreCutAndTerminatedWithinTheLength) {
  const MessageCase cases[] = {
      {-20004, 100, "Return code not defined"},
      {12345, 100, "Return code not defined"},
      {0, 5, "Succ"},
      {0, 19, "Success / No Error"},
      {0, 18, "Success / No Erro"},
      {0, 1, ""},
      {-2007, 100, "Enrollment cancelled by user"},
      {-2019, 100, "Device not initialized"},
      {-2020, 100, "Device not calibrated"},
      {-20000, 100, "Interface does not exist"},
      {-20026, 100, "Invalid finger identifier provided. (Allowed 1 - 10)"},
      {-20041, 100, "Invalid slap number provided. Expected 1 to 3"},
      {-20042, 100, "Unable to load VQT_Segment.dll"},
      {-2004, 100, "Incorrect number of fingers found"},
      {-2023, 100, "Finger captured more than once"},
      {-2025, 100, "Enrollment step cancelled"},
  };
  for (const MessageCase& test : cases) {
    std::vector<char> buffer(test.length + 4, 'x');
    EXPECT_EQ(Bridge().IdentixGetLastMessage(test.code, test.length, buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.data()), test.text) << test.code << " in " << test.length;
    EXPECT_EQ(std::string(buffer.data() + test.length, 4), "xxxx") << "written beyond the length";
    for (uint32_t i = std::strlen(test.text); i < test.length; ++i) EXPECT_EQ(buffer[i], '\0');
  }
  // The codes of the capture device components that the exports pass through have their texts.
  const std::pair<int32_t, const char*> componentCodes[] = {
      {-1100, "Failed to initialize interface: "},
      {-1101, "Interface not initialized"},
      {-1105, "Failed to disconnect from device: "},
      {-1107, "Failed to calibrate scanner: "},
      {-8001, "Device not initialized"},
      {-8006, "Invalid dpi, capture type, capture mode or video width or height specified."},
      {-103, "Device is not connected"},
  };
  for (const auto& [code, text] : componentCodes) {
    char buffer[200];
    EXPECT_EQ(Bridge().IdentixGetLastMessage(code, sizeof buffer, buffer), 0);
    EXPECT_EQ(std::string(buffer).rfind(text, 0), 0u) << code << ": " << buffer;
  }
  char untouched = 'x';
  EXPECT_EQ(Bridge().IdentixGetLastMessage(0, 0, &untouched), 0);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(Bridge().IdentixGetLastMessage(0, 100, nullptr), -20002);
}

TEST_F(BridgeHost, WithoutAnInterfaceEveryCallIsRefused) {
  TBridge& bridge = Bridge();
  EXPECT_EQ(bridge.IdentixInitializeDevice(40, 900, 40), -20000);
  EXPECT_EQ(bridge.IdentixUninitializeDevice(), -20000);
  EXPECT_EQ(bridge.IdentixCalibrateScanner(), -20000);
  EXPECT_EQ(bridge.IdentixSetOverride(1), -20000);
  EXPECT_EQ(bridge.VelloqConnectToDevice(), -20000);
  EXPECT_EQ(bridge.VelloqDisonnectDevice(), -20000);
  EXPECT_EQ(bridge.VelloqCalibrateScanner(), -20000);
  EnrolmentBuffers buffers;
  EXPECT_EQ(buffers.Enrol(bridge.IdentixEnrollPersonAndGetEnrolledFingerData), -20000);
  EXPECT_EQ(buffers.Enrol(bridge.VelloqEnrollPersonAndGetEnrolledFingerData), -20000);
  EXPECT_TRUE(buffers.All(0xAB, 0xCD, 7));
  using Query = uint8_t (*)(int32_t, int32_t*);
  for (Query query : {bridge.IdentixIsFingerAvailable, bridge.VelloqIsFingerAvailable, bridge.IdentixIsSlapAvailable,
                      bridge.VelloqIsSlapAvailable}) {
    int32_t error = 0;
    EXPECT_EQ(query(1, &error), 0);
    EXPECT_EQ(error, -20000);
    EXPECT_EQ(query(1, nullptr), 0);
  }
}

TEST_F(BridgeHost, IdentixScannerIsInitialisedCalibratedAndReleased) {
  TBridge& bridge = Bridge();
  ASSERT_EQ(bridge.IdentixCreateInterface(0, 0), 0);
  EXPECT_EQ(bridge.IdentixSetOverride(0x101), 0);
  EnrolmentBuffers buffers;
  EXPECT_EQ(buffers.Enrol(bridge.IdentixEnrollPersonAndGetEnrolledFingerData), -2019);
  EXPECT_TRUE(buffers.All(0xAB, 0xCD, 7)) << "touched before the scanner was initialised";

  // Capture type 1 of the component is the library's type 1.
  Scanner().TPSIM_SetCapability(TPSIM_CALIBRATED, 1, 0);
  EXPECT_EQ(bridge.IdentixInitializeDevice(40, 900, 40), -2020);
  EXPECT_EQ(buffers.Enrol(bridge.IdentixEnrollPersonAndGetEnrolledFingerData), -2019);
  EXPECT_EQ(bridge.IdentixCalibrateScanner(), 0);
  ASSERT_EQ(bridge.IdentixInitializeDevice(40, 900, 40), 0);
  EXPECT_EQ(bridge.IdentixInitializeDevice(1, 2, 3), 0);  // already initialised: nothing is set again
  TPSIM_Record record{};
  Scanner().TPSIM_GetRecord(&record);
  EXPECT_EQ(record.timeouts[0], 40);
  EXPECT_EQ(record.timeouts[1], 900);
  EXPECT_EQ(record.timeouts[2], 40);

  // The slots are cleared over the sizes the caller gives; slots too small for an enrolment are
  // refused before the wizard starts.
  EXPECT_EQ(buffers.Enrol(bridge.IdentixEnrollPersonAndGetEnrolledFingerData), -20005);
  EXPECT_TRUE(buffers.All(0, 0, 0));
  EXPECT_EQ(buffers.Enrol(bridge.VelloqEnrollPersonAndGetEnrolledFingerData), -20000);

  int32_t error = 0;
  EXPECT_EQ(bridge.IdentixIsFingerAvailable(1, &error), 0);
  EXPECT_EQ(error, 0) << "an answered query stores nothing";
  for (int32_t finger : {0, 11, -1, 100}) {
    error = 0;
    EXPECT_EQ(bridge.IdentixIsFingerAvailable(finger, &error), 0);
    EXPECT_EQ(error, -20026) << finger;
  }
  for (int32_t slap : {0, 4}) {
    error = 0;
    EXPECT_EQ(bridge.IdentixIsSlapAvailable(slap, &error), 0);
    EXPECT_EQ(error, -20041);
  }
  EXPECT_EQ(bridge.IdentixIsSlapAvailable(4, nullptr), 0);

  EXPECT_EQ(bridge.IdentixUninitializeDevice(), 0);
  EXPECT_EQ(buffers.Enrol(bridge.IdentixEnrollPersonAndGetEnrolledFingerData), -2019);
  EXPECT_NE(bridge.IdentixUninitializeDevice(), 0) << "the component's code for a scanner not initialised";
}

TEST_F(BridgeHost, IdentixWithoutAScannerIsNotInitialised) {
  TBridge& bridge = Bridge();
  ASSERT_EQ(bridge.IdentixCreateInterface(0, 0), 0);
  Scanner().TPSIM_SetDeviceCount(0);
  EXPECT_EQ(bridge.IdentixInitializeDevice(40, 900, 40), -2019);
  EXPECT_EQ(bridge.IdentixCalibrateScanner(), -2019);
}

// The SDK lists the folder it was first pointed at for the whole process: one folder for every
// test's scanner.
const std::string& ScannerFolder() {
  static const qvtesting::TempFolder folder;
  static const bool pointed = ::setenv("WX_SCANNER_BUS", ("sim:" + folder.Path()).c_str(), 1) == 0;
  EXPECT_TRUE(pointed);
  return folder.Path();
}

struct SlapScannerBus {
  SlapScannerBus() : scanner(ScannerFolder(), 0, 1001, clock) { started = scanner.start(); }
  platform::SystemDeviceClock clock;
  simulators::SlapScannerSimulator scanner;
  bool started = false;
};

TEST_F(BridgeHost, BothFamiliesShareOneInterfaceAndTheSlapScannerConnects) {
  SlapScannerBus bus;
  ASSERT_TRUE(bus.started);
  TBridge& bridge = Bridge();
  ASSERT_EQ(bridge.VelloqCreateInterface(0, 0), 0);
  ASSERT_EQ(bridge.IdentixCreateInterface(0, 0), 0);
  EXPECT_EQ(bridge.IdentixInitializeDevice(40, 900, 40), 0);

  EXPECT_EQ(bridge.VelloqConnectToDevice(), 0);
  EXPECT_EQ(bridge.VelloqConnectToDevice(), 0);  // connected already
  EXPECT_EQ(bridge.VelloqCalibrateScanner(), 0);
  EnrolmentBuffers buffers;
  EXPECT_EQ(buffers.Enrol(bridge.VelloqEnrollPersonAndGetEnrolledFingerData), -20005);
  EXPECT_TRUE(buffers.All(0, 0, 0));
  EXPECT_EQ(bridge.VelloqDisonnectDevice(), 0);
  EXPECT_EQ(buffers.Enrol(bridge.VelloqEnrollPersonAndGetEnrolledFingerData), -2019);

  // A second create keeps the running SDK and the family's interface.
  EXPECT_EQ(bridge.VelloqCreateInterface(0, 0), 0);
  EXPECT_EQ(bridge.VelloqConnectToDevice(), 0);
  EXPECT_EQ(bridge.VelloqCreateInterface(0, 0), 0) << "while connected";
  EXPECT_EQ(buffers.Enrol(bridge.VelloqEnrollPersonAndGetEnrolledFingerData), -20005) << "still connected";
  EXPECT_EQ(bridge.VelloqDisonnectDevice(), 0);
  EXPECT_EQ(bridge.IdentixSetOverride(1), 0) << "the Identix family lives on";

  // Either destroy ends both families.
  EXPECT_EQ(bridge.VelloqDestroyInterface(), 0);
  int32_t error = 0;
  EXPECT_EQ(bridge.IdentixIsFingerAvailable(1, &error), 0);
  EXPECT_EQ(error, -20000);
  EXPECT_EQ(bridge.IdentixInitializeDevice(40, 900, 40), -20000);

  // Either destroy releases the SDK the create started: it starts again after either.
  using Destroy = int32_t (*)();
  for (Destroy destroy : {bridge.VelloqDestroyInterface, bridge.IdentixDestroyInterface}) {
    ASSERT_EQ(bridge.VelloqCreateInterface(0, 0), 0) << "the SDK starts again after a destroy";
    EXPECT_EQ(bridge.VelloqConnectToDevice(), 0);
    EXPECT_EQ(destroy(), 0);
    EXPECT_EQ(bridge.VelloqConnectToDevice(), -20000);
  }
  ASSERT_EQ(bridge.VelloqCreateInterface(0, 0), 0);
  EXPECT_EQ(bridge.VelloqConnectToDevice(), 0);
  EXPECT_EQ(bridge.VelloqDisonnectDevice(), 0);
}

// Calibration fails as the SDK's calibration does: with a hand or dirt on the platen, or the
// scanner unplugged, neither the connect nor the calibrate export succeeds.
TEST_F(BridgeHost, AFailedCalibrationIsNoSuccess) {
  TBridge& bridge = Bridge();
  ASSERT_EQ(bridge.IdentixCreateInterface(0, 0), 0);
  EXPECT_EQ(bridge.VelloqCalibrateScanner(), -20000) << "only the Identix interface";
  for (const simulators::PlatenScene platen : {simulators::PlatenScene::Slap, simulators::PlatenScene::Dirt}) {
    SlapScannerBus bus;
    ASSERT_TRUE(bus.started);
    ASSERT_EQ(bridge.VelloqCreateInterface(0, 0), 0);
    bus.scanner.withModel([&](simulators::SlapScannerModel& model) { model.setScene(platen); });
    EXPECT_EQ(bridge.VelloqConnectToDevice(), -1107);
    EnrolmentBuffers buffers;
    EXPECT_EQ(buffers.Enrol(bridge.VelloqEnrollPersonAndGetEnrolledFingerData), -2019) << "not ready";
    EXPECT_EQ(bridge.VelloqCalibrateScanner(), -1107);
    bus.scanner.withModel([](simulators::SlapScannerModel& model) { model.setScene(simulators::PlatenScene::Empty); });
    EXPECT_EQ(bridge.VelloqCalibrateScanner(), 0);
    EXPECT_EQ(bridge.VelloqConnectToDevice(), 0) << "the platen cleared";
    bus.scanner.stop();
    EXPECT_EQ(bridge.VelloqCalibrateScanner(), -1107) << "unplugged";
    EXPECT_EQ(bridge.VelloqDestroyInterface(), 0);
  }
}

// Each creation binds what lies in the bridge's folder then; the message boxes are answered. A
// creation without the library fails with its code, and a later one takes the library placed since.
TEST(BridgeSegmentation, LibraryIsLoadedFromTheBridgesFolder) {
  for (const vss_testing::SegmentationCase& test : vss_testing::SegmentationCases()) {
    SCOPED_TRACE(test.name);
    PlaceSegmentationLibrary(test.library);
    qvtesting::ScriptedOperator op;
    BridgeMessages messages(op, test.messages.size());
    const int32_t created = Bridge().IdentixCreateInterface(0, 0);
    EXPECT_EQ(std::vector<QString>(messages.Texts().begin(), messages.Texts().end()), test.messages);
    if (test.library != nullptr) {
      EXPECT_EQ(Mapped(SegmentationPath()), test.bound);
    }
    if (!test.bound) {
      EXPECT_EQ(created, -20042);
      EXPECT_EQ(Bridge().IdentixInitializeDevice(40, 900, 40), -20000) << "no interface";
      PlaceSegmentationLibrary(VQT_SEGMENT_PATH);
    }
    EXPECT_EQ(Bridge().IdentixCreateInterface(0, 0), 0);
    EXPECT_TRUE(Mapped(SegmentationPath()));
    EXPECT_EQ(Bridge().IdentixDestroyInterface(), 0);
  }
}

// A host with nobody at its screen (offscreen, no scripted operator) is not held by a box: the
// creation fails with the library's code and the box's text goes to standard error.
TEST(BridgeSegmentation, WithNobodyToAnswerNoBoxIsShown) {
  for (const char* library : {static_cast<const char*>(nullptr), WITHOUT_SEGMENT_SLAP_IMAGE4_PATH}) {
    SCOPED_TRACE(library == nullptr ? "absent" : "without the segmentation entry");
    PlaceSegmentationLibrary(library);
    std::vector<QString> shown;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        shown.push_back(modal->objectName());
        modal->close();
      }
    });
    watch.start(10);
    ::testing::internal::CaptureStderr();
    const int32_t created = Bridge().IdentixCreateInterface(0, 0);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Bridge().VelloqCreateInterface(0, 0), -20042) << "the slap-scanner family alike";
    watch.stop();
    EXPECT_EQ(created, -20042);
    EXPECT_TRUE(shown.empty()) << shown.front().toStdString();
    const char* said = library == nullptr ? "VandrelSlapScan: Unable to load VQT_Segment.dll!\n"
                                          : "VandrelSlapScan: VQT_Segment: Segment_SlapImage4 not found!\n";
    EXPECT_NE(errors.find(said), std::string::npos) << errors;
    char text[100] = {};
    EXPECT_EQ(Bridge().IdentixGetLastMessage(created, sizeof text, text), 0);
    EXPECT_STREQ(text, "Unable to load VQT_Segment.dll");
    EXPECT_EQ(Bridge().IdentixDestroyInterface(), 0);
  }
  PlaceSegmentationLibrary(VQT_SEGMENT_PATH);
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  // The bridge in a folder of its own, with the libraries it loads by path beside it.
  fs::create_directories(BridgeFolder());
  fs::copy_file(VANDRELSLAPSCAN_PATH, BridgeFolder() + "/libVandrelSlapScan.so");
  fs::create_symlink(TPAPI_PATH, BridgeFolder() + "/libtpapi.so");
  fs::create_symlink(WX_SDK_PATH, BridgeFolder() + "/libWX_SDK.so");
  QApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
