// The command set against the simulated sensor on a pty: the request bytes as the sensor
// receives them, and replies (scripted on the sensor) parsed into the outputs, including short,
// long and malformed ones.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/commands/KPT_BioFrames.h"
#include "sensor_kit/commands/tests/SimulatedSensorLink.h"
#include "simulators/SensorSimulator.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simulators::MakeIlvFrame;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}
Bytes Ilv(uint16_t id, const Bytes& value) { return MakeIlvFrame(id, value); }
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// A refusal: status 1 and an embedded error, which every command takes without parsing.
Bytes Refused(uint16_t id) { return Ilv(id, {0x01, 0xFB, 0xFF, 0xFF, 0xFF}); }
Bytes Ok(uint16_t id, const Bytes& rest) { return Ilv(id, Cat({{0x00}, rest})); }

class CommandsTest : public SimulatedSensorLink {
 protected:
  size_t Requests() const { return sensor_.ReceivedRequests().size(); }
  Bytes Last() const { return sensor_.ReceivedRequests().back(); }
  // The requests received since `from`, after waiting for at least `count` of them.
  std::vector<Bytes> Since(size_t from, size_t count) {
    EXPECT_TRUE(sensor_.WaitForRequests(from + count, std::chrono::seconds(60)));
    const auto all = sensor_.ReceivedRequests();
    return std::vector<Bytes>(all.begin() + static_cast<long>(from), all.end());
  }
};

const uint8_t kTemplate[] = {0xA1, 0xA2};
const uint8_t kKeyed[] = {0xB1};

