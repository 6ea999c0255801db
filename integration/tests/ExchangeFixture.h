#pragma once
// What the host exchange tests share: the test AFIS host program on a loopback port (started on
// first use, for the whole test program), with operators and results of its own, and an
// interface created against it, with the trace log and the timing log in the program's folder.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host_protocol/OfflinePackage.h"
#include "host_protocol/RelayCommsU.h"
#include "integration/Dmu.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SettingsKeys.h"
#include "platform/ProcessMessages.h"
#include "platform/WaitRounds.h"
#include "testing/ChildProcess.h"
#include "testing/FreePort.h"
#include "testing/ProcessThreads.h"
#include "testing/PumpUntil.h"
#include "testing/RelocatedHost.h"
#include "testing/TempFolder.h"

namespace qvi_test {

// The little-endian 32-bit number at `at` of a package.
inline uint32_t U32At(const std::vector<uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The host's operators: those of the main job and one with ten fingers. Their fingers' encodings,
// made once by the sequence-check library, are kept in tests/data/exchange_encodings.txt
// (remade with afis_test_host --operators <these> --make-encodings <file>).
inline constexpr const char* kOperators =
    "1001;OPERATOR01;08000008;20240115;Thandi;Mokoena;501;1:85,6:80,2:72,7:66\n"
    "1002;OPERATOR02;00000038;20231102;Pieter;Nel;501;2:78,7:75\n"
    "1004;TENFINGERS;00000008;20200101;Lindiwe;Khumalo;503;1:90,2:89,3:88,4:87,5:86,6:85,7:84,8:83,9:82,10:81\n";

// One applicant per result type: the applicant "RESULT-<type>" gets that general result.
inline std::string ResultsFile() {
  std::string lines;
  for (const int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 90})
    lines += "RESULT-" + std::to_string(type) + "|" + std::to_string(type) + "\n";
  return lines;
}

// An offline package as a capture leaves it: fingers of an applicant (1 and 2 unless given),
// captured by OPERATOR01 in "Office 7" on 2026-12-15, with the GUID 1 to 16.
inline std::vector<uint8_t> OfflinePackage(const std::string& applicant,
                                           const std::string& additional = "[V0][C0][PS0]",
                                           const std::vector<uint8_t>& userData = std::vector<uint8_t>(1200, 0x33),
                                           const std::vector<uint16_t>& fingerNumbers = {1, 2}) {
  relay::ApplicantStaticData data;
  data.CaptureIdentifier = applicant;
  data.Name = "Nomsa";
  data.Surname = "Dlamini";
  data.CountryOfBirth = "ZA";
  data.Address = "12 Long Street";
  data.DateOfBirth = 19800101;
  data.FingerprintsTakenAt = "Office 7";
  data.DateFingerprintTaken = 20261215;
  data.ReasonForEnquiry = "Employment";
  data.Additional = additional;
  data.SearchType = 120;
  data.Gender = 1;
  data.PopulationGroup = 2;
  relay::FingerSlots<relay::FingerData> fingers{};
  for (std::size_t i = 0; i < fingerNumbers.size(); ++i) {
    fingers[i].FingerNumber = fingerNumbers[i];
    fingers[i].FingerQuality = 60;
    fingers[i].Image.assign(3000, static_cast<uint8_t>(i + 7));
  }
  relay::TRelayComms builder;
  std::vector<uint8_t> package;
  const relay::PackageGUID guid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(builder.BuildCivilMatchImageStoragePackage_Offline(7001, 0, "OPERATOR01", 424242, 777, data,
                                                               static_cast<uint16_t>(userData.size()), userData.data(),
                                                               fingers, package, &guid, 0, nullptr, false, nullptr),
            0);
  return package;
}

class TestHostProgram {
 public:
  TestHostProgram() : port_(qvtesting::UnusedLoopbackPort()) {
    qvtesting::WriteText(folder_.File("operators.txt"), kOperators);
    qvtesting::WriteText(folder_.File("results.txt"), ResultsFile());
    std::filesystem::create_directories(ReceivedFolder());
    process_ = std::make_unique<qvtesting::ChildProcess>(
        AFIS_TEST_HOST,
        std::vector<std::string>{"--port", std::to_string(port_), "--operators", folder_.File("operators.txt"),
                                 "--encodings", EXCHANGE_ENCODINGS, "--results", folder_.File("results.txt"),
                                 "--received", ReceivedFolder()});
    listening_ = process_->WaitFor("listening");
  }
  uint16_t Port() const { return port_; }
  // Where the host writes the finger images of each offline package: <reference>-<finger>.wsq.
  std::string ReceivedFolder() const { return folder_.File("received"); }
  bool Listening() const { return listening_; }
  qvtesting::ChildProcess& Process() { return *process_; }

 private:
  qvtesting::TempFolder folder_;
  uint16_t port_;
  std::unique_ptr<qvtesting::ChildProcess> process_;
  bool listening_ = false;
};

inline TestHostProgram& TestHost() {
  static TestHostProgram host;
  return host;
}

inline std::string TraceFolder() { return qvtesting::ProgramFolder() + "/trace"; }
inline std::string TimingFolder() { return qvtesting::ProgramFolder() + "/timing"; }

// Everything the library wrote into its trace and timing folders.
inline std::string AllLogText() {
  std::string text;
  for (const std::string& folder : {TraceFolder(), TimingFolder()}) {
    if (!std::filesystem::exists(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) text += qvtesting::ReadText(entry.path());
  }
  return text;
}

// An interface whose host is the given port, tracing on.
class InterfaceFixture : public ::testing::Test {
 protected:
  void CreateAgainst(uint16_t port) {
    qvtesting::WriteText(qvi::SettingsFilePath(),
                         "[HostRequest]\r\nTracing enabled=1\r\nTracing path=" + TraceFolder() +
                             "\r\nTiming path=" + TimingFolder() + "\r\nTaveno Host IP=127.0.0.1\r\nTaveno Host Port=" +
                             std::to_string(port) + "\r\nCommunication timeout=1000\r\n");
    ASSERT_EQ(QVCreateInterface(), 0);
  }
  void TearDown() override { QVDestroyInterface(); }

  static std::pair<int32_t, std::string> Last() {
    int32_t code = 12345;
    char text[QVI_LAST_MESSAGE_SIZE];
    EXPECT_EQ(QVGetLastMessage(&code, text), 0);
    return {code, text};
  }
};

class HostExchanges : public InterfaceFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestHost().Listening());
    CreateAgainst(TestHost().Port());
  }
};

// A host of the test's own in this process, for answers the test host never gives: the test sets
// its handlers, then starts it.
class OwnHost : public InterfaceFixture {
 protected:
  void Start() {
    threadsBefore_ = qvtesting::ThreadsOfTheProcess();
    host_.setHostPort(std::to_string(port_));
    ASSERT_EQ(host_.ActivateHost(), 0);
    CreateAgainst(port_);
  }
  void TearDown() override {
    InterfaceFixture::TearDown();
    EXPECT_EQ(host_.DeactivateHost(), 0);
    // A session's thread object is deleted by a job the thread posts as it ends.
    EXPECT_TRUE(qvtesting::PumpUntil([this] { return qvtesting::ThreadsOfTheProcess() <= threadsBefore_; }));
    platform::WaitAndProcessMessages(platform::kRound);
  }

  uint16_t port_ = qvtesting::UnusedLoopbackPort();
  relay::TRelayComms host_;
  std::size_t threadsBefore_ = 0;
};

}  // namespace qvi_test
