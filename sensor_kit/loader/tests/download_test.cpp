// Whole upgrades against the simulated sensor over a pty: the sequence of steps, the questions, the
// messages, the report and what the sensor holds afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sensor_kit/loader/QL_DownLoad.h"
#include "sensor_kit/loader/QL_Report.h"
#include "sensor_kit/loader/QL_Text.h"
#include "sensor_kit/loader/TlUsbClient.h"
#include "sensor_kit/loader/TlUsbCodes.h"
#include "sensor_kit/loader/tests/BundleBuilder.h"
#include "sensor_kit/loader/tests/LoaderSensor.h"
#include "testing/UsbSensorTree.h"

namespace {

using loader_testing::BundleBuilder;
using loader_testing::Bytes;
using loader_testing::MakePackage;
using loader_testing::PackageSpec;
using simulators::SensorLoaderMode;
namespace kl = kpt_loader;

constexpr const char* kHash = "00112233445566778899AABBCCDDEE";

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A sensor that already carries a firmware: reference and version, coherent.
std::function<void(SensorLoaderMode&)> Carries(const std::string& reference, const std::string& version) {
  return [=](SensorLoaderMode& mode) {
    mode.SetPia(5, Text(reference));
    mode.SetPia(6, Text(version));
    mode.SetPia(7, Bytes(15, 0));
  };
}

struct Case {
  const char* name;
  std::function<void(SensorLoaderMode&)> setup;
  std::optional<int> answer;  // of the question callback; none: no callback
  int result;
  uint8_t attempted, coherent;
  std::vector<int> steps;
  int question;                      // asked, 0 none (recorded only with a callback)
  std::vector<std::string> message;  // code, a, b, c; empty none
  const char* reportEnd;
  uint32_t flags = kl::QL_FLAG_REPORT;
  int postCommand = 0;
  bool itemsKept = false;  // the sensor keeps its coherence items through their erase
};

struct Recorded {
  std::vector<int> steps;
  int question = 0;
  std::string questionText;
  std::vector<std::string> message;
  int answer = 0;
};
Recorded recorded;

class DownLoad : public loader_testing::LoaderSensorTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DownLoad, RunsTheUpgrade) {
  const Case& c = GetParam();
  PackageSpec installed;
  installed.identifier = 2;
  installed.codeSize = 400;
  Mode().InstallPackage(MakePackage(installed));
  if (c.setup) c.setup(Mode());

  BundleBuilder bundle;
  bundle.coherence = loader_testing::CoherenceText("KPT", "2.0", kHash);
  PackageSpec changed = installed;
  changed.codeSize = 500;
  changed.check[0] = 0x56;
  changed.name = "main";
  bundle.packages = {MakePackage(changed)};
  const Bytes bytes = bundle.Build();
  kl::QL_Loader loader;
  ASSERT_EQ(loader.Init(c.flags, nullptr), kl::QL_OK);
  ASSERT_EQ(kl::QL_ReadBundle(bytes.data(), bytes.size(), &loader), kl::QL_OK);

  recorded = Recorded();
  recorded.answer = c.answer.value_or(0);
  uint8_t attempted = 9, coherent = 9;
  const int result = kl::KPT_QL_DownLoad(
      "RS232", "COM5", "", 115200, &attempted, &coherent, &loader, [](int step) { recorded.steps.push_back(step); },
      [](int, int, int) {},
      c.answer ? +[](int code, const char* text) {
        recorded.question = code;
        recorded.questionText = text;
        return recorded.answer;
      }
               : nullptr,
      [](int message, const char* a, const char* b, const char* cc, int) {
        recorded.message = {std::to_string(message), a, b, cc};
      },
      "Vandrel   KPT_RazerUzaziz   V1.0.0.0", c.postCommand);

  EXPECT_EQ(result, c.result);
  EXPECT_EQ(attempted, c.attempted);
  EXPECT_EQ(coherent, c.coherent);
  EXPECT_EQ(recorded.steps, c.steps);
  EXPECT_EQ(recorded.question, c.question);
  EXPECT_EQ(recorded.message, c.message);
  EXPECT_EQ(Mode().RunLevel(), 1);  // the application runs again, whatever happened

