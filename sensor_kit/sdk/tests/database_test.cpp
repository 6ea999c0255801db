// The database object: the field layout it holds, the configuration of the sensor's database 0
// read at GetDatabase, and the records, users and field values of the database, against the
// simulated sensor attached by USB.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sensor_kit/sdk/C_LUMERI_Database.h"
#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "sensor_kit/sdk/C_LUMERI_FieldDescriptor.h"
#include "sensor_kit/sdk/C_LUMERI_FieldList.h"
#include "sensor_kit/sdk/C_LUMERI_User.h"
#include "sensor_kit/sdk/C_LUMERI_UserList.h"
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

using lumeri_sdk::C_LUMERI_FieldList;
using lumeri_sdk::C_LUMERI_TemplateList;
using lumeri_sdk::C_LUMERI_User;
using lumeri_sdk::C_LUMERI_UserList;
using simulators::FingerSpec;
using Bytes = std::vector<uint8_t>;

const uint8_t* Text(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

std::string AsText(const uint8_t* data, uint32_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

FingerSpec Finger(uint64_t master) {
  FingerSpec spec;
  spec.width = spec.height = SensorCommands::kImageSide;
  spec.seed = master;
  spec.impression = 1;
  return spec;
}

// The sensor's compact template of a master finger (made once: the generator is slow).
const Bytes& TemplateOf(uint64_t master) {
  static std::map<uint64_t, Bytes> made;
  auto found = made.find(master);
  if (found == made.end()) {
    FingerSpec spec = Finger(master);
    spec.impression = 0;
    found = made.emplace(master, SensorCommands::TemplateOf(spec, 0x00)).first;
  }
  return found->second;
}

// A user's field, fetched from the record when the user lacks it; "<code>" on failure.
std::string FieldText(C_LUMERI_User& user, uint32_t index) {
  uint32_t length = 0;
  uint8_t* data = nullptr;
  const int result = user.GetField(index, length, data);
  return result == 0 ? AsText(data, length) : "<" + std::to_string(result) + ">";
}

// A value the user holds, without asking the sensor; "<code>" when it holds none.
std::string Held(C_LUMERI_User& user, uint32_t index) {
  uint32_t length = 0;
  uint8_t* data = nullptr;
  const int result = static_cast<C_LUMERI_FieldList&>(user).GetField(index, length, data);
  return result == 0 ? AsText(data, length) : "<" + std::to_string(result) + ">";
}

TEST(FieldValues, OneValuePerIndexAndNothingForAnEmptyOne) {
  C_LUMERI_FieldList list;
  EXPECT_EQ(list.PutField(3, 0, nullptr), 0);
  uint32_t length = 9;
  uint8_t* data = nullptr;
  EXPECT_EQ(list.GetField(3, length, data), lumeri_sdk::kSdkNoSuchField);
  ASSERT_EQ(list.PutField(3, 4, Text("ROME")), 0);
  EXPECT_EQ(list.PutField(3, 5, Text("PARIS")), lumeri_sdk::kSdkAlreadyPresent);
  C_LUMERI_FieldList copy(list);
  ASSERT_EQ(copy.GetField(3, length, data), 0);
  EXPECT_EQ(AsText(data, length), "ROME");
}

TEST(FieldIndexDescriptor, OneBitPerFieldFromTheHighBitOn) {
  C_LUMERI_Database database;
  uint8_t descriptor[3] = {0xFF, 0xFF, 0xFF};
  ASSERT_EQ(database.FillIndexDescriptor(1, 0, descriptor), 0);
  EXPECT_EQ(Bytes(descriptor, descriptor + 3), (Bytes{0x80, 0x00, 0x00}));
  ASSERT_EQ(database.FillIndexDescriptor(0, 9, descriptor), 0);
  EXPECT_EQ(Bytes(descriptor, descriptor + 3), (Bytes{0x80, 0x40, 0x00}));
  ASSERT_EQ(database.FillIndexDescriptor(0, 20, descriptor), 0);
  EXPECT_EQ(Bytes(descriptor, descriptor + 3), (Bytes{0x80, 0x40, 0x08}));
  EXPECT_EQ(database.FillIndexDescriptor(0, 21, descriptor), lumeri_sdk::kSdkInvalidParameter);
  EXPECT_EQ(Bytes(descriptor, descriptor + 3), (Bytes{0x80, 0x40, 0x08}));
}

TEST(UnboundRecords, NothingWithoutADatabaseOrAList) {
  C_LUMERI_User user(3, Text("ann"));
  EXPECT_EQ(FieldText(user, 0), "ann");
  EXPECT_EQ(user.DbStore(), lumeri_sdk::kSdkUserUnbound);
  EXPECT_EQ(user.DbDelete(), lumeri_sdk::kSdkUserUnbound);
  EXPECT_EQ(FieldText(user, 1), "<-15>");
  C_LUMERI_UserList list;
  C_LUMERI_User* found = nullptr;
  EXPECT_EQ(list.GetUser(0, found), lumeri_sdk::kSdkUserNotFound);
  C_LUMERI_Database database;
  EXPECT_EQ(database.DbCreate(10, 1, 0), lumeri_sdk::kSdkDatabaseUnbound);
  EXPECT_EQ(database.DbQueryNext(user), lumeri_sdk::kSdkDatabaseUnbound);
}

// A database created through the SDK on a sensor that holds none: a name and a city per record,
// one finger each.
class RecordsTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    sensor_.Commands().SetDatabase(std::nullopt);
    ASSERT_EQ(device_->GetDatabase(0, database_), 0);
    uint32_t index = 0;
    ASSERT_EQ(database_.PutField(0, 16, Text("NAME\0\0"), index), 0);
    ASSERT_EQ(database_.PutField(0, 16, Text("CITY\0\0"), index), 0);
    ASSERT_EQ(database_.DbCreate(10, 1, 0), 0);
  }
  // A user of the database with that identifier, the templates of the masters and the fields
  // given (index 1 on; empty ones left out).
  void Make(C_LUMERI_User& user, const std::string& id, std::vector<uint64_t> masters,
            std::vector<std::string> fields = {}) {
    ASSERT_EQ(database_.GetUser(static_cast<uint8_t>(id.size()), Text(id.c_str()), user), 0);
    for (uint64_t master : masters) {
      uint8_t position = 0;
      ASSERT_EQ(
          user.PutTemplate(0, static_cast<uint32_t>(TemplateOf(master).size()), TemplateOf(master).data(), position),
          0);
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      ASSERT_EQ(
          user.PutField(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(fields[i].size()), Text(fields[i].c_str())),
          0);
    }
  }
  int Store(const std::string& id, uint64_t master, std::vector<std::string> fields = {}) {
    C_LUMERI_User user;
    Make(user, id, {master}, std::move(fields));
    return user.DbStore();
  }
  // The identifier of the user found by a query step, or "<code>".
  template <typename Step>
  std::string Found(Step step) {
    C_LUMERI_User user;
    const int result = step(user);
    return result == 0 ? FieldText(user, 0) : "<" + std::to_string(result) + ">";
  }

  // Requests of one command the sensor received so far.
  size_t Requests(uint8_t identifier) const {
    size_t n = 0;
    for (const auto& request : sensor_.ReceivedRequests()) n += !request.empty() && request[0] == identifier;
    return n;
  }
  uint32_t Used() {
    uint32_t used = 0;
    EXPECT_EQ(database_.GetNbUsedRecord(used), 0);
    return used;
  }
  int Identify(C_LUMERI_User& user, uint32_t* score = nullptr) {
    return database_.Identify(5, 5, 0, nullptr, nullptr, user, score);
  }
  int IdentifyMatch(std::vector<uint64_t> masters, C_LUMERI_User& user) {
    C_LUMERI_TemplateList probes;
    for (uint64_t master : masters) {
      uint8_t position = 0;
      probes.PutTemplate(0, static_cast<uint32_t>(TemplateOf(master).size()), TemplateOf(master).data(), position);
    }
    return database_.IdentifyMatch(5, probes, user);
  }

  C_LUMERI_Database database_;
};