TEST(CommandRules, ReplyTimeouts) {
  struct Case {
    uint32_t got, expected;
  } const cases[] = {
      {kpt100::EnrollTimeout(0, false), KPT_INFINITE},
      {kpt100::EnrollTimeout(0, true), KPT_INFINITE},
      {kpt100::EnrollTimeout(10, true), 27000},
      {kpt100::EnrollTimeout(10, false), 17000},
      {kpt100::ReplyTimeout(5, 17), 22000},
      {kpt100::ReplyTimeout(65535, 7), 65542000},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST_F(CommandsTest, RequestBytesAsTheSensorReceivesThem) {
  uint8_t status = 0, result = 0, second = 0, numPk = 0, block36[36], signature[8];
  uint32_t record = 0, ffd = 0, count = 0, size = 0;
  int32_t embedded = 0;
  uint8_t userBytes[8] = {'A', 'B'};
  IlvBuffer user{2, userBytes};
  uint8_t idBytes[16];
  IlvBuffer userOut{sizeof idBytes, idBytes};
  const KptTemplateRecord plainAndKeyed[] = {{2, kTemplate, 0x02, 0}, {1, kKeyed, 0x6E, 0xFF}};
  const KptTemplateRecord x984[] = {{2, kTemplate, KPT_TEMPLATE_X984, 0}, {1, kKeyed, 0x02, 0}};
  const KptTemplateRecord one[] = {{2, kTemplate, 0x35, 0}};
  const uint32_t challenge = 0x01020304;
  const KptFieldDescriptor fields[] = {{32, {'N', 'A', 'M', 'E', 0, 0}, 0, 0}, {16, {'K'}, 0, 1}};
  const KptFieldEntry updates[] = {{kTemplate, 2, 7}};
  uint8_t data[4];
  KptImageRequest image{nullptr, 0, KPT_IMAGE_RAW};
  const uint8_t app[] = {9, 9};

  struct Case {
    const char* name;
    std::function<void()> call;
    Bytes request;
  } const cases[] = {
      {"enrol, plain",
       [&] { KPT_Bio_Enroll(link_, 0, 10, 1, 1, 0, 0, 0, nullptr, 0, nullptr, nullptr, &result, &record, &status); },
       Ilv(0x21, {0, 10, 0, 0, 1, 1, 0, 0})},
      {"enrol, every option",
       [&] {
         KPT_Bio_EnrollTokenExpCodFFDCoderDetectMode(link_, 2, 0, 1, 1, 1, 3, 1, &user, 6, nullptr, &image, &result,
                                                     &record, &status, 1, 2, app, 4, 1, nullptr, nullptr, nullptr, 5,
                                                     1, 0);
       },
       Ilv(0x21, Cat({{2, 0, 0, 0, 1, 1, 1, 0},
                      Ilv(0x04, {'A', 'B'}),
                      Ilv(0x34, Le32(6)),
                      Ilv(0x38, {3}),
                      Ilv(0x3D, Cat({{0}, Ilv(0x3E, {44, 0})})),
                      Ilv(0x53, {1, 2, 0, 0, 0, 9, 9}),
                      Ilv(0x39, {4}),
                      Ilv(0x58, {1}),
                      Ilv(0x42, Le32(5)),
                      Ilv(0x43, Le32(1)),
                      Ilv(0x44, {0})}))},
      {"identify with the FFD and both blocks",
       [&] {
         count = 0;
         IlvBuffer last{0, nullptr};
         KPT_Bio_IdentifyFFD_IdentTimer_acq_Coder(link_, 1, 5, 3, 0, &result, &record, &userOut, &count, nullptr,
                                                  &ffd, &status, 0, block36, &last, 3);
       },
       Ilv(0x22, Cat({{1, 5, 0, 3, 0, 0}, Ilv(0x34, Le32(0)), Ilv(0x56, {1}), Ilv(0x61, {1}), Ilv(0x62, {1})}))},
      {"verify a plain and a keyed template",
       [&] { KPT_Bio_Verify(link_, 10, 4, 2, plainAndKeyed, 2, &result, nullptr, &status); },
       Ilv(0x20, Cat({{10, 0, 4, 0, 0},
                      Ilv(0x02, {0xA1, 0xA2}),
                      Ilv(0x3F, Cat({Ilv(0x40, {0xFF, 1}), Ilv(0x6E, {0xB1})})),
                      Ilv(0x34, Le32(2))}))},
      {"verify an X9.84 object alone, with the outputs and a challenge",
       [&] {
         KPT_Bio_VerifyFFD_Export_Num_Pk_UEPS_Sign_Coder(link_, 0, 1, 3, x984, 0, &result, &ffd, &status, 0, &numPk,
                                                         &challenge, signature, 3);
       },
       Ilv(0x20, Cat({{0, 0, 1, 0, 0},
                      Ilv(0x57, Cat({Ilv(0x54, {3}), Ilv(0x55, {0xA1, 0xA2})})),
                      Ilv(0x34, Le32(0)),
                      Ilv(0x56, {1}),
                      Ilv(0x63, {1}),
                      Ilv(0x70, Le32(challenge))}))},
      {"verify against a database record by index",
       [&] { KPT_Bio_VerifyDbIndex(link_, 3, 2, 0, 0x0102, 0, &result, nullptr, &status); },
       Ilv(0x20, Cat({{3, 0, 2, 0, 0}, Ilv(0x3A, Cat({{0}, Ilv(0x36, {0x02, 0x01, 0, 0})})), Ilv(0x34, Le32(0))}))},
      {"verify against a database record by user",
       [&] { KPT_Bio_VerifyDbUserID(link_, 3, 2, 1, &user, 0, &result, nullptr, &status); },
       Ilv(0x20, Cat({{3, 0, 2, 0, 0}, Ilv(0x3A, Cat({{1}, Ilv(0x04, {'A', 'B'})})), Ilv(0x34, Le32(0))}))},
      {"verify-match with the FFD",
       [&] { KPT_Bio_VerifyMatch(link_, 1, one, 1, plainAndKeyed, 5, &result, &second, &ffd, &status); },
       Ilv(0x23, Cat({{5, 0}, Ilv(0x35, {0xA1, 0xA2}), Ilv(0x02, {0xA1, 0xA2}), {0x56, 1, 0, 1}}))},
      {"identify-match",
       [&] { KPT_Bio_IdentifyMatch(link_, 2, 6, 1, one, &result, &record, &userOut, nullptr, &status); },
       Ilv(0x24, Cat({{2, 6, 0}, Ilv(0x35, {0xA1, 0xA2})}))},
      {"create a database",
       [&] { KPT_BioDB_CreateDb(link_, 0, 500, 2, 1, 2, fields, &status); },
       Ilv(0x30, Cat({{0, 0, 0xF4, 0x01, 2},
                      Ilv(0x0F, {32, 0, 'N', 'A', 'M', 'E', 0, 0}),
                      Ilv(0x31, {16, 0, 'K', 0, 0, 0, 0, 0}),
                      Ilv(0x38, {1})}))},
      {"erase", [&] { KPT_BioDB_EraseDb(link_, 4, &status, &embedded); }, Ilv(0x32, {4})},
      {"destroy", [&] { KPT_BioDB_DestroyDb(link_, 4, &status, &embedded); }, Ilv(0x3B, {4})},
      {"delete a user",
       [&] { KPT_BioDB_DeleteUser(link_, 0, 7, &status, &embedded); },
       Ilv(0x36, Cat({{0}, Ilv(0x36, Le32(7))}))},
      {"add a record without checks",
       [&] { KPT_BioDbAddBaseRecord_WithNoCheckOption(link_, 0, 1, one, &user, 1, &user, &record, &status, &result, 1); },
       Ilv(0x35, Cat({{0}, Ilv(0x35, {0xA1, 0xA2}), Ilv(0x04, {'A', 'B'}), Ilv(0x14, {'A', 'B'}), Ilv(0x60, {1})}))},
      {"find a user",
       [&] {
         record = 3;
         KPT_BioDB_FindUser(link_, 0, 1, 2, userBytes, &record, &status, &embedded);
       },
       Ilv(0x38, Cat({{0}, Le32(1), Le32(3), Ilv(0x14, {'A', 'B'})}))},
      {"get data",
       [&] {
         size = sizeof data;
         KPT_BioDB_GetData(link_, 0, 9, 2, &size, data, &status, &embedded);
       },
       Ilv(0x3F, Cat({{0}, Le32(2), Ilv(0x36, Le32(9))}))},
      {"public list",
       [&] {
         count = 0;
         KPT_BioDB_GetPublicListData(link_, 1, 2, &count, nullptr, &status);
       },
       Ilv(0x3E, Cat({{1}, Le32(2)}))},
      {"configuration",
       [&] {
         count = 0;
         KPT_BioDB_GetBaseConfig(link_, 0, nullptr, nullptr, nullptr, &count, nullptr, nullptr, &status, &embedded);
       },
       Ilv(0x07, {0})},
      {"update public data",
       [&] { BIODB_UpdatePublicData(link_, 0, 5, updates, 1, &status); },
       Ilv(0x3C, Cat({{0, 1}, Ilv(0x36, Le32(5)), Ilv(0x32, Cat({Le32(7), Le32(2), {0xA1, 0xA2}}))}))},
      {"update private data",
       [&] { BIODB_UpdatePrivateDataFFDCoder(link_, 0, 5, updates, 1, 4, 2, 8, &status, 0, 2); },
       Ilv(0x3D, Cat({{0, 1, 4, 0, 2, 0},
                      Ilv(0x36, Le32(5)),
                      Ilv(0x32, Cat({Le32(7), Le32(2), {0xA1, 0xA2}})),
                      Ilv(0x34, Le32(8)),
                      Ilv(0x43, Le32(2))}))},
      {"sensor light", [&] { KPT_Sensor_Light(link_, 5, 2, &status); },
       Ilv(0x30A, Cat({{5, 0}, Ilv(0x34, Le32(2))}))},
      {"descriptor", [&] { KPT_GetDescriptor(link_, 0x2F, &status, nullptr, 0, nullptr, 0, nullptr, 0); },
       Ilv(0x05, {0x2F})},
      {"UART", [&] { KPT_ConfigUart(link_, 9600, 8, 1, 0, 2, 0, 0, &status); },
       Ilv(0xEE, Ilv(0x06, Cat({Le32(9600), {8, 1, 0, 2, 0, 0}})))},
  };
  for (const Case& c : cases) {
    uint16_t id = 0;
    Bytes value;
    ASSERT_TRUE(simulators::SplitIlvFrame(c.request, &id, &value)) << c.name;
    sensor_.ScriptReply(Refused(id));
    const size_t before = Requests();
    c.call();
    const auto got = Since(before, 1);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0], c.request) << c.name;
  }
  // The cancel: the bare request, no reply awaited.
  const size_t before = Requests();
  KPT_Cancel(link_);
  EXPECT_EQ(Since(before, 1).front(), Ilv(0x70, {}));
}

