// The main job's calling side: a client TRelayComms talks to the AFIS host and prints each
// step with its reply code.
//
//   afis_client_demo --host 127.0.0.1 --port 4100 --operator 1001 --identifier OPERATOR01
#include <cstdio>
#include <cstring>
#include <string>

#include "host_protocol/RelayCommsU.h"
#include "imaging/Wsq.h"
#include "platform/ProcessMessages.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

void Step(const char* what, int16_t code, const std::string& text) {
  std::printf("%-28s reply %4d  %s\n", what, code, text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", port = "4100";
  uint32_t operatorReference = 1001;
  std::string identifier = "OPERATOR01";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--host") == 0)
      host = argv[i + 1];
    else if (std::strcmp(argv[i], "--port") == 0)
      port = argv[i + 1];
    else if (std::strcmp(argv[i], "--operator") == 0)
      operatorReference = static_cast<uint32_t>(std::stoul(argv[i + 1]));
    else if (std::strcmp(argv[i], "--identifier") == 0)
      identifier = argv[i + 1];
  }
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

  // The road of the sign-on form: the operator's static data by identifier, the sign-on, then
  // the operator's finger data (minutiae of fingers 1 to 10).
  client.OnCLIENTUserStaticDownloadReply = [](int16_t code, const std::string&, int32_t reference, int32_t institution,
                                              const std::string& name, const std::string& surname, int32_t,
                                              int32_t enrollDate, int32_t, int16_t fingers) {
    if (code == 0)
      std::printf("  %s %s, reference %d, institution %d, enrolled %d, %d fingers held\n", name.c_str(),
                  surname.c_str(), reference, institution, enrollDate, fingers);
  };
  const int16_t staticDownload = client.PerformUserStaticDownload(identifier, 0, 0);
  Step(("User static download of " + identifier).c_str(), staticDownload, outcome(staticDownload));

  client.OnCLIENTSignOnReply = [](int16_t, const std::string&, int32_t level, int16_t version) {
    std::printf("  security level 0x%08X, recommended software version %d\n", static_cast<unsigned>(level), version);
  };
  const int16_t signOn = client.PerformSignOn(operatorReference, 0, 0, 0, 99999999, 0, 20100);
  Step(("Sign-on of operator " + std::to_string(operatorReference)).c_str(), signOn, outcome(signOn));
  if (staticDownload != 0 || signOn != 0) return 1;

  client.OnCLIENTUserDataDownloadReply = [](int16_t code, const std::string&, int16_t ranking, int16_t quality,
                                            uint16_t size, const uint8_t*) {
    if (code == 0)
      std::printf("  ranking %d, quality %d, %u bytes of minutiae\n", ranking, quality, static_cast<unsigned>(size));
  };
  for (uint16_t finger = 1; finger <= 10; ++finger) {
    const int16_t download = client.PerformUserDataDownload(identifier, 0, 0, finger, relay::DLT_MINUTIA_AWARE);
    Step(("Finger " + std::to_string(finger) + " minutiae download").c_str(), download, outcome(download));
  }

  // An applicant captured offline by the signed-on operator: four synthetic fingers compressed
  // to WSQ, packaged, sent, and the result of the search fetched.
  const std::string applicantID = "8001015009087";
  relay::FingerSlots<relay::FingerData> fingers{};
  const uint16_t fingerNumbers[] = {1, 2, 6, 7};
  for (size_t i = 0; i < 4; ++i) {
    simulators::FingerSpec spec;
    spec.seed = 100 + i;
    const imaging::GreyImage image = simulators::SyntheticFinger(spec);
    fingers[i].FingerNumber = fingerNumbers[i];
    fingers[i].FingerQuality = 2;
    imaging::WsqEncodeOptions options;
    options.ratio = 12.0;
    imaging::WsqEncode(image, options, fingers[i].Image);
  }
  relay::ApplicantStaticData applicant;
  applicant.CaptureIdentifier = applicantID;
  applicant.Name = "Nomsa";
  applicant.Surname = "Dlamini";
  applicant.Gender = 2;
  applicant.PopulationGroup = 1;
  const std::vector<uint8_t> userData(1200, 0);
  std::vector<uint8_t> package;
  const int16_t built = client.BuildCivilMatchImageStoragePackage_Offline(
      1, 0, identifier, 0, 0, applicant, static_cast<uint16_t>(userData.size()), userData.data(), fingers, package,
      nullptr, 0, nullptr, false, nullptr);
  Step("Offline package built", built, built == 0 ? std::to_string(package.size()) + " bytes" : outcome(built));
  int32_t hostReference = 0;
  client.OnCLIENTCivilMatchReply = [&](int16_t code, const std::string&, int32_t reference, int32_t) {
    if (code == 0) hostReference = reference;
  };
  const int16_t sent = built == 0 ? client.PerformHOST_REQUESTCivilMatchImage_Offline(1, 4711, package) : built;
  Step("Offline package transmitted", sent, outcome(sent));
  if (sent == 0) std::printf("  host request reference %d\n", hostReference);
  client.OnCLIENTCivilMatchResultReply = [](int16_t, const std::string&, int32_t, const std::string&,
                                            const std::string& afisDateTime, relay::CIVIL_MATCH_RESULT_TYPE type,
                                            uint8_t, uint8_t, uint8_t, const std::string&) {
    std::string text;
    relay::GetCivilMatchResultTypeMessage(static_cast<uint8_t>(type), &text);
    std::printf("  result: %s (%s)\n", text.c_str(), afisDateTime.c_str());
  };
  const int16_t result = sent == 0 ? client.PerformHOST_REQUESTCivilMatchResultUsingApplicantID(
                                         applicantID, static_cast<uint32_t>(hostReference))
                                   : sent;
  Step("Civil match result", result, outcome(result));
  return result == 0 ? 0 : 1;
}