TEST_F(RecordsTest, StoredUsersAreQueriedAndListed) {
  const Counts created = CountsOf(database_);
  EXPECT_EQ(created.result, 0);
  EXPECT_EQ(created.total, 10u);
  EXPECT_EQ(created.used, 0u);
  EXPECT_EQ(created.fingers, 1);
  EXPECT_EQ(created.fields, 2u);
  ASSERT_EQ(Store("alice", 1, {"Alice", "Paris"}), 0);
  ASSERT_EQ(Store("bob", 2, {"Bob", "Paris"}), 0);
  ASSERT_EQ(Store("carol", 3, {"Carol", "Rome"}), 0);
  // Counted locally: the configuration is not read again.
  const size_t asked = ConfigurationRequests();
  EXPECT_EQ(Used(), 3u);
  uint32_t free = 0;
  EXPECT_EQ(database_.GetNbFreeRecord(free), 0);
  EXPECT_EQ(free, 7u);
  EXPECT_EQ(ConfigurationRequests(), asked);

  EXPECT_EQ(Found([&](C_LUMERI_User& u) { return database_.DbQueryFirst(2, 5, Text("Paris"), u); }), "alice");
  EXPECT_EQ(Found([&](C_LUMERI_User& u) { return database_.DbQueryNext(u); }), "bob");
  EXPECT_EQ(Found([&](C_LUMERI_User& u) { return database_.DbQueryNext(u); }), "<-33>");
  EXPECT_EQ(Found([&](C_LUMERI_User& u) { return database_.DbQueryFirst(0, 5, Text("carol"), u); }), "carol");
  C_LUMERI_User found;
  ASSERT_EQ(database_.DbQueryFirst(2, 4, Text("Rome"), found), 0);
  EXPECT_EQ(FieldText(found, 1), "Carol");  // read from the record when first asked

  struct Row {
    const char* name;
    std::vector<uint8_t> fields;
    size_t lists;  // list requests: the identifiers, then each selected field
  };
  const Row rows[] = {{"identifiers only", {}, 1}, {"and the city", {2}, 2}, {"every field", {0, 1, 2}, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    uint8_t descriptor[3] = {};
    for (uint8_t field : row.fields) ASSERT_EQ(database_.FillIndexDescriptor(0, field, descriptor), 0);
    C_LUMERI_UserList list;
    const size_t before = Requests(0x3E);
    ASSERT_EQ(database_.ReadPublicFields(descriptor, list), 0);
    EXPECT_EQ(Requests(0x3E), before + row.lists);
    uint32_t count = 0;
    ASSERT_EQ(list.GetNbUser(count), 0);
    ASSERT_EQ(count, 3u);
    C_LUMERI_User* user = nullptr;
    EXPECT_EQ(list.GetUser(3, user), lumeri_sdk::kSdkUserNotFound);
    ASSERT_EQ(list.GetUser(1, user), 0);
    EXPECT_EQ(FieldText(*user, 0), "bob");
    EXPECT_EQ(Held(*user, 2), row.lists > 1 ? "Paris" : "<-21>");
    EXPECT_EQ(FieldText(*user, 2), "Paris");
    // A copy holds the users with their identifiers and records, nothing else.
    C_LUMERI_UserList copy(list);
    ASSERT_EQ(copy.GetUser(2, user), 0);
    EXPECT_EQ(FieldText(*user, 0), "carol");
    EXPECT_EQ(FieldText(*user, 1), "Carol");
  }
}

TEST_F(RecordsTest, IdentificationFindsOnlyAStoredMaster) {
  ASSERT_EQ(Store("alice", 1, {"Alice", "Paris"}), 0);
  ASSERT_EQ(Store("bob", 2, {"Bob", "Paris"}), 0);
  sensor_.PlaceFingers({Finger(2)});
  C_LUMERI_User user;
  uint32_t score = 0;
  const size_t reads = Requests(0x3F);
  ASSERT_EQ(Identify(user, &score), 0);
  EXPECT_GE(score, 5000u);
  EXPECT_EQ(FieldText(user, 0), "bob");
  EXPECT_EQ(Held(user, 1), "Bob");  // the fields came with the identification
  EXPECT_EQ(Held(user, 2), "Paris");
  EXPECT_EQ(Requests(0x3F), reads);
  // A copy keeps the identifier and the database, so it verifies against the same record.
  C_LUMERI_User copy(user);
  EXPECT_EQ(Held(copy, 1), "Bob");
  EXPECT_EQ(copy.Verify(5, 5, 0, nullptr, nullptr), 0);

  sensor_.PlaceFingers({Finger(9)});
  EXPECT_EQ(Identify(user), lumeri_sdk::kSdkNoMatch);
  EXPECT_EQ(Held(user, 0), "<-21>");
  EXPECT_EQ(database_.Identify(5, 5, 1, nullptr, nullptr, user), lumeri_sdk::kSdkInvalidParameter);

  ASSERT_EQ(IdentifyMatch({1}, user), 0);
  EXPECT_EQ(FieldText(user, 0), "alice");
  EXPECT_EQ(IdentifyMatch({9}, user), lumeri_sdk::kSdkNoMatch);
  EXPECT_EQ(IdentifyMatch({}, user), lumeri_sdk::kSdkNoTemplates);
}

TEST_F(RecordsTest, UsersAreUpdatedVerifiedEnrolledAndDeleted) {
  ASSERT_EQ(Store("alice", 1, {"Alice", "Paris"}), 0);
  C_LUMERI_User alice;
  ASSERT_EQ(database_.GetUser(5, Text("alice"), alice), 0);
  ASSERT_EQ(alice.PutField(2, 4, Text("Lyon")), 0);
  ASSERT_EQ(alice.DbUpdatePublicFields(), 0);
  C_LUMERI_User again;
  ASSERT_EQ(database_.GetUser(5, Text("alice"), again), 0);
  EXPECT_EQ(FieldText(again, 2), "Lyon");
  EXPECT_EQ(FieldText(again, 1), "Alice");

  sensor_.PlaceFingers({Finger(1)});
  uint32_t score = 0;
  EXPECT_EQ(alice.Verify(5, 5, 0, nullptr, nullptr, &score), 0);
  EXPECT_GE(score, 5000u);
  sensor_.PlaceFingers({Finger(9)});
  EXPECT_EQ(alice.Verify(5, 5, 0, nullptr, nullptr), lumeri_sdk::kSdkNoMatch);

  // The values are written only when the finger is the user's.
  C_LUMERI_User renamed;
  ASSERT_EQ(database_.GetUser(5, Text("alice"), renamed), 0);
  ASSERT_EQ(renamed.PutField(1, 6, Text("Alicia")), 0);
  EXPECT_EQ(renamed.DbVerifyAndUpdate(5, 5, 0, nullptr, nullptr), lumeri_sdk::kSdkNoMatch);
  ASSERT_EQ(database_.GetUser(5, Text("alice"), again), 0);
  EXPECT_EQ(FieldText(again, 1), "Alice");
  sensor_.PlaceFingers({Finger(1)});
  EXPECT_EQ(renamed.DbVerifyAndUpdate(5, 5, 0, nullptr, nullptr), 0);
  ASSERT_EQ(database_.GetUser(5, Text("alice"), again), 0);
  EXPECT_EQ(FieldText(again, 1), "Alicia");

  C_LUMERI_User dave;
  ASSERT_EQ(database_.GetUser(4, Text("dave"), dave), 0);
  ASSERT_EQ(dave.PutField(1, 4, Text("Dave")), 0);
  sensor_.PlaceFingers({Finger(4)});
  ASSERT_EQ(dave.Enroll(5, 1, 0, 0, nullptr, nullptr), 0);
  uint8_t templates = 0;
  ASSERT_EQ(dave.GetNbTemplate(templates), 0);
  EXPECT_EQ(templates, 1);
  EXPECT_EQ(Used(), 2u);
  C_LUMERI_User identified;
  ASSERT_EQ(Identify(identified), 0);
  EXPECT_EQ(FieldText(identified, 0), "dave");
  EXPECT_EQ(FieldText(identified, 1), "Dave");

  ASSERT_EQ(identified.DbDelete(), 0);
  EXPECT_EQ(Used(), 1u);
  EXPECT_EQ(Held(identified, 0), "<-21>");  // the identifier goes with the record
  EXPECT_EQ(Found([&](C_LUMERI_User& u) { return database_.DbQueryFirst(0, 4, Text("dave"), u); }), "<-33>");
  EXPECT_EQ(Identify(identified), lumeri_sdk::kSdkNoMatch);
  ASSERT_EQ(database_.GetUser(4, Text("dave"), dave), 0);
  EXPECT_EQ(dave.DbDelete(), lumeri_sdk::kSdkUserNotFound);
  EXPECT_EQ(Used(), 1u);
}

TEST_F(RecordsTest, RefusalsComeFromTheirCauses) {
  ASSERT_EQ(Store("alice", 1), 0);
  // Another object on the same sensor stores a record this one does not count.
  C_LUMERI_Database other;
  ASSERT_EQ(device_->GetDatabase(0, other), 0);
  C_LUMERI_User bob;
  ASSERT_EQ(other.GetUser(3, Text("bob"), bob), 0);
  uint8_t position = 0;
  ASSERT_EQ(bob.PutTemplate(0, static_cast<uint32_t>(TemplateOf(2).size()), TemplateOf(2).data(), position), 0);
  ASSERT_EQ(bob.DbStore(), 0);

  struct Row {
    const char* name;
    std::string id;
    std::vector<uint64_t> masters;
    std::vector<std::string> fields;
    int result;
    bool sent;
  };
  const Row rows[] = {
      {"more templates than fingers", "carol", {3, 3}, {}, lumeri_sdk::kSdkTooManyTemplates, false},
      {"more values than fields", "carol", {3}, {"Carol", "Rome", "extra"}, lumeri_sdk::kSdkTooManyFields, false},
      {"no template", "carol", {}, {}, lumeri_sdk::kSdkNoTemplates, false},
      {"an identifier stored already", "alice", {3}, {}, lumeri_sdk::kSdkAlreadyEnrolled, true},
      {"a value longer than its field", "carol", {3}, {std::string(17, 'x')}, lumeri_sdk::kSdkFieldTooLong, true},
  };
  uint32_t expectedUsed = 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    C_LUMERI_User user;
    Make(user, row.id, row.masters, row.fields);
    const size_t stores = Requests(0x35), asked = ConfigurationRequests();
    EXPECT_EQ(user.DbStore(), row.result);
    EXPECT_EQ(Requests(0x35), stores + (row.sent ? 1 : 0));
    // Every failed store reads the counts again, so the other object's record shows.
    EXPECT_EQ(ConfigurationRequests(), asked + 1);
    EXPECT_EQ(Used(), expectedUsed);
  }

  const size_t creates = Requests(0x30);
  EXPECT_EQ(database_.DbCreate(10, 1, 1), lumeri_sdk::kSdkInvalidPkFormat);
  EXPECT_EQ(database_.DbCreate(10, 0, 0), lumeri_sdk::kSdkInvalidParameter);
  // Not cut to 16 bits: refused before anything is sent.
  EXPECT_EQ(database_.DbCreate(65536, 1, 0), lumeri_sdk::kSdkInvalidParameter);
  EXPECT_EQ(Requests(0x30), creates);
  EXPECT_EQ(database_.DbCreate(10, 1, 0), lumeri_sdk::kSdkBaseExists);
  EXPECT_EQ(database_.DbDelete(2), lumeri_sdk::kSdkInvalidParameter);

  C_LUMERI_Database fresh;
  ASSERT_EQ(device_->GetDatabase(0, fresh), 0);
  C_LUMERI_User user;
  EXPECT_EQ(fresh.DbQueryNext(user), lumeri_sdk::kSdkNoQuery);
  EXPECT_EQ(fresh.DbQueryFirst(0, 0, nullptr, user), lumeri_sdk::kSdkNoQuery);
  // A copy holds no running query either.
  ASSERT_EQ(fresh.DbQueryFirst(0, 5, Text("alice"), user), 0);
  C_LUMERI_Database copy(fresh);
  EXPECT_EQ(copy.DbQueryNext(user), lumeri_sdk::kSdkNoQuery);
  EXPECT_EQ(Found([&](C_LUMERI_User& u) { return fresh.DbQueryNext(u); }), "<-33>");
}

