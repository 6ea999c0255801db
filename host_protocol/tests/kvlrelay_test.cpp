// The KVLRelay upload (message type 52) on loopback: the client's refusals and its diagnostic
// file, the message as it travels, the host's refusals from a raw sender and the whole path.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/HostFixture.h"
#include "testing/TempFolder.h"

using namespace relay;
using namespace relay_test;

namespace {

using Groups = std::array<FingerData, kTemplateFingerSlots>;
using Head = KVLRelay_Upload_Request;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 17 + i * 3 + (i >> 6));
  return b;
}

FingerData Finger(uint16_t number, uint16_t quality, size_t minutia, size_t vector, uint8_t seed) {
  return {number, quality, Pattern(minutia, seed), Pattern(vector, seed + 1), Pattern(72, seed + 2), {}};
}

// Right thumb, right index and left middle finger; minutiae 200, 210, 220, vectors 300 each.
Groups ThreeFingers() {
  Groups g{};
  g[0] = Finger(1, 70, 200, 300, 10);
  g[2] = Finger(2, 80, 210, 300, 20);
  g[5] = Finger(8, 90, 220, 300, 30);
  return g;
}

int16_t Upload(TRelayComms& client, const Groups& groups, uint8_t priority = 4, uint8_t systemType = 1,
               const std::string& id = "KVL-0001") {
  return client.PerformKVLRelayUpload(9001, 9002, 9003, 9004, 9005, priority, id, 2, 5, groups, systemType);
}

void Aim(TRelayComms& client, uint16_t port) {
  client.setHostIP("127.0.0.1");
  client.setHostPort(std::to_string(port));
  client.setTimeout(1000);
  client.setTimeoutResultRetrieval(5000);
}

struct Entry {
  uint8_t number, quality;
  uint16_t minutia, vector;
};

// A type-52 message as a raw sender writes it; count overrides the number of fingers.
Bytes Message(const std::vector<Entry>& entries, int count = -1, uint8_t dataType = S_CIVIL_MATCH,
              uint8_t priority = 2) {
  Bytes body(STRUCT_CIVIL_MATCH_FIX::Size, 0);
  STRUCT_CIVIL_MATCH_FIX h;
  h.CaptureIdentifier = "RAW-52";
  h.Gender = 1;
  h.PopulationGroup = 1;
  h.RequestReference = 3;
  h.NumberOfFingers = static_cast<uint8_t>(count < 0 ? entries.size() : count);
  h.Write(body);
  for (const Entry& e : entries) {
    STRUCT_FINGER_FIX r;
    r.FingerNumber = e.number;
    r.FingerQuality = e.quality;
    r.ClasificationSize = 5;  // the host takes 72 whatever this says
    r.MinutiaSize = e.minutia;
    r.VectorSize = e.vector;
    r.ImageSize = 9;  // and no image
    const size_t at = body.size();
    body.resize(at + STRUCT_FINGER_FIX::Size);
    r.Write(std::span(body).subspan(at));
    const Bytes data = Pattern(72u + e.minutia + e.vector, e.number);
    body.insert(body.end(), data.begin(), data.end());
  }
  Bytes m(Head::Size, 0);
  WireWriter(m).U32(Head::OffsetHostRequestReference, 1);
  m[Head::OffsetDataType] = dataType;
  WireWriter(m).U32(Head::OffsetDataSize, static_cast<uint32_t>(body.size()));
  m[Head::OffsetRequestPriority] = priority;
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// The message cut or padded to dataSize bytes after the head, saying so.
Bytes WithDataSize(Bytes m, uint32_t dataSize) {
  m.resize(Head::Size + dataSize);
  WireWriter(m).U32(Head::OffsetDataSize, dataSize);
  return m;
}

}  // namespace

