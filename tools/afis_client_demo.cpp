// The main job's calling side: the operator signs on at the AFIS host and is verified with a live
// finger from the simulated single-finger sensor against the encodings downloaded at sign-on;
// the applicant's right slap, left slap and thumbs are captured on the simulated slap scanner,
// segmented into fingers, graded, compressed to WSQ and packaged; the package is sent and the
// result of its search fetched. Each step prints its code, the qualities of its fingers and its
// time; the captured slaps and fingers go to PNG files. Its arguments are those of kUsage below.
//
// --finger-of puts another operator's finger on the sensor at sign-on (it must not match).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host_protocol/RelayCommsU.h"
#include "imaging/Wsq.h"
#include "platform/ProcessMessages.h"
#include "segmentation/VQT_Segment.h"
#include "testing/TempFolder.h"
#include "tools/OperatorFile.h"
#include "tools/PngFiles.h"
#include "tools/SensorFingers.h"
#include "tools/SimulatedDevices.h"
#include "tools/SlapFingers.h"

namespace {

constexpr const char* kUsage =
    "usage: afis_client_demo [--host 127.0.0.1] [--port 4100] [--operator 1001] [--identifier OPERATOR01]\n"
    "                        [--images main-job-images] [--finger-of <operator reference>]\n";

using Clock = std::chrono::steady_clock;

// A slap of the applicant: its step, the hand put on the platen, the capture and its fingers.
struct Slap {
  const char* name;
  const char* hand;
  devices::enumCaptureType type;
  std::vector<int> fingers;
};
// The sensor shows another impression than the one the host encoded.
constexpr uint64_t kLiveImpression = 1;
constexpr double kWsqRatio = 12.0;

// Codes of the operator verification, as the integration library's.
constexpr int kVerified = 0;
constexpr int kNoMatch = -2;
constexpr int kCaptureFailed = -102;

long long Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

void Step(const char* what, const char* kind, int code, const std::string& text, Clock::time_point start) {
  std::printf("%-32s %-5s %6d  %s  [%lld ms]\n", what, kind, code, text.c_str(), Since(start));
  std::fflush(stdout);
}

std::string Qualities(const main_job::SensorFinger& finger) {
  return "NFIQ " + std::to_string(finger.nfiq) + ", quality " + std::to_string(finger.quality);
}

// The text of a slap step's code: the segmentation library's (-1001 to -1060) or the component's.
std::string SlapCodeText(int code) {
  if (code > -1001 || code < -1060) return devices::TDravikVelloq::GetReturnMessage(code);
  char text[100];
  VQTSegment_GetLastMessage(code, sizeof text, text);
  return text;
}

// Writes the image and says where (or why not).
void SavePicture(const std::string& folder, const std::string& stem, const imaging::GreyImage& image) {
  std::string path, error;
  if (main_job::WritePng(folder, stem, image, path, error))
    std::printf("  image %s\n", path.c_str());
  else
    std::printf("  no image %s: %s\n", path.c_str(), error.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", port = "4100", images = "main-job-images";
  uint32_t operatorReference = 1001, fingerOf = 0;
  std::string identifier = "OPERATOR01";
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    const bool known = option == "--host" || option == "--port" || option == "--operator" || option == "--identifier" ||
                       option == "--images" || option == "--finger-of";
    if (!known || i + 1 == argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const char* value = argv[++i];
    if (option == "--host")
      host = value;
    else if (option == "--port")
      port = value;
    else if (option == "--operator")
      operatorReference = static_cast<uint32_t>(std::stoul(value));
    else if (option == "--identifier")
      identifier = value;
    else if (option == "--images")
      images = value;
    else
      fingerOf = static_cast<uint32_t>(std::stoul(value));
  }
  if (fingerOf == 0) fingerOf = operatorReference;
  images = std::filesystem::absolute(images).string();
  platform::EnsureApplication();
  relay::TRelayComms client;
  client.setHostIP(host);
  client.setHostPort(port);
  client.setTimeout(5000);
  client.setTimeoutResultRetrieval(10000);

  const auto outcome = [&](int16_t code) {
    return code >= 0 ? relay::GetReplyCodeMessage(code)
                     : client.vLastErrorMessage() + " - " + client.vLastErrorMessageLow();
  };

  Clock::time_point start = Clock::now();
  main_job::SimulatedSensor sensor(SENSOR_SIMULATOR_PATH);
  Step("Simulated sensor started", "code", sensor.Started() ? 0 : -1, sensor.Started() ? "attached by USB" : "failed",
       start);
  if (!sensor.Started()) return 1;

  // The road of the sign-on form: the operator's static data by identifier, the sign-on, then
  // the operator's finger data (encodings of fingers 1 to 10).
  client.OnCLIENTUserStaticDownloadReply = [](int16_t code, const std::string&, int32_t reference, int32_t institution,
                                              const std::string& name, const std::string& surname, int32_t,
                                              int32_t enrollDate, int32_t, int16_t fingers) {
    if (code == 0)
      std::printf("  %s %s, reference %d, institution %d, enrolled %d, %d fingers held\n", name.c_str(),
                  surname.c_str(), reference, institution, enrollDate, fingers);
  };
  start = Clock::now();
  const int16_t staticDownload = client.PerformUserStaticDownload(identifier, 0, 0);
  Step(("User static download of " + identifier).c_str(), "reply", staticDownload, outcome(staticDownload), start);

  client.OnCLIENTSignOnReply = [](int16_t, const std::string&, int32_t level, int16_t version) {
    std::printf("  security level 0x%08X, recommended software version %d\n", static_cast<unsigned>(level), version);
  };
  start = Clock::now();
  const int16_t signOn = client.PerformSignOn(operatorReference, 0, 0, 0, 99999999, 0, 20100);
  Step(("Sign-on of operator " + std::to_string(operatorReference)).c_str(), "reply", signOn, outcome(signOn), start);
  if (staticDownload != 0 || signOn != 0) return 1;

  std::vector<std::vector<uint8_t>> encodings;
  std::vector<uint16_t> encodedFingers;
  uint16_t downloading = 0;
  client.OnCLIENTUserDataDownloadReply = [&](int16_t code, const std::string&, int16_t ranking, int16_t quality,
                                             uint16_t size, const uint8_t* data) {
    if (code != 0) return;
    std::printf("  ranking %d, quality %d, %u bytes of encoding\n", ranking, quality, static_cast<unsigned>(size));
    if (size == 0 || !data) return;
    encodings.emplace_back(data, data + size);
    encodedFingers.push_back(downloading);
  };
  for (uint16_t finger = 1; finger <= 10; ++finger) {
    start = Clock::now();
    downloading = finger;
    const int16_t download = client.PerformUserDataDownload(identifier, 0, 0, finger, relay::DLT_MINUTIA_AWARE);
    Step(("Finger " + std::to_string(finger) + " encoding download").c_str(), "reply", download, outcome(download),
         start);
  }
  if (encodings.empty()) return 1;

  // The operator's live finger against the downloaded encodings: the finger of the best ranked
  // encoding, of the operator the sensor was told to show.
  main_job::SensorFingers fingers(LUMERI_INTERFACE_PATH);
  start = Clock::now();
  const int opened = fingers.Open();
  Step("Sensor opened", "code", opened, fingers.Sensor().GetErrorMessage(opened), start);
  if (opened != 0) return 1;
  start = Clock::now();
  simulators::FingerSpec operatorFinger =
      afis_host::MasterFinger(afis_host::MasterSeed(fingerOf, static_cast<uint8_t>(encodedFingers.front())));
  operatorFinger.impression = kLiveImpression;
  sensor.Place(operatorFinger);
  const main_job::SensorFinger live = fingers.Capture();
  sensor.Lift();
  int score = 0;
  const int matched = live.code == 0 ? fingers.Match(live, encodings, &score) : -1;
  const int verification = live.code != 0 ? kCaptureFailed : matched >= 0 ? kVerified : kNoMatch;
  const std::string verified =
      verification == kVerified ? "finger " + std::to_string(encodedFingers[static_cast<size_t>(matched)]) + " matched"
      : verification == kNoMatch
          ? "Finger did not match!"
          : "An error occurred with image capturing: " + fingers.Sensor().GetErrorMessage(live.code) + " [" +
                std::to_string(live.code) + "]";
  Step(("Verification of operator " + std::to_string(operatorReference)).c_str(), "code", verification,
       verified + ", score " + std::to_string(score) + ", " + Qualities(live), start);
  if (live.code == 0) SavePicture(images, "operator-" + std::to_string(operatorReference), live.image);
  if (verification != kVerified) return 1;

  // An applicant captured by the signed-on operator on the slap scanner: the right slap, the
  // left slap and the thumbs, each segmented into its fingers and graded; each finger compressed
  // to WSQ; the package built, sent, and the result of its search fetched.
  // The component writes its working files into the current folder: one of the main job's own.
  const qvtesting::TempFolder work;
  std::filesystem::current_path(work.Path());
  main_job::SimulatedScanner scanner(SLAP_SCANNER_SIM_PATH, 0);
  main_job::SlapFingers slaps(WX_SDK_PATH);
  start = Clock::now();
  const int connected = scanner.Started() ? slaps.Open() : devices::kVelloqConnectFailed;
  Step("Slap scanner connected", "code", connected, devices::TDravikVelloq::GetReturnMessage(connected), start);
  if (connected != devices::kVelloqOk) return 1;
  // The fingers of each slap from the left of its image.
  const Slap kSlaps[] = {{"Right slap", "right", devices::ctRightFour, {2, 3, 4, 5}},
                         {"Left slap", "left", devices::ctLeftFour, {10, 9, 8, 7}},
                         {"Thumbs", "thumbs", devices::ctTwoThumbs, {6, 1}}};
  const std::string applicantID = "8001015009087";
  relay::FingerSlots<relay::FingerData> captured{};
  size_t slot = 0;
  for (const Slap& kind : kSlaps) {
    start = Clock::now();
    const main_job::SlapCapture slap = slaps.Capture(kind.type, kind.fingers, [&] { scanner.PlaceSlap(kind.hand); });
    scanner.Lift();
    std::string fingers;
    for (const main_job::SlapFinger& finger : slap.fingers)
      fingers += "  " + std::to_string(finger.number) + ": NFIQ " + std::to_string(finger.nfiq) + ", quality " +
                 std::to_string(finger.quality);
    const int code =
        slap.code == 0 && slap.fingers.size() != kind.fingers.size() ? devices::kVelloqFingerCountMismatch : slap.code;
    Step((std::string(kind.name) + " captured").c_str(), "code", code,
         code == 0 ? std::to_string(slap.fingers.size()) + " fingers" + fingers : SlapCodeText(code), start);
    if (code != 0) return 1;
    SavePicture(images, std::string("slap-") + kind.hand, slap.slap);
    for (const main_job::SlapFinger& finger : slap.fingers) {
      start = Clock::now();
      imaging::WsqEncodeOptions options;
      options.ratio = kWsqRatio;
      relay::FingerData& data = captured[slot++];
      const bool compressed = imaging::WsqEncode(finger.image, options, data.Image) == imaging::WsqStatus::Ok;
      Step(("Finger " + std::to_string(finger.number) + " compressed").c_str(), "code",
           compressed ? 0 : devices::kKptWsqError,
           compressed ? std::to_string(data.Image.size()) + " bytes of WSQ" : "WSQ compression error", start);
      if (!compressed) return 1;
      data.FingerNumber = static_cast<uint16_t>(finger.number);
      data.FingerQuality = static_cast<uint16_t>(finger.nfiq);
      SavePicture(images, "applicant-finger-" + std::to_string(finger.number), finger.image);
    }
  }
  relay::ApplicantStaticData applicant;
  applicant.CaptureIdentifier = applicantID;
  applicant.Name = "Nomsa";
  applicant.Surname = "Dlamini";
  applicant.Gender = 2;
  applicant.PopulationGroup = 1;
  const std::vector<uint8_t> userData(1200, 0);
  std::vector<uint8_t> package;
  start = Clock::now();
  const int16_t built = client.BuildCivilMatchImageStoragePackage_Offline(
      1, 0, identifier, 0, 0, applicant, static_cast<uint16_t>(userData.size()), userData.data(), captured, package,
      nullptr, 0, nullptr, false, nullptr);
  Step("Offline package built", "code", built, built == 0 ? std::to_string(package.size()) + " bytes" : outcome(built),
       start);
  int32_t hostReference = 0;
  client.OnCLIENTCivilMatchReply = [&](int16_t code, const std::string&, int32_t reference, int32_t) {
    if (code == 0) hostReference = reference;
  };
  start = Clock::now();
  const int16_t sent = built == 0 ? client.PerformHOST_REQUESTCivilMatchImage_Offline(1, 4711, package) : built;
  Step("Offline package transmitted", "reply", sent, outcome(sent), start);
  if (sent == 0) std::printf("  host request reference %d\n", hostReference);
  client.OnCLIENTCivilMatchResultReply = [](int16_t, const std::string&, int32_t, const std::string&,
                                            const std::string& afisDateTime, relay::CIVIL_MATCH_RESULT_TYPE type,
                                            uint8_t, uint8_t, uint8_t, const std::string&) {
    std::string text;
    relay::GetCivilMatchResultTypeMessage(static_cast<uint8_t>(type), &text);
    std::printf("  result: %s (%s)\n", text.c_str(), afisDateTime.c_str());
  };
  start = Clock::now();
  const int16_t result = sent == 0 ? client.PerformHOST_REQUESTCivilMatchResultUsingApplicantID(
                                         applicantID, static_cast<uint32_t>(hostReference))
                                   : sent;
  Step("Civil match result", "reply", result, outcome(result), start);
  return result == 0 ? 0 : 1;
}