TEST_F(CommandsTest, RequestsRefusedBeforeSending) {
  uint8_t status = 0, result = 0;
  uint32_t record = 0;
  const KptTemplateRecord unknown[] = {{2, kTemplate, 0x02, 0}, {2, kTemplate, 0x99, 0}};
  const Bytes big(3000, 0x5A);
  const KptTemplateRecord tooBig[] = {{static_cast<uint32_t>(big.size()), big.data(), 0x02, 0}};
  uint8_t longUser[300] = {};
  IlvBuffer user{sizeof longUser, longUser};
  const KptFieldDescriptor oddKind[] = {{8, {'X'}, 0, 2}};
  const Bytes key(1100, 1);
  IlvBuffer longKey{static_cast<uint32_t>(key.size()), const_cast<uint8_t*>(key.data())};
  struct Case {
    const char* name;
    std::function<int()> call;
    int result;
  } const cases[] = {
      {"template type", [&] { return KPT_Bio_Verify(link_, 1, 0, 2, unknown, 0, &result, nullptr, &status); },
       KPT_ERR_TEMPLATE_TYPE},
      {"template past its item buffer",
       [&] { return KPT_Bio_Verify(link_, 1, 0, 1, tooBig, 0, &result, nullptr, &status); }, ILV_ERR_CAPACITY},
      {"user item past 256 bytes",
       [&] {
         return KPT_Bio_Enroll(link_, 0, 1, 0, 1, 0, 0, 1, &user, 0, nullptr, nullptr, &result, &record, &status);
       },
       ILV_ERR_CAPACITY},
      {"data option",
       [&] {
         return KPT_Bio_EnrollToken(link_, 0, 1, 0, 1, 0, 0, 0, nullptr, 0, nullptr, nullptr, &result, &record, &status,
                                    2, 0, nullptr, 0);
       },
       KPT_ERR_DATA_OPTION},
      {"field kind", [&] { return KPT_BioDB_CreateDb(link_, 0, 1, 1, 0, 1, oddKind, &status); }, KPT_REPLY_SHORT},
      {"record key past 1023 bytes",
       [&] { return KPT_Bio_VerifyDbUserID(link_, 1, 0, 0, &longKey, 0, &result, nullptr, &status); },
       ILV_ERR_CAPACITY},
      {"no link", [&] { return KPT_BioDB_EraseDb(nullptr, 0, &status, nullptr); }, KPT_ERR_NULL},
  };
  const size_t before = Requests();
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.result) << c.name;
  EXPECT_EQ(Requests(), before);
}

