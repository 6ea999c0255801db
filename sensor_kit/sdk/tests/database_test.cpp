// The database object as far as its binding goes: the field layout it holds, and the
// configuration of the sensor's database 0 read at GetDatabase, against the simulated sensor
// attached by USB.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "sensor_kit/sdk/C_LUMERI_Database.h"
#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "sensor_kit/sdk/C_LUMERI_FieldDescriptor.h"
#include "sensor_kit/sdk/SdkStatus.h"
#include "simulators/SensorSimulator.h"
#include "stand_ins/KPT_TlUsb.h"
#include "testing/UsbSensorTree.h"

namespace {

using lumeri_sdk::C_LUMERI_Database;
using lumeri_sdk::C_LUMERI_FieldDescriptor;
using lumeri_sdk::T_LUMERI_FIELD_ATTRIBUTE;
using simulators::SensorCommands;
using simulators::SensorSimulator;

constexpr char kSensorName[] = "DB000001";

struct Field {
  int result = 0;
  T_LUMERI_FIELD_ATTRIBUTE attribute = 9;
  uint16_t size = 9;
  std::string name;
};

template <typename Layout>
Field FieldOf(Layout& layout, uint32_t index) {
  Field f;
  uint8_t name[lumeri_sdk::LUMERI_FIELD_NAME_LEN];
  std::memset(name, 'x', sizeof name);
  f.result = layout.GetField(index, f.attribute, f.size, name);
  f.name.assign(reinterpret_cast<const char*>(name), sizeof name);
  return f;
}

// What the getters give.
struct Counts {
  int result = 0;
  uint32_t used = 9, free = 9, total = 9, fields = 9;
  uint8_t fingers = 9;
  int32_t format = 9;
};

Counts CountsOf(C_LUMERI_Database& database) {
  Counts c;
  c.result = database.GetNbUsedRecord(c.used);
  EXPECT_EQ(database.GetNbFreeRecord(c.free), c.result);
  EXPECT_EQ(database.GetNbTotalRecord(c.total), c.result);
  EXPECT_EQ(database.GetNbFinger(c.fingers), c.result);
  EXPECT_EQ(database.GetFormatPK(c.format), c.result);
  EXPECT_EQ(database.GetNbField(c.fields), c.result);
  return c;
}

void ExpectNothing(const Counts& c) {
  EXPECT_EQ(c.used, 0u);
  EXPECT_EQ(c.free, 0u);
  EXPECT_EQ(c.total, 0u);
  EXPECT_EQ(c.fingers, 0);
  EXPECT_EQ(c.format, 0);
  EXPECT_EQ(c.fields, 0u);
}

TEST(FieldLayout, DefinitionsAreNumberedFromOne) {
  C_LUMERI_FieldDescriptor layout;
  uint32_t index = 0;
  ASSERT_EQ(layout.PutField(0, 16, reinterpret_cast<const uint8_t*>("NAME\0\0"), index), 0);
  EXPECT_EQ(index, 1u);
  ASSERT_EQ(layout.PutField(1, 128, reinterpret_cast<const uint8_t*>("PHOTOS"), index), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(layout.PutField(0, 1, nullptr, index), lumeri_sdk::kSdkInvalidParameter);
  EXPECT_EQ(layout.GetNbField(), 2u);

  C_LUMERI_FieldDescriptor copy(layout);
  for (C_LUMERI_FieldDescriptor* holder : {&layout, &copy}) {
    const Field second = FieldOf(*holder, 2);
    EXPECT_EQ(second.result, 0);
    EXPECT_EQ(second.attribute, 1);
    EXPECT_EQ(second.size, 128);
    EXPECT_EQ(second.name, "PHOTOS");
    // An index not defined: the size and the name are cleared.
    for (uint32_t missing : {0u, 3u}) {
      const Field none = FieldOf(*holder, missing);
      EXPECT_EQ(none.result, lumeri_sdk::kSdkNoSuchField);
      EXPECT_EQ(none.size, 0);
      EXPECT_EQ(none.name, std::string(6, '\0'));
    }
  }
}

TEST(DatabaseBinding, AnUnboundDatabaseAnswersNothing) {
  C_LUMERI_Database database;
  const Counts c = CountsOf(database);
  EXPECT_EQ(c.result, lumeri_sdk::kSdkDatabaseUnbound);
  ExpectNothing(c);
  EXPECT_EQ(FieldOf(database, 1).result, lumeri_sdk::kSdkDatabaseUnbound);
}

class DatabaseTest : public ::testing::Test {
 protected:
  DatabaseTest() : sensor_(SensorSimulator::Framing::Envelope) {}
  void SetUp() override {
    ASSERT_TRUE(sensor_.PlugIn(tree_.Identity("1-1", "ttyACM0", kSensorName)));
    sensor_.Start();
    ASSERT_EQ(device_->OpenUsbDevice(kSensorName, 7000, nullptr), 0);
  }
  void TearDown() override {
    // The device goes before the USB transport ends: releasing its device list afterwards would
    // start the transport again on this test's tree.
    device_.reset();
    TlUsb_Shutdown();
  }
  size_t ConfigurationRequests() const {
    size_t n = 0;
    for (const auto& request : sensor_.ReceivedRequests()) n += request == simulators::MakeIlvFrame(0x07, {0});
    return n;
  }

  qvtesting::UsbSensorTree tree_;
  SensorSimulator sensor_;
  std::optional<lumeri_sdk::C_LUMERI_Device> device_{std::in_place};
};

TEST_F(DatabaseTest, TheConfigurationIsReadAtBinding) {
  SensorCommands::DatabaseConfig base;
  base.fingers = 2;
  base.capacity = 500;
  base.used = 7;
  base.format = 1;
  base.fields = {{16, "NAME", false}, {24, "PIN", true}};
  sensor_.Commands().SetDatabase(base);
  C_LUMERI_Database database;
  ASSERT_EQ(device_->GetDatabase(0, database), 0);
  ASSERT_EQ(ConfigurationRequests(), 1u);

  const Counts c = CountsOf(database);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.used, 7u);
  EXPECT_EQ(c.free, 493u);
  EXPECT_EQ(c.total, 500u);
  EXPECT_EQ(c.fingers, 2);
  EXPECT_EQ(c.format, 2);  // format code 1
  EXPECT_EQ(c.fields, 2u);
  const Field name = FieldOf(database, 1), pin = FieldOf(database, 2);
  EXPECT_EQ(name.attribute, 0);
  EXPECT_EQ(name.size, 16);
  EXPECT_EQ(name.name, std::string("NAME\0\0", 6));
  EXPECT_EQ(pin.attribute, 1);
  EXPECT_EQ(pin.size, 24);
  EXPECT_EQ(FieldOf(database, 3).result, lumeri_sdk::kSdkNoSuchField);
  // The getters answer from what was read.
  EXPECT_EQ(ConfigurationRequests(), 1u);

  // Bound again to a sensor whose layout changed: the old layout is gone, not added to.
  base.fields = {{8, "ID", false}};
  base.format = 0;
  sensor_.Commands().SetDatabase(base);
  ASSERT_EQ(device_->GetDatabase(0, database), 0);
  EXPECT_EQ(CountsOf(database).fields, 1u);
  EXPECT_EQ(CountsOf(database).format, 0);
  EXPECT_EQ(FieldOf(database, 1).name, std::string("ID\0\0\0\0", 6));
}

TEST_F(DatabaseTest, AFailedReadLeavesNothingAndIsTriedAgain) {
  SensorCommands::DatabaseConfig good;
  good.fields = {{16, "NAME", false}};
  SensorCommands::DatabaseConfig unknownFormat = good;
  unknownFormat.format = 5;
  struct Row {
    const char* name;
    std::optional<SensorCommands::DatabaseConfig> config;
    int result;
  };
  const Row rows[] = {
      {"no database on the sensor", std::nullopt, lumeri_sdk::kSdkNoSuchBase},
      {"unknown template format", unknownFormat, lumeri_sdk::kSdkInvalidPkFormat},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    C_LUMERI_Database database;
    sensor_.Commands().SetDatabase(good);
    ASSERT_EQ(device_->GetDatabase(0, database), 0);
    ASSERT_EQ(CountsOf(database).fields, 1u);
    // The binding itself succeeds; the failed read wipes what the last one gave.
    sensor_.Commands().SetDatabase(row.config);
    ASSERT_EQ(device_->GetDatabase(0, database), 0);
    const size_t asked = ConfigurationRequests();
    const Counts c = CountsOf(database);
    EXPECT_EQ(c.result, row.result);
    ExpectNothing(c);
    // While nothing was read, every getter asks the sensor again.
    EXPECT_EQ(ConfigurationRequests(), asked + 6);
    sensor_.Commands().SetDatabase(good);
    EXPECT_EQ(CountsOf(database).result, 0);
    EXPECT_EQ(ConfigurationRequests(), asked + 7);
  }
}

}  // namespace
