// C_LUMERI_Device::Identify end to end: the simulated sensor on a pty captures the finger on its
// platen, the device identifies the template on the host against lists of synthetic impressions.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <vector>

#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "sensor_kit/sdk/HostMatcher.h"
#include "sensor_kit/sdk/SdkStatus.h"
#include "sensor_kit/sdk/tests/IdentifyTestSupport.h"
#include "simulators/SensorCommands.h"
#include "simulators/SensorSimulator.h"
#include "simulators/SensorTemplates.h"

namespace {

using identify_test::Bytes;
using identify_test::Put;
using lumeri_sdk::C_LUMERI_Device;
using lumeri_sdk::C_LUMERI_TemplateList;
using simulators::SensorCommands;

// A listed master, and one no list holds whose sensor template every FAR level refuses.
constexpr int kListedMaster = 12;
constexpr int kAbsentMaster = 56;

simulators::FingerSpec Finger(int master) { return testing_support::MatchImpression(master, 1, 416); }

class DeviceIdentifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QV_SERIAL_PORTS", ("COM5=" + sensor_.PortPath()).c_str(), 1);
    sensor_.Start();
    ASSERT_EQ(device_.OpenDevice(5, 115200), 0);
  }
  void TearDown() override { device_.CloseDevice(); }

  struct Identified {
    int result;
    uint32_t score;
    uint8_t index;
  };
  Identified Identify(C_LUMERI_TemplateList& list, uint16_t far, uint32_t mask = 0) {
    Identified out{0, 0xFFFF, 0xEE};
    out.result =
        device_.Identify(10, far, list, mask, nullptr, nullptr, &out.score, 0, captured_, 0, 0, nullptr, out.index);
    return out;
  }

  simulators::SensorSimulator sensor_;
  C_LUMERI_Device device_;
  C_LUMERI_TemplateList captured_;
};

TEST_F(DeviceIdentifyTest, TheFingerOnThePlatenIsFoundInTheList) {
  C_LUMERI_TemplateList list;
  identify_test::FillWithListedMasters(list);
  sensor_.PlaceFingers({Finger(kListedMaster)});
  const Identified found = Identify(list, 5);
  EXPECT_EQ(found.result, 0);
  EXPECT_EQ(found.index, kListedMaster);
  EXPECT_GE(found.score, lumeri_sdk::FarThreshold(5));
  // The captured template stays in the caller's list.
  uint8_t count = 0;
  ASSERT_EQ(captured_.GetNbTemplate(count), 0);
  ASSERT_EQ(count, 1);
  lumeri_sdk::T_LUMERI_TYPE_TEMPLATE type = -1;
  uint32_t length = 0;
  uint8_t* bytes = nullptr;
  ASSERT_EQ(captured_.GetTemplate(0, type, length, bytes), 0);
  EXPECT_EQ(Bytes(bytes, bytes + length), SensorCommands::TemplateOf(Finger(kListedMaster), 0x00));
}

TEST_F(DeviceIdentifyTest, AnAbsentMasterIsRefusedAtEveryFarLevel) {
  C_LUMERI_TemplateList list;
  identify_test::FillWithListedMasters(list);
  sensor_.PlaceFingers({Finger(kAbsentMaster)});
  for (uint16_t far = 0; far <= lumeri_sdk::kHighestFarLevel; ++far) {
    SCOPED_TRACE(far);
    const Identified refused = Identify(list, far);
    EXPECT_EQ(refused.result, lumeri_sdk::kSdkNoMatch);
    EXPECT_LT(refused.score, lumeri_sdk::FarThreshold(far));
    EXPECT_EQ(refused.index, 0);
  }
  // Level 11 and above is refused before anything is sent.
  const size_t before = sensor_.ReceivedRequests().size();
  const Identified invalid = Identify(list, 11);
  EXPECT_EQ(invalid.result, lumeri_sdk::kSdkInvalidParameter);
  EXPECT_EQ(invalid.index, 0xEE);
  EXPECT_EQ(sensor_.ReceivedRequests().size(), before);
}

// A list of one reference template and n - 1 empty ones (skipped, but counted in the list size)
// whose search gives exactly `score` for the probe. The references are the probe master's
// impressions with the first or the last k minutiae left out, which walks the pair score down
// from a sure match to an impostor's in small steps.
std::optional<std::pair<Bytes, uint32_t>> ListScoring(const Bytes& probe, int master, int score) {
  for (int impression = 0; impression < identify_test::kSetImpressions; ++impression) {
    const auto minutiae = simulators::ReadSensorTemplate(simulators::SensorTemplateFormat::Compact,
                                                         identify_test::SetTemplate(master, impression));
    if (!minutiae) return std::nullopt;
    for (size_t k = 1; k + 2 < minutiae->size(); ++k) {
      for (const bool first : {true, false}) {
        std::vector<simulators::SensorMinutia> kept(minutiae->begin() + (first ? k : 0),
                                                    minutiae->end() - (first ? 0 : k));
        const Bytes reference = simulators::WriteSensorTemplate(simulators::SensorTemplateFormat::Compact, kept);
        const int raw = identify_test::PairScore(probe, identify_test::Prepared(reference));
        for (uint32_t n = 1; n <= C_LUMERI_TemplateList::kMaxTemplates; ++n) {
          if (raw - lumeri_sdk::ListSizeCorrection(n) == score) return std::make_pair(reference, n);
        }
      }
    }
  }
  return std::nullopt;
}

TEST_F(DeviceIdentifyTest, ThresholdEdgesOfFarLevel3) {
  sensor_.PlaceFingers({Finger(kAbsentMaster)});
  const Bytes probe = identify_test::Prepared(SensorCommands::TemplateOf(Finger(kAbsentMaster), 0x00));
  struct Case {
    int score;
    int result;
  } const cases[] = {{2999, lumeri_sdk::kSdkNoMatch}, {3000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    const auto found = ListScoring(probe, kAbsentMaster, c.score);
    ASSERT_TRUE(found.has_value());
    C_LUMERI_TemplateList list;
    Put(list, found->first);
    for (uint32_t i = 1; i < found->second; ++i) Put(list, {});
    const Identified identified = Identify(list, 3);
    EXPECT_EQ(identified.result, c.result);
    EXPECT_EQ(identified.score, static_cast<uint32_t>(c.score));
    EXPECT_EQ(identified.index, 0);
  }
}

TEST_F(DeviceIdentifyTest, FailuresOfTheCaptureAndOfTheList) {
  C_LUMERI_TemplateList list;
  identify_test::FillWithListedMasters(list);
  sensor_.PlaceFingers({Finger(kListedMaster)});
  // A callback bit without a callback stops the capture.
  EXPECT_EQ(Identify(list, 5, 1).result, lumeri_sdk::kSdkInvalidParameter);
  // A malformed template in the list: the search's refusal, converted.
  C_LUMERI_TemplateList malformed;
  Bytes cut = identify_test::SetTemplate(3, 0);
  cut.resize(cut.size() / 2);
  Put(malformed, cut);
  EXPECT_EQ(Identify(malformed, 5).result, lumeri_sdk::kSdkDeviceError);
  // An empty list is said before the sensor is asked for a finger.
  C_LUMERI_TemplateList empty;
  const size_t asked = sensor_.ReceivedRequests().size();
  EXPECT_EQ(Identify(empty, 5).result, lumeri_sdk::kSdkNoTemplates);
  EXPECT_EQ(sensor_.ReceivedRequests().size(), asked);
}

}  // namespace
