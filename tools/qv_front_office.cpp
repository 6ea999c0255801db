// A small front-office program as an integrator writes one: it loads libQVIntegrationDLL.so by
// its absolute path, binds the exports by name and calls them in the order a desk does, printing
// each result with the library's own text. The desk's road: the interface created and pointed at
// the host; on the single-finger sensor (device 0) an unknown operator refused; on the slap
// scanner (device 3) a known one signed on, which connects the scanner for the captures; on the
// sensor an applicant's ten fingers captured into an offline package, transmitted and its result
// requested; on the slap scanner the applicant's thumbs captured into a verification-only
// package; the operator signed off, the blocks freed and the interface destroyed.
//
// The simulated sensor and slap scanner run as programs of their own; the people at the desk
// put on the device chosen the fingers the forms ask for. The forms are answered by a scripted operator on
// the offscreen platform, or, with --interactive on a display, by the person at it. Screenshots
// of the forms passed through, and the applicant's fingers as the sensor shows them, go into the
// image folder.
//
// Its arguments are those of Usage below.
// The library keeps its settings in QVIntegrationDLL.ini beside this program, and the program
// works in its folder.

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "integration/ApplicantRecord.h"
#include "integration/QVIntegrationDLL.h"
#include "platform/Folders.h"
#include "testing/BoundExports.h"
#include "tools/DeskFingers.h"
#include "tools/FrontOfficeDesk.h"
#include "tools/PngFiles.h"
#include "tools/SimulatedDevices.h"

namespace {

struct Exports {
  explicit Exports(void* library) : handle(library) {}
  void* handle;
  QV_ENTRY(QVGetVersion);
  QV_ENTRY(QVGetLastMessage);
  QV_ENTRY(QVCreateInterface);
  QV_ENTRY(QVDestroyInterface);
  QV_ENTRY(QVSetConnectionDetails);
  QV_ENTRY(QVGetConnectionDetails);
  QV_ENTRY(QVGetTransPackageSize);
  QV_ENTRY(QVSetFingerCaptureDevice);
  QV_ENTRY(QVUserSignOn);
  QV_ENTRY(QVSignOffCurrentUser);
  QV_ENTRY(QVOfflineCapturePS);
  QV_ENTRY(QVOfflineCaptureVerification);
  QV_ENTRY(QVValidateOfflineDataPackage);
  QV_ENTRY(QVTransmitOfflineDataPackage);
  QV_ENTRY(QVRequestResult);
  QV_ENTRY(QVDestroyAllocatedMemory);
};

constexpr int kSensor = 0;
constexpr int kSlapScanner = 3;
constexpr uint32_t kScannerType = 50;  // the single-finger slap scanner the library drives itself
constexpr const char* kOperator = "OPERATOR01";
constexpr const char* kUnknownOperator = "UNKNOWN42";
constexpr const char* kApplicantID = "8001015009087";
constexpr int32_t kIntegratorKey = 77;
constexpr uint16_t kMale = 1;
constexpr uint16_t kPopulationGroup = 1;
constexpr uint16_t kSearchType = 130;

// Prints the call's result with the text the library left for it.
int32_t Report(const Exports& qv, const char* call, int32_t result) {
  char text[QVI_LAST_MESSAGE_SIZE];
  int32_t code = 0;
  if (qv.QVGetLastMessage(&code, text) != 0) std::strcpy(text, "(no message)");
  std::printf("%-24s %7d  %s\n", call, result, text);
  std::fflush(stdout);
  return result;
}

std::vector<uint8_t> ApplicantData() {
  using qvi::ApplicantRecord;
  std::vector<uint8_t> record(ApplicantRecord::Size, 0);
  const auto set = [&](qvi::RecordField field, const char* text) {
    std::memcpy(record.data() + field.offset, text, std::min(std::strlen(text), field.width));
  };
  set(ApplicantRecord::IDNumber, kApplicantID);
  set(ApplicantRecord::FirstNames, "Sipho");
  set(ApplicantRecord::Surname, "Ndlovu");
  set(ApplicantRecord::CountryOfBirth, "South Africa");
  set(ApplicantRecord::DateOfBirth, "19800101");
  set(ApplicantRecord::ContactNumber, "0821234567");
  set(ApplicantRecord::Address1, "12 Long Street");
  set(ApplicantRecord::Address2, "Cape Town");
  set(ApplicantRecord::FingerprintsTakenAt, "Front office");
  set(ApplicantRecord::ReasonForEnquiry1, "Employment check");
  return record;
}

// The ten fingers as the sensor shows them at their capture, for a look and for the check of the
// package the host received.
void SaveApplicantFingers(const std::string& folder) {
  for (int number = 1; number <= 10; ++number) {
    std::string path, error;
    if (!main_job::WritePng(folder, "applicant-finger-" + std::to_string(number),
                            simulators::SyntheticFinger(front_office::DeskFinger(number, false)), path, error))
      std::printf("  no image %s: %s\n", path.c_str(), error.c_str());
  }
}

// The offscreen platform keeps no stack of windows, and says so each time the forms' keep-in-front
// timers raise them, many times a second.
QtMessageHandler g_messages = nullptr;
void WithoutRaiseNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QStringLiteral("This plugin does not support raise()"))) return;
  g_messages(type, context, message);
}