  const std::string report = qvtesting::ReadText(folder_.File(kl::QL_ReportName(loader)));
  EXPECT_EQ(report.rfind(std::string("\n") + c.reportEnd + "\n"), report.size() - std::strlen(c.reportEnd) - 2)
      << report;
  const std::string head = std::string("\n****************************************************\n") +
                           "Vandrel   KPT_RazerUzaziz   V1.0.0.0\n" +
                           "****************************************************\n";
  EXPECT_EQ(report.substr(0, head.size()), head);
  if (c.question == kl::QL_ASK_INCOHERENT) {
    EXPECT_NE(report.find("\nWARNING : The current firmware has failed the version coherence checking.\nYour "
                          "Lumerismart may have an unstable behavior. Upgrading a new firmware\nmay fix the problem, "
                          "but note Halvorn SA will accept no responsability\nif the process fails.\nDo you want to "
                          "proceed ?\nResponse :" +
                          std::to_string(c.answer.value_or(0)) + "\n"),
              std::string::npos)
        << report;
  }
  EXPECT_NE(report.find("Upgrade to KPT V2.0\n\nList of package to be updated (N=1):\n"
                        "  ID: Nom:            Date:(YY/MM/DD)\n  2   main            26/12/15\n"),
            std::string::npos)
      << report;

  bool command150 = false;
  for (const auto& request : Requests()) {
    uint16_t id = 0;
    Bytes value;
    if (simulators::SplitIlvFrame(request, &id, &value) && id == 0x150) command150 = value == Bytes{3, 4, 0};
  }
  EXPECT_EQ(command150, c.postCommand == 1 && c.coherent == 1);
  if (c.result == kl::QL_OK && c.coherent == 1) {
    EXPECT_EQ(Mode().Pia(5), Text("KPT"));
    EXPECT_EQ(Mode().Pia(6), Text("2.0"));
    ASSERT_EQ(Mode().Packages().size(), 1u);
    EXPECT_EQ(Mode().Packages()[0], bundle.packages[0]);
  } else if ((c.attempted == 1 || c.result == -34) && !c.itemsKept) {
    EXPECT_EQ(Mode().Pia(5), std::nullopt);  // an update that did not complete leaves no claim
  }
  kl::KPT_QL_CloseLoader(&loader);
}

const std::vector<int> kFull = {100, 101, 103, 102, 104, 105, 106, 107};
const char* const kSuccess = "Congratulation, the upgrade was a success.";