TEST(KVLRelayClient, RefusalsConnectNothingAndInvalidFingersAreWrittenDown) {
  const qvtesting::TempFolder temp;
  const std::string dir = temp.Path();
  const std::string file = dir + "/dumps/InvaliidFiniger.txt";
  RawListener listener;
  TRelayComms client;
  Aim(client, listener.port());
  client.setDumpDir(dir + "/dumps");
  const auto changed = [](auto change) {
    Groups g = ThreeFingers();
    change(g);
    return g;
  };
  const auto call = [&](uint32_t host, uint32_t user, uint32_t request, uint8_t priority, uint8_t systemType,
                        uint8_t gender, uint8_t population, Groups groups, std::string id = "KVL-0001") {
    return [=, &client] {
      return client.PerformKVLRelayUpload(host, user, 7, 8, request, priority, id, gender, population, groups,
                                          systemType);
    };
  };
  const Groups good = ThreeFingers();
  const struct {
    const char* name;
    std::function<int16_t()> upload;
    int16_t code;
    std::string message, low;
    bool file;
  } cases[] = {
      {"host reference 0", call(0, 1, 1, 0, 0, 1, 1, good), -89, "Invalid reference ", "HostRequestReference", false},
      {"user 0", call(1, 0, 1, 0, 0, 1, 1, good), -89, "Invalid reference ", "UserReference", false},
      {"request 0", call(1, 1, 0, 0, 0, 1, 1, good), -89, "Invalid reference ", "RequestReference", false},
      {"priority 1", call(1, 1, 1, 1, 0, 1, 1, good), -93, "Invalid priority", "1", false},
      {"system type 3", call(1, 1, 1, 8, 3, 1, 1, good), -94, "Invalid system type", "3", false},
      {"gender 0", call(1, 1, 1, 8, 2, 0, 1, good), -87, "Invalid gender", "None", false},
      {"population 8", call(1, 1, 1, 8, 2, 1, 8, good), -88, "Invalid population group", "None", false},
      {"no finger", call(1, 1, 1, 8, 2, 1, 1, Groups{}), -81, "At least 1 finger required for civil match", "None",
       false},
      {"vector of 99", call(1, 1, 1, 8, 2, 1, 1, changed([](Groups& g) { g[2].Vector.resize(99); })), -82,
       "Invalid finger input data (Debug)", "None", true},
      {"no minutiae", call(1, 1, 1, 8, 2, 1, 1, changed([](Groups& g) { g[0].Minutia.clear(); })), -82,
       "Invalid finger input data (Debug)", "None", true},
      {"no classification", call(1, 1, 1, 8, 2, 1, 1, changed([](Groups& g) { g[5].Clasification.clear(); })), -82,
       "Invalid finger input data (Debug)", "None", true},
      {"quality 256", call(1, 1, 1, 8, 2, 1, 1, changed([](Groups& g) { g[0].FingerQuality = 256; })), -82,
       "Invalid finger input data (Debug)", "None", true},
      {"identifier of 3", call(1, 1, 1, 8, 2, 1, 1, good, "KVL"), -84, "Invalid capture identifier provided", "'KVL'",
       false},
      {"identifier of 21", call(1, 1, 1, 8, 2, 1, 1, good, std::string(21, 'K')), -84,
       "Invalid capture identifier provided", "'" + std::string(21, 'K') + "'", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    EXPECT_EQ(c.upload(), c.code) << c.name;
    EXPECT_EQ(client.vLastErrorMethod(), "PerformKVLRelayUpload") << c.name;
    EXPECT_EQ(client.vLastErrorMessage(), c.message) << c.name;
    EXPECT_EQ(client.vLastErrorMessageLow(), c.low) << c.name;
    EXPECT_EQ(std::filesystem::exists(file), c.file) << c.name;
  }
  EXPECT_EQ(client.vClientReference(), 0);
  EXPECT_FALSE(client.Busy());
  EXPECT_LT(listener.Accept(200).fd(), 0);

  // The file of the last invalid group: one line a group, the dropped group's number as 0; an
  // earlier file is replaced, and it is private to the user.
  { std::ofstream(file) << std::string(500, '?'); }
  Groups invalid = ThreeFingers();
  invalid[1] = Finger(3, 0, 10, 200, 40);  // quality 0: dropped
  invalid[2].Vector.resize(99);
  invalid[5].Clasification.clear();
  EXPECT_EQ(Upload(client, invalid), -82);
  EXPECT_EQ(ReadText(file),
            "1,70,1,300,1,1\n\r0,0,1,200,1,1\n\r2,80,1,99,1,1\n\r0,0,0,0,0,0\n\r0,0,0,0,0,0\n\r8,90,1,300,1,0\n\r");
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Without a dump folder no file is written anywhere.
  std::filesystem::remove(file);
  client.setDumpDir("");
  EXPECT_EQ(Upload(client, invalid), -82);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(KVLRelayClient, MessageAsItTravels) {
  platform::EnsureApplication();
  const auto capture = [](const Groups& groups, const Bytes& reply, int16_t& result, int& events) {
    Bytes request;
    ScriptedHost host([&](RawPeer& peer) { request = ScriptedHost::AnswerWith(peer, reply, 52); });
    TRelayComms client;
    Aim(client, host.port());
    client.setCompressionType(0);
    client.setPacketSize(32747);
    events = 0;
    client.OnCLIENTKVLRelayUploadReply = [&](int16_t code, const std::string& text, int32_t level, int16_t version) {
      ++events;
      EXPECT_EQ(code, 0);
      EXPECT_EQ(text, GetReplyCodeMessage(0));
      EXPECT_EQ(level, 5);
      EXPECT_EQ(version, 3);
    };
    result = Upload(client, groups, 8, 2);
    EXPECT_EQ(client.vClientReference(), 9001);
    return request;
  };
  int16_t result = -1;
  int events = 0;
  const Groups groups = ThreeFingers();
  const Bytes m = capture(groups, Bytes{0, 5, 0, 0, 0, 3, 0}, result, events);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(events, 1);
  ASSERT_EQ(m.size(), 1837u);
  EXPECT_EQ(WireReader(m).U32(Head::OffsetDataSize), 1806u);
  EXPECT_EQ(WireReader(m).U32(Head::OffsetHostRequestReference), 9001u);
  EXPECT_EQ(WireReader(m).U32(Head::OffsetUserReference), 9002u);
  EXPECT_EQ(WireReader(m).U32(Head::OffsetStorageSerial), 9003u);
  EXPECT_EQ(WireReader(m).U32(Head::OffsetDeviceSerial), 9004u);
  EXPECT_GT(WireReader(m).U32(Head::OffsetUploadDate), 20250000u);
  EXPECT_LT(WireReader(m).U32(Head::OffsetUploadTime), 240000u);
  EXPECT_EQ(m[Head::OffsetDataType], S_CIVIL_MATCH);
  EXPECT_EQ(m[Head::OffsetRequestPriority], 8);
  EXPECT_EQ(m[Head::OffsetSystemType], 2);
  const STRUCT_CIVIL_MATCH_FIX body = STRUCT_CIVIL_MATCH_FIX::Read(std::span(m).subspan(Head::Size));
  EXPECT_EQ(body.CaptureIdentifier, "KVL-0001");
  EXPECT_EQ(body.RequestReference, 9005u);
  EXPECT_EQ(body.NumberOfFingers, 3);
  size_t at = Head::Size + STRUCT_CIVIL_MATCH_FIX::Size;
  for (size_t slot : {0, 2, 5}) {
    const FingerData& f = groups[slot];
    const size_t minutia = f.Minutia.size();
    EXPECT_EQ(Bytes(&m[at], &m[at + 11]),
              (Bytes{static_cast<uint8_t>(f.FingerNumber), 0, static_cast<uint8_t>(f.FingerQuality), 72, 0,
                     static_cast<uint8_t>(minutia), 0, 0x2C, 1, 0, 0}))
        << slot;
    at += 11;
    EXPECT_EQ(Bytes(&m[at], &m[at + 72]), f.Clasification);
    EXPECT_EQ(Bytes(&m[at + 72], &m[at + 72 + minutia]), f.Minutia);
    EXPECT_EQ(Bytes(&m[at + 72 + minutia], &m[at + 72 + minutia + 300]), f.Vector);
    at += 72 + minutia + 300;
  }

  capture(groups, Bytes(9, 0), result, events);
  EXPECT_EQ(result, -40);
  EXPECT_EQ(events, 0);
}

class KVLRelayTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    Aim(client_, port_);
  }
  Bytes RawReply(const Bytes& request) {
    Bytes reply;
    RunBesidePump([&] { reply = RawRequest(port_, 52, request); });
    return reply;
  }
  TRelayComms client_;
};