TEST_F(RecordsTest, LongIdentifiersAndValuesStayOutsideTheBuffers) {
  const std::string longId(30, 'i');
  ASSERT_EQ(Store(longId, 1), 0);
  sensor_.PlaceFingers({Finger(1)});
  C_LUMERI_User user;
  EXPECT_NE(Identify(user), 0);
  EXPECT_EQ(Held(user, 0), "<-21>");
  EXPECT_NE(IdentifyMatch({1}, user), 0);
  EXPECT_EQ(Held(user, 0), "<-21>");

  // A layout whose field is longer than the value buffers.
  ASSERT_EQ(database_.DbDelete(1), 0);
  uint32_t index = 0;
  ASSERT_EQ(database_.PutField(0, 200, Text("NOTES\0"), index), 0);
  ASSERT_EQ(database_.DbCreate(4, 1, 0), 0);
  ASSERT_EQ(Store("eve", 2, {std::string(150, 'n')}), 0);
  sensor_.PlaceFingers({Finger(2)});
  EXPECT_NE(Identify(user), 0);
  uint8_t descriptor[3] = {};
  ASSERT_EQ(database_.FillIndexDescriptor(1, 1, descriptor), 0);
  C_LUMERI_UserList list;
  EXPECT_NE(database_.ReadPublicFields(descriptor, list), 0);
  // What was read before the failure stays.
  uint32_t count = 0;
  ASSERT_EQ(list.GetNbUser(count), 0);
  ASSERT_EQ(count, 1u);
  C_LUMERI_User* eve = nullptr;
  ASSERT_EQ(list.GetUser(0, eve), 0);
  EXPECT_EQ(FieldText(*eve, 0), "eve");
  EXPECT_NE(FieldText(*eve, 1).front(), 'n');
}

