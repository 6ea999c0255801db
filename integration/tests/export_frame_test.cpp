// The one-call-at-a-time rule of the exports: a call that arrives while another runs is refused
// with -60001 and leaves the running call's flag and result alone, also when it comes from
// another thread.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"
#include "integration/QVIntegrationDLL.h"
#include "integration/SettingsKeys.h"
#include "integration/frmProgressU.h"
#include "testing/PumpUntil.h"
#include "testing/TempFolder.h"

namespace qvi {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ExportFrame, ACallRefusedAsBusyLeavesTheRunningCallsResult) {
  uint8_t byte = 0;
  char text[QVI_LAST_MESSAGE_SIZE] = {};
  int32_t code = 0;
  // Each would fail on its arguments or on the missing interface if it were not refused first.
  const struct {
    const char* name;
    std::function<int32_t()> call;
  } calls[] = {
      {"QVGetLastMessage", [&] { return QVGetLastMessage(&code, text); }},
      {"QVCreateInterface", [] { return QVCreateInterface(); }},
      {"QVDestroyInterface", [] { return QVDestroyInterface(); }},
      {"QVSetDemoModeOn", [] { return QVSetDemoModeOn(); }},
      {"QVUserSignOn", [] { return QVUserSignOn("OPER", 0, 0); }},
      {"QVClearSignedOnUserList", [] { return QVClearSignedOnUserList(); }},
      {"QVValidateOfflineDataPackage", [&] { return QVValidateOfflineDataPackage(&byte, 1); }},
      {"QVRetrieveOfflineStaticData",
       [&] { return QVRetrieveOfflineStaticData(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"QVRetrieveOfflineStaticDataEx",
       [&] { return QVRetrieveOfflineStaticDataEx(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr); }},
      {"QVRetrieveOfflineImageData",
       [&] { return QVRetrieveOfflineImageData(nullptr, 1, nullptr, nullptr, nullptr, nullptr); }},
      {"QVRetrieveOfflineStaticDataAndFingerQuality",
       [&] { return QVRetrieveOfflineStaticDataAndFingerQuality(nullptr, 1, nullptr, nullptr, nullptr); }},
      {"QVRetrieveOfflineStaticDataAndImageDataRAW",
       [&] {
         return QVRetrieveOfflineStaticDataAndImageDataRAW(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"QVDisplayOfflineFingerData", [] { return QVDisplayOfflineFingerData(nullptr, 1); }},
      {"QVSetVerificationShowProgress", [] { return QVSetVerificationShowProgress(7); }},
      {"QVLoadUserProfilePackage", [] { return QVLoadUserProfilePackage(nullptr, 1); }},
      {"QVSetFingerCaptureDevice", [] { return QVSetFingerCaptureDevice(9); }},
      {"QVOfflineCapturePS", [] { return QVOfflineCapturePS(nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0, 0); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    InterfaceBusy = true;
    SetResult(-61234, "the running call's text");
    EXPECT_EQ(c.call(), kInterfaceBusy);
    EXPECT_EQ(LastCode, -61234);
    EXPECT_EQ(LastMessage, "the running call's text");
    EXPECT_TRUE(InterfaceBusy) << "the flag belongs to the running call";
    InterfaceBusy = false;
  }
}

// Two threads validate packages that must fail, each its own way, as fast as they can: every call
// either ran and got its own package's code, or was refused as busy.
TEST(ExportFrame, TwoThreadsCallingAtOnceEachGetTheirOwnResult) {
  qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
  ASSERT_EQ(QVCreateInterface(), 0) << LastMessage;
  const Bytes tooShort(10, 0);
  Bytes badVersion(80, 0x11);
  const int32_t shortCode = QVValidateOfflineDataPackage(tooShort.data(), static_cast<int32_t>(tooShort.size()));
  const int32_t versionCode = QVValidateOfflineDataPackage(badVersion.data(), static_cast<int32_t>(badVersion.size()));
  ASSERT_LT(shortCode, 0);
  ASSERT_LT(versionCode, 0);
  ASSERT_NE(shortCode, versionCode);

  // Each thread goes on until its own calls ran this many times, making way for the other after a
  // refusal; once one is done the other runs unrefused.
  constexpr int kRuns = 1000;
  struct Tally {
    int ran = 0, refused = 0, foreign = 0;
  };
  auto validate = [](const Bytes& package, int32_t own, Tally& tally) {
    while (tally.ran < kRuns) {
      const int32_t result = QVValidateOfflineDataPackage(package.data(), static_cast<int32_t>(package.size()));
      if (result == own) {
        ++tally.ran;
      } else if (result == kInterfaceBusy) {
        ++tally.refused;
        std::this_thread::yield();
      } else {
        ++tally.foreign;
      }
    }
  };
  Tally first, second;
  std::thread other([&] { validate(badVersion, versionCode, second); });
  validate(tooShort, shortCode, first);
  other.join();
  EXPECT_EQ(first.foreign, 0) << first.ran << " ran, " << first.refused << " refused";
  EXPECT_EQ(second.foreign, 0) << second.ran << " ran, " << second.refused << " refused";
  EXPECT_EQ(first.ran, kRuns);
  EXPECT_EQ(second.ran, kRuns);
  EXPECT_FALSE(InterfaceBusy);
  EXPECT_EQ(QVDestroyInterface(), 0);
}

// A result request refused as busy, from the caller's own message handlers or from another
// thread, leaves the running call's progress form as it is.
TEST(ExportFrame, ARefusedResultRequestLeavesTheRunningCallsProgressForm) {
  qvtesting::WriteText(SettingsFilePath(), "[HostRequest]\r\nTracing enabled=0\r\n");
  ASSERT_EQ(QVCreateInterface(), 0) << LastMessage;
  DM->ShowProgress("Requesting result... ");
  ASSERT_TRUE(frmProgress->isVisible());
  InterfaceBusy = true;
  EXPECT_EQ(QVRequestResult(1, "RESULT-1", 5), kInterfaceBusy);
  EXPECT_EQ(DM->ProgressShown, 1);
  EXPECT_TRUE(frmProgress->isVisible());

  std::atomic<bool> done{false};
  int32_t fromOtherThread = 0;
  std::thread other([&] {
    fromOtherThread = QVRequestResult(1, "RESULT-1", 5);
    done = true;
  });
  EXPECT_TRUE(qvtesting::PumpUntil([&] { return done.load(); }));
  other.join();
  EXPECT_EQ(fromOtherThread, kInterfaceBusy);
  EXPECT_EQ(DM->ProgressShown, 1);
  EXPECT_TRUE(frmProgress->isVisible());
  InterfaceBusy = false;
  DM->CloseProgress();
  EXPECT_EQ(QVDestroyInterface(), 0);
}

// Creations start new timing logs on one thread while the exports that write rows run on the
// other: each log is started and each row written by the call that holds the flag, so every
// row lands whole in a log of its own header, none lost.
TEST(ExportFrame, TimingLogsAndRowsOfTwoThreadsBelongToTheCallsThatRan) {
  qvtesting::TempFolder timing;
  qvtesting::WriteText(SettingsFilePath(),
                       "[HostRequest]\r\nTracing enabled=0\r\nTiming path=" + timing.Path() + "\r\n");
  ASSERT_EQ(QVCreateInterface(), 0) << LastMessage;
  constexpr int kRuns = 100;
  int rowCalls = 0;
  std::thread other([&] {
    Bytes tooShort(10, 0);
    const auto length = static_cast<uint32_t>(tooShort.size());
    uint16_t values[4];
    uint8_t staticData[QVI_OFFLINE_STATIC_DATA_SIZE];
    while (rowCalls < kRuns) {
      const int32_t retrieved = QVRetrieveOfflineStaticData(tooShort.data(), static_cast<int32_t>(length), &values[0],
                                                            &values[1], &values[2], &values[3], staticData);
      const int32_t transmitted = QVTransmitOfflineDataPackage(1, 2, tooShort.data(), length);
      rowCalls += (retrieved != kInterfaceBusy) + (transmitted != kInterfaceBusy);
      if (retrieved == kInterfaceBusy || transmitted == kInterfaceBusy) std::this_thread::yield();
    }
  });
  int created = 0;
  while (created < kRuns) {
    if (QVCreateInterface() == kSuccess)
      ++created;
    else
      std::this_thread::yield();
  }
  other.join();
  EXPECT_EQ(QVDestroyInterface(), 0);

  const std::string header = "Method Name,Start Time,End Time,Total Time,Transfer Time,Processing Time,Result";
  int logs = 0, rows = 0;
  for (const auto& entry : std::filesystem::directory_iterator(timing.Path())) {
    ++logs;
    std::istringstream lines(qvtesting::ReadText(entry.path()));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, header + "\r") << entry.path();
    while (std::getline(lines, line)) {
      EXPECT_TRUE(line.starts_with("QVRetrieveOfflineStaticData,") || line.starts_with("QVTransmitOfflineDataPackage,"))
          << line;
      ++rows;
    }
  }
  EXPECT_EQ(logs, kRuns + 1) << "a log of its own for every creation";
  EXPECT_EQ(rows, rowCalls);
}

}  // namespace
}  // namespace qvi