INSTANTIATE_TEST_SUITE_P(
    Loader, DownLoad,
    ::testing::Values(
        Case{"FreshSensor", nullptr, std::nullopt, 0, 1, 1, kFull, 0, {}, kSuccess, kl::QL_FLAG_REPORT, 1},
        Case{"NoGarbageCollector",
             nullptr,
             std::nullopt,
             0,
             1,
             1,
             {100, 101, 103, 102, 104, 106, 107},
             0,
             {},
             kSuccess,
             kl::QL_FLAG_REPORT | kl::QL_FLAG_NO_GARBAGE_COLLECTOR},
        Case{"GenericSensorIsNotAsked", Carries("KPTGeneric", "9.9"), 1, 0, 1, 1, kFull, 0, {}, kSuccess},
        Case{"Incompatible",
             [](SensorLoaderMode& mode) { mode.SetPia(5, Text("KPT350")); },
             1,
             kl::QL_ERR_INCOMPATIBLE,
             0,
             0,
             {100},
             0,
             {"300", "KPT", "KPT350", ""},
             "It is not possible to download a KPT firmware into a KPT350 device"},
        Case{"NewerRefused",
             Carries("KPT", "3.0"),
             kl::QL_ERR_NEWER,
             kl::QL_ERR_NEWER,
             0,
             0,
             {100},
             202,
             {"303", "KPT", "KPT", "3.0"},
             "The current firmware version (KPT v3.0) is more recent"},
        Case{"IncoherentRefused",
             [](SensorLoaderMode& mode) { mode.SetPia(5, Text("KPT200")); },
             kl::QL_ERR_INCOHERENT,
             kl::QL_ERR_INCOHERENT,
             0,
             0,
             {100},
             200,
             {"301", "KPT", "KPT200", ""},
             "The version is not coherent"},
        Case{"IdenticalWithoutCallback",
             Carries("KPT", "2.0"),
             std::nullopt,
             kl::QL_ERR_IDENTICAL,
             0,
             0,
             {100},
             0,
             {"302", "KPT", "KPT", "2.0"},
             "The firmware is identical"},
        Case{"IdenticalAnsweredYes", Carries("KPT", "2.0"), 0, 0, 1, 1, kFull, 201, {}, kSuccess},
        Case{"NoRoom",
             [](SensorLoaderMode& mode) { mode.SetCapacity(450); },
             std::nullopt,
             kl::QL_ERR_NO_ROOM,
             0,
             0,
             {100, 101},
             0,
             {"307", "KPT", "", ""},
             "Error -840 occured\nPlease contact Halvorn SA for more details."},
        Case{"SaveRefusedTwiceFails",
             [](SensorLoaderMode& mode) { mode.RefuseSaves(2, 2); },
             std::nullopt,
             -34,
             0,
             0,
             {100, 101, 103, 102, 102},
             0,
             {"307", "KPT", "", ""},
             "Error -34 occured\nPlease contact Halvorn SA for more details."},
        Case{"LostSaveEndsIncoherent",
             [](SensorLoaderMode& mode) { mode.LoseSaves(2, 1); },
             std::nullopt,
             0,
             1,
             0,
             {100, 101, 103, 102, 104, 105, 106, 108},
             0,
             {},
             "The version is not coherent after upgrade"},
        // The items an earlier firmware left do not make the verdict.
        Case{"StaleCoherenceIsNotTheVerdict",
             [](SensorLoaderMode& mode) {
               Carries("KPT", "1.0")(mode);
               mode.LoseSaves(2, 1);
             },
             std::nullopt,
             0,
             1,
             0,
             {100, 101, 103, 102, 104, 105, 106, 108},
             0,
             {},
             "The version is not coherent after upgrade"},
        // Nor do they where they name this same bundle and version: the sensor kept them through
        // the erase and lost this run's saves.
        Case{"SameCoherenceLeftIsNotTheVerdict",
             [](SensorLoaderMode& mode) {
               Carries("KPT", "2.0")(mode);
               mode.LoseItemErases(3);
               mode.LoseSaves(2, 1);
             },
             0,
             0,
             1,
             0,
             {100, 101, 103, 102, 104, 105, 106, 108},
             201,
             {},
             "The version is not coherent after upgrade",
             kl::QL_FLAG_REPORT,
             0,
             true}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(DownLoadLostSensor, AnAbsentUsbSensorAsksForItsPlug) {
  qvtesting::UsbSensorTree tree;  // no sensor in it
  BundleBuilder bundle;
  bundle.packages = {MakePackage(PackageSpec())};
  const Bytes bytes = bundle.Build();
  kl::QL_Loader loader;
  ASSERT_EQ(loader.Init(0, nullptr), kl::QL_OK);
  ASSERT_EQ(kl::QL_ReadBundle(bytes.data(), bytes.size(), &loader), kl::QL_OK);
  recorded = Recorded();
  const int result = kl::KPT_QL_DownLoad(
      "USB", "", "SN-GONE", 0, nullptr, nullptr, &loader, nullptr, nullptr, nullptr,
      [](int message, const char*, const char*, const char*, int) { recorded.message = {std::to_string(message)}; },
      "identity", 0);
  EXPECT_EQ(result, kl::kTlUsbNoSensor);
  EXPECT_EQ(recorded.message, std::vector<std::string>{"306"});  // "Please check the LumeriSmart ..."
  kl::KPT_QL_CloseLoader(&loader);
  kl::TlUsb_Shutdown();
}

TEST(DownLoadQuestions, DefaultsIdentityAndReportName) {
  qvtesting::TempFolder folder;
  kl::QL_Loader loader;
  ASSERT_EQ(loader.Init(0, nullptr), kl::QL_OK);  // no report file
  const struct { int code, answer; } defaults[] = {{200, -837}, {201, -838}, {202, -836}, {203, -830}};
  for (const auto& d : defaults) EXPECT_EQ(kl::QL_AskQuestion(&loader, nullptr, d.code, "x"), d.answer) << d.code;
  EXPECT_EQ(kl::BuildIdentityText("/opt/bin/KPT_RazerUzaziz"), "Vandrel   KPT_RazerUzaziz   V1.0.0.0");
  EXPECT_EQ(kl::BuildIdentityText("loader.bin"), "Vandrel   loader   V1.0.0.0");

  kl::QL_CopyText(loader.softwareReference, "../../etc/x");
  kl::QL_CopyText(loader.version, "..");
  kl::QL_CopyText(loader.reportSuffix, "a/b");
  EXPECT_EQ(kl::QL_ReportName(loader), "______etc_x___.a_b.txt");
}

// The report names the sensor and its packages: it is the user's alone, also under the usual
// umask of 022, and a line that cannot be written marks the report as lost.
TEST(DownLoadReport, IsAppendedPrivatelyAndALostLineIsMarked) {
  qvtesting::TempFolder folder;
  const std::string saved = std::filesystem::current_path();
  ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
  kl::QL_Loader loader;
  ASSERT_EQ(loader.Init(kl::QL_FLAG_REPORT, "r"), kl::QL_OK);
  const mode_t umask = ::umask(022);
  kl::QL_Report(&loader, "first %d", 1);
  kl::QL_ReportLine(&loader, "second");
  ::umask(umask);
  const std::string name = kl::QL_ReportName(loader);
  EXPECT_EQ(qvtesting::ReadText(name), "first 1\nsecond\n");
  EXPECT_EQ(std::filesystem::status(name).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(loader.reportLost, 0);

  std::filesystem::remove(name);
  std::filesystem::create_directory(name);
  kl::QL_ReportLine(&loader, "third");
  EXPECT_EQ(loader.reportLost, 1);
  ASSERT_EQ(::chdir(saved.c_str()), 0);
}

}  // namespace
