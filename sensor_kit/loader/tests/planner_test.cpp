// The package update planner: lists and budget from bundle and installed packages, then the passes
// against the simulated sensor with the -34 warning and its retry.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sensor_kit/loader/QL_Report.h"
#include "sensor_kit/loader/QL_Upgrade.h"
#include "sensor_kit/loader/tests/BundleBuilder.h"
#include "sensor_kit/loader/tests/LoaderSensor.h"
#include "testing/TempFolder.h"

namespace {

using loader_testing::BundleBuilder;
using loader_testing::Bytes;
using loader_testing::MakePackage;
using loader_testing::PackageSpec;
using Ids = std::vector<uint8_t>;
namespace kl = kpt_loader;

struct Pkg {
  uint8_t id;
  uint32_t size;
  uint8_t check;
  bool rl2 = false;
  uint8_t erasable = 1;
};

PackageSpec Spec(const Pkg& p) {
  PackageSpec spec;
  spec.identifier = p.id;
  spec.codeSize = p.size;
  spec.check[0] = p.check;
  spec.flags = p.rl2 ? 0x02 : 0x00;
  spec.erasable = p.erasable;
  spec.name = "p" + std::to_string(p.id);
  return spec;
}

kl::DevicePackage Installed(const Pkg& p) {
  kl::DevicePackage d;
  d.identifier = p.id;
  d.codeSize = p.size;
  d.check[0] = p.check;
  d.check[1] = 0x34;
  d.flags = p.rl2 ? 0x02 : 0x00;
  d.erasable = p.erasable;
  std::snprintf(d.name, sizeof d.name, "p%d", p.id);
  return d;
}

Bytes Bundle(const std::vector<Pkg>& packages) {
  BundleBuilder bundle;
  for (const auto& p : packages) bundle.packages.push_back(MakePackage(Spec(p)));
  return bundle.Build();
}

class Planner : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(::chdir(folder_.Path().c_str()), 0);
  }
  void TearDown() override {
    kl::KPT_QL_CloseLoader(&loader_);
    (void)!::chdir(previous_.c_str());
  }
  void Load(const std::vector<Pkg>& bundle, const std::vector<Pkg>& installed, const char* product) {
    kl::KPT_QL_CloseLoader(&loader_);
    ASSERT_EQ(loader_.Init(kl::QL_FLAG_REPORT, nullptr), kl::QL_OK);
    const Bytes bytes = Bundle(bundle);
    ASSERT_EQ(kl::QL_ReadBundle(bytes.data(), bytes.size(), &loader_), kl::QL_OK);
    kl::QL_InitDeviceState(&state_);
    for (const auto& p : installed) state_.packages.push_back(Installed(p));
    state_.packageCount = static_cast<uint32_t>(state_.packages.size());
    std::snprintf(state_.productName, sizeof state_.productName, "%s", product);
    std::remove(kl::QL_ReportName(loader_).c_str());
  }
  std::string Report() { return qvtesting::ReadText(folder_.File(kl::QL_ReportName(loader_))); }

  qvtesting::TempFolder folder_;
  std::string previous_;
  kl::QL_Loader loader_;
  kl::DeviceState state_;
};