TEST_F(CommandsTest, EnrolmentReplies) {
  struct Case {
    const char* name;
    Bytes reply;
    uint8_t fingers;
    uint32_t capacity;  // of each template entry
    bool image;
    int result;
    uint8_t enrolled;
    Bytes first;      // the first template (or image)
    uint32_t second;  // the second entry's size afterwards
    bool cancel;
  } const cases[] = {
      {"templates",
       Ok(0x21, Cat({{0}, Le32(7), Ilv(0x02, {1, 2, 3}), Ilv(0x02, {4})})),
       2,
       8,
       false,
       0,
       0,
       {1, 2, 3},
       1,
       false},
      {"entry too small",
       Ok(0x21, Cat({{0}, Le32(7), Ilv(0x02, {1, 2, 3})})),
       1,
       2,
       false,
       ILV_ERR_CAPACITY,
       0,
       {},
       0,
       true},
      {"record index cut short", Ok(0x21, {0, 7, 0}), 1, 8, false, KPT_REPLY_SHORT, 0, {}, 0, true},
      {"item longer than the reply",
       Ok(0x21, Cat({{0}, Le32(7), {0x02, 0x09, 0x00, 1}})),
       1,
       8,
       false,
       KPT_REPLY_SHORT,
       0,
       {},
       0,
       true},
      {"X9.84 object holds both fingers",
       Ok(0x21, Cat({{0}, Le32(1), Ilv(0x55, {9, 9})})),
       2,
       8,
       false,
       0,
       0,
       {9, 9},
       0,
       false},
      {"image of another identifier",
       Ok(0x21, Cat({{0}, Le32(1), Ilv(0x02, {1}), Ilv(0x3E, {5})})),
       1,
       8,
       true,
       KPT_ERR_UNEXPECTED_ITEM,
       0,
       {1},
       0,
       true},
      {"false finger: the image only", Ok(0x21, Cat({{0x22}, Ilv(0x3D, {5, 6})})), 1, 8, true, 0, 0x22, {}, 0, false},
      {"another result: nothing more", Ok(0x21, {0x09}), 1, 8, false, 0, 0x09, {}, 0, false},
      {"refused", Refused(0x21), 1, 8, false, 0, 0, {}, 0, false},
  };
  for (const Case& c : cases) {
    uint8_t store[2][8] = {};
    IlvBuffer templates[2] = {{c.capacity, store[0]}, {c.capacity, store[1]}};
    IlvBuffer images[2] = {{0, nullptr}, {0, nullptr}};
    KptExportRequest exported{templates, 1};
    KptImageRequest image{images, 0, KPT_IMAGE_RAW};
    uint8_t status = 0, enrolled = 0xEE;
    uint32_t record = 0;
    sensor_.ScriptReply(c.reply);
    const size_t before = Requests();
    EXPECT_EQ(KPT_Bio_Enroll(link_, 0, 1, 0, c.fingers, 0, 0, 0, nullptr, 0, &exported, c.image ? &image : nullptr,
                             &enrolled, &record, &status),
              c.result)
        << c.name;
    const auto sent = Since(before, c.cancel ? 2 : 1);
    EXPECT_EQ(sent.size() == 2 && sent[1] == Ilv(0x70, {}), c.cancel) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(enrolled, c.reply == Refused(0x21) ? 0xEE : c.enrolled) << c.name;
    if (c.enrolled == 0x22) {
      EXPECT_EQ(Bytes(images[0].data, images[0].data + images[0].capacity), (Bytes{5, 6})) << c.name;
    } else if (!c.first.empty()) {
      EXPECT_EQ(Bytes(store[0], store[0] + templates[0].capacity), c.first) << c.name;
      if (c.fingers == 2) {
        EXPECT_EQ(templates[1].capacity, c.second) << c.name;
      }
    }
    for (IlvBuffer& entry : images) KPT_Free(reinterpret_cast<void**>(&entry.data));
  }
}