TEST_F(KVLRelayTest, UploadReachesTheHost) {
  TRequestKVLRelayUpload got;
  int raised = 0;
  host_.OnHOSTKVLRelayUploadRequest = [&](const std::string& id, const TRequestKVLRelayUpload& r) {
    got = r;
    ++raised;
    host_.HOSTKVLRelayUploadProcessed(id, 5, 3, 0);
  };
  struct {
    int calls = 0;
    int16_t code = -1;
    int32_t level = 0;
    int16_t version = 0;
  } seen;
  client_.OnCLIENTKVLRelayUploadReply = [&](int16_t code, const std::string&, int32_t level, int16_t version) {
    seen = {seen.calls + 1, code, level, version};
  };
  Groups groups = ThreeFingers();
  groups[1] = Finger(6, 0, 50, 150, 60);  // quality 0: left out
  EXPECT_EQ(Upload(client_, groups), 0);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.code, 0);
  EXPECT_EQ(seen.level, 5);
  EXPECT_EQ(seen.version, 3);
  EXPECT_EQ(got.HostRequestReference, 9001);
  EXPECT_EQ(got.UserReference, 9002);
  EXPECT_EQ(got.StorageSerial, 9003);
  EXPECT_EQ(got.DeviceSerial, 9004);
  EXPECT_EQ(got.RequestReference, 9005);
  EXPECT_EQ(got.RequestPriority, 4);
  EXPECT_EQ(got.SystemType, 1);
  EXPECT_EQ(got.CaptureIdentifier, "KVL-0001");
  EXPECT_EQ(got.Gender, 2);
  EXPECT_EQ(got.PopulationGroup, 5);
  EXPECT_EQ(got.Fingers[0], groups[0]);
  EXPECT_EQ(got.Fingers[1], groups[2]) << "in group order, without the left-out group";
  EXPECT_EQ(got.Fingers[2], groups[5]);
  for (size_t k = 3; k < kTemplateFingerSlots; ++k)
    EXPECT_EQ(got.Fingers[k], (FingerData{0, 0, {}, {}, Bytes(72, 0), {}})) << k;

  // Fingers the client lets through and the host refuses.
  const Groups ring = {Finger(4, 50, 20, 100, 1)};
  EXPECT_EQ(Upload(client_, ring), 54);
  EXPECT_EQ(seen.code, 54);
  EXPECT_EQ(seen.level, 0);
  const Groups dropped = {Finger(2, 0, 20, 100, 1)};
  EXPECT_EQ(Upload(client_, dropped), 53) << "goes out with no finger and 27 bytes of data";
  EXPECT_EQ(raised, 1);
}