TEST_F(Planner, ListsFromBundleAndInstalledPackages) {
  struct Case {
    const char* name;
    std::vector<Pkg> bundle, installed;
    uint8_t security;
    int freeSpace;
    const char* product;
    Ids a, b, c, d;
    int result;
  };
  const Case cases[] = {
      {"identical", {{2, 1000, 0x10}}, {{2, 1000, 0x10}}, 0, 5000, "KPT200", {}, {}, {}, {}, 0},
      {"changed erasable: erased first, then saved",
       {{3, 500, 0x11}},
       {{3, 400, 0x10}},
       0,
       5000,
       "KPT200",
       {3},
       {},
       {3},
       {},
       0},
      {"changed, not erasable: saved over",
       {{3, 500, 0x11}},
       {{3, 400, 0x10, false, 0}},
       0,
       5000,
       "KPT200",
       {},
       {},
       {3},
       {},
       0},
      {"changed RL2: the largest in front",
       {{4, 100, 1, true}, {5, 300, 1, true}, {6, 200, 1, true}},
       {{4, 100, 0, true}, {5, 100, 0, true}, {6, 100, 0, true}},
       0,
       5000,
       "KPT200",
       {},
       {5, 4, 6},
       {},
       {},
       0},
      {"new packages; identifier 1 never stands in front",
       {{7, 100, 0, true}, {8, 100, 0}, {1, 9999, 0, true}},
       {},
       0,
       200,
       "KPT200",
       {},
       {7, 1},
       {8},
       {},
       0},
      {"free space one byte short",
       {{7, 100, 0, true}, {8, 100, 0}, {1, 9999, 0, true}},
       {},
       0,
       199,
       "KPT200",
       {},
       {7, 1},
       {8},
       {},
       kl::QL_ERR_NO_ROOM},
      {"installed but no longer in the bundle",
       {{2, 10, 0}},
       {{9, 10, 0}, {10, 10, 0, true}, {11, 10, 0, false, 0}},
       0,
       5000,
       "KPT200",
       {9},
       {},
       {2},
       {10},
       0},
      {"secure channel: the sensor deletes by itself",
       {{12, 10, 1}},
       {{12, 10, 0}, {9, 10, 0}, {10, 10, 0, true}},
       0x02,
       5000,
       "KPT200",
       {},
       {},
       {12},
       {},
       0},
      {"tunnelling, firmware grows",
       {{3, 500, 1}},
       {{3, 400, 0}},
       0x01,
       kl::QL_FREE_SPACE_UNKNOWN,
       "KPT200",
       {},
       {},
       {3},
       {},
       kl::QL_ERR_NO_ROOM},
      {"tunnelling: the largest other save goes first",
       {{4, 100, 1, true}, {3, 400, 1, false, 0}},
       {{4, 150, 0, true}, {3, 450, 0, false, 0}},
       0x01,
       kl::QL_FREE_SPACE_UNKNOWN,
       "KPT200",
       {},
       {3, 4},
       {},
       {},
       0},
      {"tunnelling needs a KPT product",
       {{4, 100, 1, true}, {3, 400, 1, false, 0}},
       {{4, 150, 0, true}, {3, 450, 0, false, 0}},
       0x01,
       kl::QL_FREE_SPACE_UNKNOWN,
       "NBX",
       {},
       {4},
       {3},
       {},
       kl::QL_ERR_NO_ROOM},
      {"identical erasable packages make room",
       {{5, 300, 0}, {6, 800, 1, false, 0}},
       {{5, 300, 0}, {6, 700, 0, false, 0}},
       0,
       500,
       "KPT200",
       {5},
       {},
       {6, 5},
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.bundle, c.installed, c.product);
    Ids a, b, cl, d;
    EXPECT_EQ(kl::QL_PlanUpdate(&a, &b, &cl, &d, &state_, &loader_, c.freeSpace, c.security), c.result);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(cl, c.c);
    EXPECT_EQ(d, c.d);
  }
}