TEST_F(CommandsTest, IdentifyReplies) {
  struct Case {
    const char* name;
    Bytes reply;
    uint32_t userCapacity;
    int result;
    uint32_t record;
    Bytes user;
    uint32_t fields;
    uint32_t ffd;
  } const cases[] = {
      {"hit",
       Ok(0x22,
          Cat({{1}, Le32(9), Ilv(0x04, {'A', 'B', 'C'}), Ilv(0x14, {'F'}), Ilv(0x14, {'G'}), Ilv(0x56, Le32(77))})),
       8,
       0,
       9,
       {'A', 'B', 'C'},
       1,
       77},
      {"identifier longer than the buffer",
       Ok(0x22, Cat({{1}, Le32(9), Ilv(0x04, {1, 2, 3, 4, 5, 6})})),
       4,
       ILV_ERR_CAPACITY,
       9,
       {},
       0,
       0},
      {"no hit", Ok(0x22, Cat({{2}, Ilv(0x56, Le32(5))})), 8, 0, 0, {}, 0, 5},
      {"record index cut short", Ok(0x22, {1, 9}), 8, KPT_REPLY_SHORT, 0xFFFFFFFF, {}, 0, 0},
      {"FFD item too short", Ok(0x22, Cat({{2}, Ilv(0x56, {1})})), 8, KPT_REPLY_SHORT, 0, {}, 0, 0},
      {"refused: the status byte", Refused(0x22), 8, 1, 0xFFFFFFFF, {}, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t userBytes[8] = {}, fieldBytes[2][4] = {};
    IlvBuffer user{c.userCapacity, userBytes};
    IlvBuffer fields[2] = {{4, fieldBytes[0]}, {4, fieldBytes[1]}};
    uint32_t fieldCount = 1, record = 0, ffd = 0;
    uint8_t result = 0, status = 0;
    sensor_.ScriptReply(c.reply);
    EXPECT_EQ(KPT_Bio_Identify(link_, 0, 5, 0, 0, &result, &record, &user, &fieldCount, fields, &ffd, &status),
              c.result)
        << c.name;
    EXPECT_EQ(record, c.record) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(Bytes(userBytes, userBytes + user.capacity), c.user) << c.name;
    EXPECT_EQ(fieldCount, c.fields) << c.name;
    EXPECT_EQ(ffd, c.ffd) << c.name;
  }
}

TEST_F(CommandsTest, VerifyAndMatchReplies) {
  const KptTemplateRecord one[] = {{2, kTemplate, 0x02, 0}};
  struct Case {
    const char* name;
    Bytes reply;
    int result;
    uint8_t matched;
    uint32_t ffd;
    uint8_t numPk;
  } const cases[] = {
      {"match with score and index", Ok(0x20, Cat({{1}, Ilv(0x56, Le32(8000)), Ilv(0x63, {2})})), 0, 1, 8000, 2},
      {"no match, nothing more", Ok(0x20, {2}), 0, 2, 0, 0},
      {"score item cut", Ok(0x20, Cat({{1}, {0x56, 4, 0, 1}})), KPT_REPLY_SHORT, 1, 0, 0},
      {"empty value after the status", Ok(0x20, {}), KPT_REPLY_SHORT, 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint8_t result = 0, status = 0, numPk = 0;
    uint32_t ffd = 0;
    sensor_.ScriptReply(c.reply);
    EXPECT_EQ(KPT_Bio_VerifyFFD_Export_Num_Pk(link_, 1, 0, 1, one, 0, &result, &ffd, &status, 0, &numPk), c.result)
        << c.name;
    EXPECT_EQ(result, c.matched) << c.name;
    EXPECT_EQ(ffd, c.ffd) << c.name;
    EXPECT_EQ(numPk, c.numPk) << c.name;
  }
  uint8_t result = 0, second = 0, status = 0;
  uint32_t ffd = 0, record = 0;
  sensor_.ScriptReply(Ok(0x23, Cat({{1, 3}, Ilv(0x56, Le32(9000))})));
  EXPECT_EQ(KPT_Bio_VerifyMatch(link_, 1, one, 1, one, 0, &result, &second, &ffd, &status), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(second, 3);
  EXPECT_EQ(ffd, 9000u);
  sensor_.ScriptReply(Ok(0x23, {1}));
  EXPECT_EQ(KPT_Bio_VerifyMatch(link_, 1, one, 1, one, 0, &result, &second, nullptr, &status), KPT_REPLY_SHORT);
  uint8_t id[2];
  IlvBuffer user{sizeof id, id};
  sensor_.ScriptReply(Ok(0x24, Cat({{1}, Le32(4), Ilv(0x04, {1, 2, 3})})));
  EXPECT_EQ(KPT_Bio_IdentifyMatch(link_, 0, 0, 1, one, &result, &record, &user, nullptr, &status), ILV_ERR_CAPACITY);
  EXPECT_EQ(user.capacity, 0u);
}

TEST_F(CommandsTest, DescriptorItemsAreCutToTheirBuffers) {
  uint8_t product[4], sensor[16], software[16];
  uint8_t status = 0;
  sensor_.ScriptReply(
      Ok(0x05,
         Cat({Ilv(0x29, {'P', 'R', 'O', 'D', 'U', 'C', 'T'}), Ilv(0x2B, {'S', 'E', 'N'}), {0x2A, 0x20, 0x00, 'X'}})));
  ASSERT_EQ(KPT_GetDescriptor(link_, 0x2F, &status, product, sizeof product, sensor, sizeof sensor, software,
                              sizeof software),
            0);
  EXPECT_EQ(Bytes(product, product + 4), (Bytes{'P', 'R', 'O', 'D'}));
  EXPECT_STREQ(reinterpret_cast<char*>(sensor), "SEN");
  EXPECT_EQ(software[0], 0);  // the item that runs past the value ends the walk
}

TEST_F(CommandsTest, DatabaseQueryReplies) {
  uint8_t status = 0;
  int32_t embedded = 0;
  // A field longer than the buffer: nothing copied, its length reported.
  uint8_t data[10];
  std::memset(data, 0x77, sizeof data);
  uint32_t size = sizeof data;
  sensor_.ScriptReply(Ok(0x3F, Bytes(12, 0x42)));
  EXPECT_EQ(KPT_BioDB_GetData(link_, 0, 1, 1, &size, data, &status, &embedded), KPT_REPLY_SHORT);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(Bytes(data, data + 10), Bytes(10, 0));
  size = sizeof data;
  sensor_.ScriptReply(Ok(0x3F, {1, 2}));
  EXPECT_EQ(KPT_BioDB_GetData(link_, 0, 1, 1, &size, data, &status, &embedded), 0);
  EXPECT_EQ(size, 2u);

  uint8_t entryBytes[2][4];
  KptPublicListEntry entries[2] = {{0, {4, entryBytes[0]}}, {0, {4, entryBytes[1]}}};
  struct ListCase {
    const char* name;
    Bytes reply;
    int result;
  } const lists[] = {
      {"one record", Ok(0x3E, Cat({Le32(1), Ilv(0x32, Cat({Le32(5), Le32(2), {7, 8}}))})), 0},
      {"more records than asked for", Ok(0x3E, Le32(3)), KPT_REPLY_SHORT},
      {"data longer than the entry", Ok(0x3E, Cat({Le32(1), Ilv(0x32, Cat({Le32(5), Le32(5), {1, 2, 3, 4, 5}}))})),
       KPT_REPLY_SHORT},
      {"length past the item", Ok(0x3E, Cat({Le32(1), Ilv(0x32, Cat({Le32(5), Le32(3), {1}}))})), KPT_REPLY_SHORT},
      {"another identifier", Ok(0x3E, Cat({Le32(1), Ilv(0x33, Cat({Le32(5), Le32(0)}))})), KPT_REPLY_SHORT},
  };
  for (const ListCase& c : lists) {
    uint32_t count = 2;
    entries[0].data.capacity = entries[1].data.capacity = 4;
    sensor_.ScriptReply(c.reply);
    EXPECT_EQ(KPT_BioDB_GetPublicListData(link_, 0, 1, &count, entries, &status), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(entries[0].recordIndex, 5u);
      EXPECT_EQ(Bytes(entryBytes[0], entryBytes[0] + entries[0].data.capacity), (Bytes{7, 8}));
    }
  }

  const Bytes head = Cat({{3}, Le32(100), Le32(40), Le32(60)});
  struct ConfigCase {
    const char* name;
    Bytes reply;
    int result;
  } const configs[] = {
      {"fields and flag", Ok(0x07, Cat({head, Le32(2), Ilv(0x38, {6}), Ilv(0x0F, {8, 0, 'A'}), Ilv(0x31, {4, 0})})), 0},
      {"too short", Ok(0x07, Cat({{3}, Le32(100), Le32(40), Le32(60)})), KPT_REPLY_SHORT},
      {"free is not capacity minus used", Ok(0x07, Cat({{3}, Le32(100), Le32(40), Le32(61), Le32(0)})),
       KPT_REPLY_INCONSISTENT},
      {"more fields than the caller's", Ok(0x07, Cat({head, Le32(3)})), KPT_REPLY_INCONSISTENT},
      {"more descriptors than announced", Ok(0x07, Cat({head, Le32(0), Ilv(0x0F, {8, 0})})), KPT_REPLY_INCONSISTENT},
      {"descriptor past 8 bytes", Ok(0x07, Cat({head, Le32(1), Ilv(0x0F, Bytes(9, 1))})), KPT_REPLY_INCONSISTENT},
      {"unknown item", Ok(0x07, Cat({head, Le32(1), Ilv(0x10, {1})})), KPT_REPLY_INCONSISTENT},
  };
  for (const ConfigCase& c : configs) {
    KptFieldDescriptor fields[2] = {};
    uint32_t count = 2, capacity = 0, used = 0;
    uint8_t first = 0, flag = 0;
    sensor_.ScriptReply(c.reply);
    EXPECT_EQ(KPT_BioDB_GetBaseConfig(link_, 0, &first, &capacity, &used, &count, fields, &flag, &status, &embedded),
              c.result)
        << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(first, 3);
    EXPECT_EQ(capacity, 100u);
    EXPECT_EQ(used, 40u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(flag, 6);
    EXPECT_EQ(fields[0].size, 8);
    EXPECT_EQ(fields[0].name[0], 'A');
    EXPECT_EQ(fields[0].kind, 0);
    EXPECT_EQ(fields[1].size, 4);
    EXPECT_EQ(fields[1].kind, 1);
  }

  uint32_t record = 0;
  uint8_t added = 0;
  const KptTemplateRecord one[] = {{2, kTemplate, 0x02, 0}};
  sensor_.ScriptReply(Ok(0x35, Cat({{0}, Le32(12)})));
  EXPECT_EQ(
      KPT_BioDbAddBaseRecord_WithNoCheckOption(link_, 0, 1, one, nullptr, 0, nullptr, &record, &status, &added, 0), 0);
  EXPECT_EQ(record, 12u);
  sensor_.ScriptReply(Ok(0x38, {1, 2}));
  EXPECT_EQ(KPT_BioDB_FindUser(link_, 0, 0, 1, kTemplate, &record, &status, &embedded), KPT_REPLY_SHORT);
  sensor_.ScriptReply(Ilv(0x32, {0x05, 0x01, 0, 0, 0}));
  EXPECT_EQ(KPT_BioDB_EraseDb(link_, 0, &status, &embedded), 0);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(embedded, 1);
}

}  // namespace
