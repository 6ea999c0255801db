#include "tools/FrontOfficeRoad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/ApplicantRecord.h"
#include "integration/QVIntegrationDLL.h"
#include "testing/BoundExports.h"
#include "tools/DeskFingers.h"
#include "tools/PngFiles.h"
#include "tools/SimulatedDevices.h"

namespace front_office {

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

}  // namespace

int WalkRoad(const RoadPlaces& places, const ButtonHand& hand, const Hesitation& hesitation) {
  const std::string& library = places.library;
  const std::string& host = places.host;
  const std::string& port = places.port;
  const std::string& images = places.images;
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
  Desk desk(sensor, scanner, DeskFinger, images, hand, hesitation);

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

}  // namespace front_office