TEST_F(Planner, ReportsEveryDecisionAndTheBudget) {
  Load({{5, 300, 0}, {6, 800, 1, false, 0}, {7, 50, 0}}, {{5, 300, 0}, {6, 700, 0, false, 0}, {8, 20, 0, false, 0}},
       "KPT200");
  Ids a, b, c, d;
  ASSERT_EQ(kl::QL_PlanUpdate(&a, &b, &c, &d, &state_, &loader_, 550, 0), kl::QL_OK);
  EXPECT_EQ(Report(),
            "\nBrowse for package to update:\n"
            "  ID: Nom:            Action:\n"
            "  6   p6              must be updated\n"
            "  7   p7              must be added\n"
            "  8   p8              Warning, must be deleted by KPT, check after reboot if coherence is good\n"
            "\n  Free space : 550.\n"
            "\n FS code size difference : 130 bytes.\n"
            " New FS code size : 1150 bytes.\n"
            " Old FS code size : 1020 bytes.\n"
            "\n RL2 FS code size difference after loading the new RL2 code : 0 bytes.\n"
            "\n The biggest new FS package : 800 bytes.\n"
            " The biggest new RL2 FS package : 0 bytes.\n"
            " The biggest new NoRL2 FS package : 800 bytes.\n"
            "\n updated FS erasable code size : 0 bytes.\n"
            " FS erasable code size : 300 bytes.\n"
            " FS code size to be erased after loading : 0 bytes.\n"
            " FS code size to be erased by KPT : 20 bytes.\n"
            "\n The minimum needed free space is 500 bytes.\n"
            "\n With the security, the minimum needed free space is 800 bytes.\n"
            " 5   temporarily deleted for free Space\n"
            "\n 0   must be the first updated package\n");

  Load({{3, 500, 1}}, {{3, 400, 0}}, "KPT200");
  a.clear(), b.clear(), c.clear(), d.clear();
  EXPECT_EQ(kl::QL_PlanUpdate(&a, &b, &c, &d, &state_, &loader_, -839, 0), kl::QL_ERR_NO_ROOM);
  const std::string report = Report();
  EXPECT_NE(report.find("\n  Unknown free space, the error number is: -839.\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\n Error, not enough free space to update Firmware.\nPlease contact Halvorn Ostrel for more "
                        "details.\n"),
            std::string::npos)
      << report;
}

// The passes against the simulated sensor, opened and already in its loader.
class UpgradePasses : public loader_testing::LoaderSensorTest {
 protected:
  void Start(const std::vector<Pkg>& bundle, const std::vector<Pkg>& installed) {
    for (const auto& p : installed) Mode().InstallPackage(MakePackage(Spec(p)));
    ASSERT_EQ(loader_.Init(kl::QL_FLAG_REPORT, nullptr), kl::QL_OK);
    const Bytes bytes = Bundle(bundle);
    ASSERT_EQ(kl::QL_ReadBundle(bytes.data(), bytes.size(), &loader_), kl::QL_OK);
    kl::QL_InitDeviceState(&state_);
    ASSERT_EQ(kl::QL_OpenDevice("RS232", "COM5", "", 115200, &state_, &loader_), kl::QL_OK);
    ASSERT_EQ(kl::QL_GetAll(&state_, &loader_), kl::QL_OK);
    steps_.clear();
    progress_.clear();
  }
  void TearDown() override {
    if (state_.openFlag != 0) kl::QL_CloseDevice(&state_, &loader_);
    kl::KPT_QL_CloseLoader(&loader_);
    LoaderSensorTest::TearDown();
  }
  int Upgrade() {
    return kl::QL_Upgrade(
        &state_, &loader_, [](int step) { steps_.push_back(step); },
        [](int code, int, int b) { progress_.push_back(code == 400 ? b : -1); }, 0);
  }
  std::vector<uint8_t> InstalledIds() {
    std::vector<uint8_t> ids;
    for (const auto& p : Mode().Packages()) ids.push_back(p[10]);
    return ids;
  }
  std::string Report() { return qvtesting::ReadText(folder_.File(kl::QL_ReportName(loader_))); }
  // Both RL2 saves are answered with the warning `refusals` times.
  void Retry(int refusals, int result, const Ids& installedAfter, const char* retryLines) {
    Start({{20, 300, 0, true}, {21, 200, 0, true}, {22, 100, 0}, {3, 10, 0}}, {{3, 10, 0}});
    Mode().RefuseSaves(20, refusals);
    Mode().RefuseSaves(21, refusals);
    const int rebootsBefore = Mode().Reboots();
    EXPECT_EQ(Upgrade(), result);
    EXPECT_EQ(steps_, result == kl::QL_OK ? (std::vector<int>{102, 102, 102, 104}) : (std::vector<int>{102, 102, 102}));
    ASSERT_FALSE(progress_.empty());
    EXPECT_EQ(progress_.front(), 2 * 3 + 2);
    EXPECT_EQ(Mode().Reboots(), rebootsBefore + 1);  // the restart into the sensor's loader
    EXPECT_EQ(Mode().RunLevel(), 2);
    EXPECT_EQ(InstalledIds(), installedAfter);
    const std::string report = Report();
    for (const char* line :
         {" 20  p20             Warning -34, check after reboot if reload is correct\n",
          " 21  p21             Warning -34, check after reboot if reload is correct\n", retryLines}) {
      EXPECT_NE(report.find(line), std::string::npos) << line << "\nin\n" << report;
    }
  }