// The usage on the stream given; the exit status of a wrong command line.
int Usage(std::FILE* stream, const char* program) {
  std::fprintf(stream,
               "usage: %s --host <address> --port <port> --images <folder> [--interactive] "
               "[--library <absolute path>]\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string library = QVINTEGRATIONDLL_PATH, host, port, images;
  bool interactive = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      Usage(stdout, argv[0]);
      return 0;
    } else if (option == "--interactive") {
      interactive = true;
    } else if (i + 1 < argc && option == "--library") {
      library = argv[++i];
    } else if (i + 1 < argc && option == "--host") {
      host = argv[++i];
    } else if (i + 1 < argc && option == "--port") {
      port = argv[++i];
    } else if (i + 1 < argc && option == "--images") {
      images = argv[++i];
    } else {
      return Usage(stderr, argv[0]);
    }
  }
  if (host.empty() || port.empty() || images.empty()) return Usage(stderr, argv[0]);
  // Never through the search path: the library is the one named.
  if (library.empty() || library[0] != '/') {
    std::fprintf(stderr, "the library must be named by an absolute path\n");
    return 2;
  }
  if (interactive && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::fprintf(stderr, "--interactive needs a display\n");
    return 2;
  }
  if (!interactive) ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  images = std::filesystem::absolute(images).string();
  // The program works in its own folder, beside its settings: the slap scanner's interface keeps
  // its device log in the current folder, which is not the caller's to fill.
  std::error_code moved;
  std::filesystem::current_path(platform::ProgramFolder(), moved);
  if (moved) {
    std::fprintf(stderr, "cannot work in the program's folder: %s\n", moved.message().c_str());
    return 1;
  }
  // The library works in the program's event loop; the simulated devices set their channels in
  // the environment before it is loaded.
  QApplication application(argc, argv);
  g_messages = qInstallMessageHandler(WithoutRaiseNotes);
  main_job::SimulatedSensor sensor(SENSOR_SIMULATOR_PATH);
  main_job::SimulatedScanner scanner(SLAP_SCANNER_SIM_PATH, kScannerType);
  if (!sensor.Started() || !scanner.Started()) {
    std::fprintf(stderr, "the simulated devices did not start\n");
    return 1;
  }
  void* handle = nullptr;
  try {
    handle = qvtesting::OpenLibrary(library);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "cannot load %s: %s\n", library.c_str(), error.what());
    return 1;
  }
  std::unique_ptr<Exports> bound;
  try {
    bound = std::make_unique<Exports>(handle);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "the library lacks an export: %s\n", error.what());
    return 1;
  }
  const Exports& qv = *bound;
  front_office::Desk desk(sensor, scanner, front_office::DeskFinger, images, !interactive);

  std::printf("interface version %d\n", qv.QVGetVersion());
  if (Report(qv, "QVCreateInterface", qv.QVCreateInterface()) != 0) return 1;
  int status = 0;
  const auto expect = [&status](bool good) { status = good ? status : 1; };
  expect(Report(qv, "QVSetConnectionDetails", qv.QVSetConnectionDetails(host.c_str(), port.c_str())) == 0);
  char address[QVI_CONNECTION_TEXT_MAX + 1] = {};
  char hostPort[QVI_CONNECTION_TEXT_MAX + 1] = {};
  if (Report(qv, "QVGetConnectionDetails", qv.QVGetConnectionDetails(address, hostPort)) == 0)
    std::printf("host %s port %s\n", address, hostPort);
  std::printf("transfer packet size %d\n", qv.QVGetTransPackageSize());

  // The people at the desk put their fingers on the device chosen.
  const auto choose = [&](int device) {
    desk.Use(device == kSlapScanner ? front_office::Platen::SlapScanner : front_office::Platen::Sensor);
    return Report(qv, "QVSetFingerCaptureDevice", qv.QVSetFingerCaptureDevice(device)) == 0;
  };
  desk.Step("unknown-operator");
  expect(choose(kSensor));
  expect(Report(qv, "QVUserSignOn", qv.QVUserSignOn(kUnknownOperator, 0, 0)) < 0);
  // The library connects the slap scanner for its captures when the operator signs on at it.
  desk.Step("sign-on");
  expect(choose(kSlapScanner));
  const bool signedOn = Report(qv, "QVUserSignOn", qv.QVUserSignOn(kOperator, 0, 0)) == 0;
  expect(signedOn);

  uint8_t* package = nullptr;
  int32_t length = 0;
  if (signedOn) {
    desk.Step("ten-fingers");
    expect(choose(kSensor));
    SaveApplicantFingers(images);
    const std::vector<uint8_t> record = ApplicantData();
    length = Report(qv, "QVOfflineCapturePS",
                    qv.QVOfflineCapturePS(kOperator, kIntegratorKey, qvi::kIdentifierNationalID, kMale,
                                          kPopulationGroup, kSearchType, record.data(), &package, 0, 0));
    expect(length > 0);
  }
  if (length > 0) {
    const int32_t reference =
        Report(qv, "QVTransmitOfflineDataPackage",
               qv.QVTransmitOfflineDataPackage(0, kIntegratorKey, package, static_cast<uint32_t>(length)));
    expect(reference > 0);
    if (reference > 0)
      expect(Report(qv, "QVRequestResult", qv.QVRequestResult(0, kApplicantID, static_cast<uint32_t>(reference))) >= 0);
    expect(Report(qv, "QVDestroyAllocatedMemory", qv.QVDestroyAllocatedMemory(&package)) == 0);
  }
  if (signedOn) {
    // The applicant's thumbs again, on the slap scanner, into a verification-only package.
    desk.Step("thumbs");
    expect(choose(kSlapScanner));
    uint8_t* thumbs = nullptr;
    const int32_t thumbsLength =
        Report(qv, "QVOfflineCaptureVerification",
               qv.QVOfflineCaptureVerification(kOperator, kIntegratorKey, 0, 0, kApplicantID, &thumbs));
    expect(thumbsLength > 0);
    if (thumbsLength > 0) {
      expect(Report(qv, "QVValidateOfflineDataPackage", qv.QVValidateOfflineDataPackage(thumbs, thumbsLength)) == 0);
      expect(Report(qv, "QVDestroyAllocatedMemory", qv.QVDestroyAllocatedMemory(&thumbs)) == 0);
    }
  }
  if (signedOn) expect(Report(qv, "QVSignOffCurrentUser", qv.QVSignOffCurrentUser()) == 0);
  expect(Report(qv, "QVDestroyInterface", qv.QVDestroyInterface()) == 0);
  return status;
}