TEST_F(KVLRelayTest, HostRefusalsFromARawSender) {
  bool raised = false;
  host_.OnHOSTKVLRelayUploadRequest = [&](const std::string&, const TRequestKVLRelayUpload&) { raised = true; };
  const Entry thumb{1, 50, 20, 100};
  Bytes longer = Message({thumb});
  longer.push_back(0);
  const Bytes two = Message({thumb, {2, 50, 20, 100}});
  const std::string sizeDetail1 =
      "l_ui_DataSize  < (unsigned int) (sizeof( STRUCT_CIVIL_MATCH_FIX ) + ( sizeof( STRUCT_FINGER_FIX ) * "
      "l_us_NumberOfFingers ) + l_us_MinutiaSize[0] + l_us_MinutiaSize[1] +( 72 * l_us_NumberOfFingers ) + "
      "l_us_VectorSize[0] + l_us_VectorSize[1] )";
  const struct {
    const char* name;
    Bytes request;
    uint8_t code;
    std::string low;
  } cases[] = {
      {"30 bytes", Bytes(30, 0), 52, "g_ui_ReceiveDataSize < sizeof( l_S_KVLRelayUploadRequest )"},
      {"data type 7", Message({thumb}, -1, 7), 51, "l_S_KVLRelayUploadReply.DataType != S_CIVIL_MATCH"},
      {"priority 3", Message({thumb}, -1, S_CIVIL_MATCH, 3), 54, "Invalid request priority"},
      {"one byte longer", longer, 52, "g_ui_ReceiveDataSize !=< ( sizeof( KVLRelay_Upload_Request ) + l_ui_DataSize )"},
      {"data size 37", WithDataSize(Message({thumb}), 37), 53,
       "l_ui_DataSize < sizeof( STRUCT_CIVIL_MATCH_FIX ) + sizeof( STRUCT_FINGER_FIX )"},
      {"seven fingers", Message({thumb}, 7), 54,
       "l_a_CaptureIdentifier.Length() < 4 || l_us_NumberOfFingers < 1 || l_us_NumberOfFingers > 6"},
      {"finger 4 third", Message({thumb, thumb, {4, 50, 20, 100}}), 54,
       "l_us_FingerNumber[2] < 1 || l_us_FingerNumber[2] > 8 || l_us_FingerNumber[2] == 4 || l_us_FingerNumber[2] "
       "== 5 || !l_us_FingerQuality[2] || !l_us_MinutiaSize[2] || !l_us_VectorSize[2]"},
      {"minutiae 0", Message({{6, 50, 0, 100}}), 54,
       "l_us_FingerNumber[0] < 1 || l_us_FingerNumber[0] > 8 || l_us_FingerNumber[0] == 4 || l_us_FingerNumber[0] "
       "== 5 || !l_us_FingerQuality[0] || !l_us_MinutiaSize[0] || !l_us_VectorSize[0]"},
      {"first finger past the data", Message({thumb}, 2), 53,
       "l_ui_DataSize  < (unsigned int) (sizeof( STRUCT_CIVIL_MATCH_FIX ) + ( sizeof( STRUCT_FINGER_FIX ) * "
       "l_us_NumberOfFingers ) + l_us_MinutiaSize[0] + ( 72 * l_us_NumberOfFingers ) + l_us_VectorSize[0] )"},
      {"second finger past the data", WithDataSize(two, static_cast<uint32_t>(two.size() - Head::Size - 1)), 53,
       sizeDetail1},
  };
  for (const auto& c : cases) {
    Bytes expected(kKVLRelayUploadReplySize, 0);
    expected[0] = c.code;
    EXPECT_EQ(RawReply(c.request), expected) << c.name;
    EXPECT_TRUE(reports_.HasError("ProcessKVLRELAY_UPLOAD_REQUEST|" + GetReplyCodeMessage(c.code) + "|" + c.low))
        << c.name;
  }
  EXPECT_FALSE(raised);
}