  static inline std::vector<int> steps_;
  static inline std::vector<int> progress_;  // a range's total, -1 for a step done
  kl::QL_Loader loader_;
  kl::DeviceState state_;
};

TEST_F(UpgradePasses, SavesAnsweredWithTheWarningAreRetriedAfterARestart) {
  Retry(1, kl::QL_OK, {3, 22, 20, 21}, " 20  p20            \n 21  p21            \n");
}

TEST_F(UpgradePasses, ARetryThatFailsAgainFailsTheUpdate) {
  Retry(2, kl::QL_WARNING_PACKAGE, {3, 22},
        " 20  p20             Problem during saving Package\nKPT_SavePackage Ret ILV_STATUS = 1 EMB_ERROR = -34\n"
        " 21  p21             Problem during saving Package\n");
}

TEST_F(UpgradePasses, CoherenceGoesBeforeTheFirstChangeOnly) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed);
    Start({{2, 500, static_cast<uint8_t>(changed ? 1 : 0)}}, {{2, 500, 0}});
    Mode().SetPia(5, {'K'});
    Mode().SetPia(6, {'1'});
    Mode().SetPia(7, Bytes(15, 0));
    Mode().RefuseSaves(2, 2);
    EXPECT_EQ(Upgrade(), changed ? kl::QL_WARNING_PACKAGE : kl::QL_OK);
    EXPECT_EQ(Mode().Pia(5).has_value(), !changed);
    EXPECT_EQ(Mode().Pia(7).has_value(), !changed);
    kl::QL_CloseDevice(&state_, &loader_);
    kl::KPT_QL_CloseLoader(&loader_);
  }
}

TEST_F(UpgradePasses, NothingChangesWithoutRoom) {
  struct Case {
    const char* info;
    uint8_t check;  // of the bundle's package; the installed one has 0
    uint32_t size;  // of the bundle's package; the installed one has 1000
    int result;
    std::vector<int> steps;
  };
  const Case cases[] = {
      // Nothing written: no step says the upgrade was done.
      {"Total free Size : 100 b", 1, 1200, kl::QL_ERR_NO_ROOM, {}},
      {"Total free Size : 0 b", 1, 1200, kl::QL_ERR_NO_ROOM, {}},
      {"Total free Size : 0 b", 1, 1000, kl::QL_ERR_NO_ROOM, {}},  // room enough on paper, none in fact
      {"Total free Size : 0 b", 0, 1000, kl::QL_OK, {}},
      {"Total free Size : unknown", 1, 1200, kl::QL_ERR_FREE_SPACE, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.info << " " << c.size);
    Mode().SetInfoText(c.info);
    Start({{2, c.size, c.check}}, {{2, 1000, 0}});
    const Bytes installed = Mode().Packages()[0];
    const size_t requests = Requests().size();
    EXPECT_EQ(Upgrade(), c.result);
    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(Requests().size(), requests + 1);  // the information text only
    EXPECT_EQ(Mode().Packages(), std::vector<Bytes>{installed});
    kl::QL_CloseDevice(&state_, &loader_);
    kl::KPT_QL_CloseLoader(&loader_);
  }
}

TEST_F(UpgradePasses, ChangedPackageIsErasedThenSavedAndStaleOnesGo) {
  Start({{2, 500, 1}, {10, 50, 0, true}}, {{2, 400, 0}, {9, 10, 0}, {11, 10, 0, true}});
  EXPECT_EQ(Upgrade(), kl::QL_OK);
  EXPECT_EQ(steps_, (std::vector<int>{103, 102, 102, 103, 104}));
  EXPECT_EQ(InstalledIds(), (Ids{10, 2}));
  EXPECT_EQ(Mode().Packages()[1][1], 1);  // the bundle's copy
  const std::string report = Report();
  EXPECT_NE(report.find("\nPackages erased:\n ID: Nom:\n 2   p2             \n 9   p9             \n"),
            std::string::npos)
      << report;
}

}  // namespace