TEST_F(RecordsTest, EraseEndsTheQueryAndDestroyRemovesTheBase) {
  ASSERT_EQ(Store("alice", 1, {"Alice", "Paris"}), 0);
  ASSERT_EQ(Store("bob", 2, {"Bob", "Paris"}), 0);
  EXPECT_EQ(Found([&](C_LUMERI_User& u) { return database_.DbQueryFirst(2, 5, Text("Paris"), u); }), "alice");
  ASSERT_EQ(database_.DbDelete(0), 0);
  EXPECT_EQ(Used(), 0u);
  uint32_t free = 0;
  EXPECT_EQ(database_.GetNbFreeRecord(free), 0);
  EXPECT_EQ(free, 10u);
  EXPECT_EQ(Found([&](C_LUMERI_User& u) { return database_.DbQueryNext(u); }), "<-36>");
  uint8_t descriptor[3] = {};
  C_LUMERI_UserList list;
  ASSERT_EQ(database_.ReadPublicFields(descriptor, list), 0);
  uint32_t count = 9;
  ASSERT_EQ(list.GetNbUser(count), 0);
  EXPECT_EQ(count, 0u);

  ASSERT_EQ(database_.DbDelete(1), 0);
  const Counts gone = CountsOf(database_);
  EXPECT_EQ(gone.result, lumeri_sdk::kSdkNoSuchBase);
  ExpectNothing(gone);
  EXPECT_EQ(database_.DbDelete(0), lumeri_sdk::kSdkNoSuchBase);
}

}  // namespace
