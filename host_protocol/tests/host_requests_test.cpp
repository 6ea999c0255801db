// Host requests of message type 50 on loopback: the audit entry and the civil match with images
// from the client, the civil match with templates and the oldest image form from a raw sender,
// the host's refusals, and the dump of unreadable offline packages.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/HostFixture.h"
#include "testing/TempFolder.h"

using namespace relay;
using namespace relay_test;

namespace {

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 29 + i * 5 + (i >> 4));
  return b;
}

ApplicantStaticData Applicant() {
  ApplicantStaticData s;
  s.RequestReference = 4711;
  s.CaptureIdentifier = "CAP-0042";
  s.Name = "Thandiwe";
  s.Surname = "Mokoena";
  s.TownOfBirth = "Polokwane";
  s.CountryOfBirth = "ZA";
  s.Address = "3 Church Street";
  s.DateOfBirth = 19790412;
  s.PreviousConvictions = "none declared";
  s.FingerprintsTakenAt = "Office 12";
  s.DateFingerprintTaken = 20261214;
  s.ReasonForEnquiry = "Firearm licence";
  s.BarcodeNumber = "BC-991";
  s.ReceiptNumber = "R-17";
  s.Additional = "";
  s.SearchType = 5;
  s.Gender = 2;
  s.PopulationGroup = 3;
  return s;
}

FingerData Template(uint16_t number, uint16_t quality, uint8_t seed) {
  return {number, quality, Pattern(180, seed), Pattern(120, seed + 1), Pattern(72, seed + 2), {}};
}

// Right thumb with template and image, right ring finger (4) with an image only.
FingerSlots<FingerData> TwoFingers() {
  FingerSlots<FingerData> f{};
  f[0] = Template(1, 60, 10);
  f[0].Image = Pattern(900, 13);
  f[1] = {4, 40, {}, {}, {}, Pattern(700, 20)};
  return f;
}

struct Sink {
  int calls = 0;
  int16_t code = -1;
  std::string text;
  int32_t reference = 0, estimate = 0;
};

class HostRequestsTest : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    Aim(client_, port_);
    client_.OnCLIENTAuditReply = [this](int16_t code, const std::string& text, int32_t reference) {
      seen_ = {seen_.calls + 1, code, text, reference, 0};
    };
    client_.OnCLIENTCivilMatchReply = [this](int16_t code, const std::string& text, int32_t reference,
                                             int32_t estimate) {
      seen_ = {seen_.calls + 1, code, text, reference, estimate};
    };
  }
  static void Aim(TRelayComms& client, uint16_t port) {
    client.setHostIP("127.0.0.1");
    client.setHostPort(std::to_string(port));
    client.setTimeout(1000);
    client.setTimeoutResultRetrieval(5000);
  }
  int16_t SendImageRequest(TRelayComms& client, const FingerSlots<FingerData>& fingers, const Bytes& additional,
                           uint8_t systemType = 2, const ApplicantStaticData& data = Applicant()) {
    return client.PerformHOST_REQUESTCivilMatchImage(11, 22, 33, data, fingers, systemType,
                                                     static_cast<uint32_t>(additional.size()),
                                                     additional.empty() ? nullptr : additional.data());
  }
  Bytes RawReply(const Bytes& request, uint8_t version = 0) {
    Bytes reply;
    RunBesidePump([&] { reply = RawRequest(port_, 50, request, 8000, version); });
    return reply;
  }

  TRelayComms client_;
  Sink seen_;
};

Bytes HostRequest(uint8_t dataType, const Bytes& body, uint8_t systemType = 0) {
  Bytes r(Host_Request::Size, 0);
  WireWriter(r).U32(Host_Request::OffsetUserReference, 501);
  WireWriter(r).U32(Host_Request::OffsetStorageSerial, 502);
  WireWriter(r).U32(Host_Request::OffsetDeviceSerial, 503);
  r[Host_Request::OffsetDataType] = dataType;
  WireWriter(r).U32(Host_Request::OffsetDataSize, static_cast<uint32_t>(body.size()));
  r[Host_Request::OffsetSystemType] = systemType;
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

Bytes AuditBody(uint8_t action, uint16_t detailSize, const std::string& detail) {
  Bytes b(STRUCT_AUDIT_FIX::Size + detail.size(), 0);
  WireWriter(b).U32(0, 61);
  b[4] = action;
  WireWriter(b).U16(5, detailSize);
  std::copy(detail.begin(), detail.end(), b.begin() + STRUCT_AUDIT_FIX::Size);
  return b;
}

struct Entry {
  uint8_t number, quality;
  uint16_t clasification, minutia, vector, image;
};

void AppendEntries(Bytes& b, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    STRUCT_FINGER_FIX r;
    r.FingerNumber = e.number;
    r.FingerQuality = e.quality;
    r.ClasificationSize = e.clasification;
    r.MinutiaSize = e.minutia;
    r.VectorSize = e.vector;
    r.ImageSize = e.image;
    const size_t at = b.size();
    b.resize(at + STRUCT_FINGER_FIX::Size);
    r.Write(std::span(b).subspan(at));
    const Bytes data = Pattern(r.DataSize(), e.number);
    b.insert(b.end(), data.begin(), data.end());
  }
}

// Data type 3: the template head and its entries; count overrides the number of entries.
Bytes TemplateBody(const std::string& id, const std::vector<Entry>& entries, int count = -1) {
  Bytes b(STRUCT_CIVIL_MATCH_FIX::Size, 0);
  STRUCT_CIVIL_MATCH_FIX h;
  h.CaptureIdentifier = id;
  h.Gender = 1;
  h.PopulationGroup = 4;
  h.RequestReference = 9090;
  h.NumberOfFingers = static_cast<uint8_t>(count < 0 ? entries.size() : count);
  h.Write(b);
  AppendEntries(b, entries);
  return b;
}

// Data type 7 in the 57-byte form, or in the 48-byte core form; texts "AB" and "C" for Name and
// Surname.
Bytes ImageBody(bool coreOnly, const std::vector<Entry>& entries, int count = -1, uint32_t additionalSize = 0,
                size_t additionalPresent = 0) {
  STRUCT_CIVIL_MATCH_FIX_V3 h;
  h.Core.CaptureIdentifier = "IMG-7";
  h.Core.SearchType = 9;
  h.Core.Gender = 3;
  h.Core.PopulationGroup = 6;
  h.Core.RequestReference = 7070;
  h.Core.DateOfBirth = 19900101;
  h.Core.DateFingerprintTaken = 20261201;
  h.Core.TextLengths[ST_Name] = 2;
  h.Core.TextLengths[ST_Surname] = 1;
  h.Core.NumberOfFingers = static_cast<uint8_t>(count < 0 ? entries.size() : count);
  h.AdditionalDataSize = additionalSize;
  Bytes b(coreOnly ? STRUCT_CIVIL_MATCH_FIX_V2::Size : STRUCT_CIVIL_MATCH_FIX_V3::Size, 0);
  if (coreOnly)
    h.Core.Write(b);
  else
    h.Write(b);
  for (char c : std::string("ABC")) b.push_back(static_cast<uint8_t>(c));
  AppendEntries(b, entries);
  const Bytes additional = Pattern(additionalPresent, 99);
  b.insert(b.end(), additional.begin(), additional.end());
  return b;
}

Bytes Refused(uint8_t code) {
  Bytes r(kHostRequestReplySize, 0);
  r[0] = code;
  return r;
}

}  // namespace

TEST(HostRequestsClient, RefusalsConnectNothing) {
  RawListener listener;
  TRelayComms client;
  client.setHostIP("127.0.0.1");
  client.setHostPort(std::to_string(listener.port()));
  const auto image = [&](uint32_t user, ApplicantStaticData data, FingerSlots<FingerData> fingers,
                         uint8_t systemType = 0, uint32_t additionalSize = 0) {
    return [&client, user, data, fingers, systemType, additionalSize] {
      return client.PerformHOST_REQUESTCivilMatchImage(user, 1, 2, data, fingers, systemType, additionalSize, nullptr);
    };
  };
  const auto with = [](auto change) {
    ApplicantStaticData d = Applicant();
    change(d);
    return d;
  };
  const auto only = [](FingerData f) {
    FingerSlots<FingerData> s{};
    s[3] = std::move(f);
    return s;
  };
  FingerData noClasification = Template(1, 50, 1);
  noClasification.Clasification.clear();
  FingerData imageTooLarge = Template(1, 50, 1);
  imageTooLarge.Image.resize(65536);
  FingerSlots<FingerData> thumbAndEmptyRing = only(Template(1, 50, 1));
  thumbAndEmptyRing[5] = {4, 50, {}, {}, {}, {}};

  const struct {
    const char* name;
    std::function<int16_t()> call;
    int16_t code;
    const char* message;
    std::string low;
  } cases[] = {
      {"audit action 6",
       [&] { return client.PerformHOST_REQUESTAudit(1, 2, 3, 4, static_cast<AUDIT_ACTION_TYPE>(6), "x"); }, -80,
       "Invalid AuditActionType", "None"},
      {"user 0", image(0, Applicant(), TwoFingers()), -89, "Invalid reference ", "UserReference"},
      {"request 0", image(1, with([](auto& d) { d.RequestReference = 0; }), TwoFingers()), -89, "Invalid reference ",
       "RequestReference"},
      {"gender", image(1, with([](auto& d) { d.Gender = 5; }), TwoFingers()), -87, "Invalid gender", "None"},
      {"population", image(1, with([](auto& d) { d.PopulationGroup = 8; }), TwoFingers()), -88,
       "Invalid population group", "None"},
      {"ring finger only", image(1, Applicant(), only(Template(4, 50, 1))), -81,
       "At least 1 finger required for civil match", "None"},
      {"thumb of quality 0", image(1, Applicant(), only(Template(1, 0, 1))), -81,
       "At least 1 finger required for civil match", "None"},
      {"neither vector nor image", image(1, Applicant(), thumbAndEmptyRing), -82, "Invalid finger input data", "None"},
      {"vector without classification", image(1, Applicant(), only(noClasification)), -82, "Invalid finger input data",
       "None"},
      {"image beyond 16 bits", image(1, Applicant(), only(imageTooLarge)), -82, "Invalid finger input data", "None"},
      {"identifier of 3", image(1, with([](auto& d) { d.CaptureIdentifier = "CAP"; }), TwoFingers()), -84,
       "Invalid capture identifier provided", "'CAP'"},
      {"identifier of 21", image(1, with([](auto& d) { d.CaptureIdentifier = std::string(21, 'I'); }), TwoFingers()),
       -84, "Invalid capture identifier provided", "'" + std::string(21, 'I') + "'"},
      {"system type 3", image(1, Applicant(), TwoFingers(), 3), -94, "Invalid system type", "3"},
      {"additional data missing", image(1, Applicant(), TwoFingers(), 0, 100), -430, "Invalid additional data provided",
       "Null data pointer - expect size [100]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.code) << c.name;
    EXPECT_EQ(client.vLastErrorMethod(),
              c.code == -80 ? "PerformHOST_REQUESTAudit" : "PerformHOST_REQUESTCivilMatchImage")
        << c.name;
    EXPECT_EQ(client.vLastErrorMessage(), c.message) << c.name;
    EXPECT_EQ(client.vLastErrorMessageLow(), c.low) << c.name;
  }
  EXPECT_EQ(client.vClientReference(), 0);
  EXPECT_FALSE(client.Busy());
  EXPECT_LT(listener.Accept(200).fd(), 0);
}

TEST(HostRequestsClient, RequestsAsTheyTravel) {
  platform::EnsureApplication();
  const auto capture = [](const std::function<int16_t(TRelayComms&)>& call, const Bytes& reply, int16_t& result) {
    Bytes request;
    ScriptedHost host([&](RawPeer& peer) { request = ScriptedHost::AnswerWith(peer, reply, 50); });
    TRelayComms client;
    client.setHostIP("127.0.0.1");
    client.setHostPort(std::to_string(host.port()));
    client.setCompressionType(0);
    client.setPacketSize(32747);
    result = call(client);
    return request;
  };
  int16_t result = 0;
  const Bytes okReply{0, 1, 0, 0, 0, 2, 0, 0, 0};

  Bytes r = capture([](TRelayComms& c) { return c.PerformHOST_REQUESTAudit(5, 6, 7, 8, AUDIT_REQUEST, ""); }, okReply,
                    result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(r, (Bytes{5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, S_AUDIT, 7, 0, 0, 0, 0, 8, 0, 0, 0, AUDIT_REQUEST, 0, 0}))
      << "an empty detail gives the 25-byte request";

  r = capture(
      [](TRelayComms& c) {
        return c.PerformHOST_REQUESTAudit(5, 6, 7, 8, AUDIT_FRAUD_ATTEMPT, std::string(10001, 'd'));
      },
      okReply, result);
  ASSERT_EQ(r.size(), 25u + 10000u);
  EXPECT_EQ(WireReader(r).U32(Host_Request::OffsetDataSize), 10007u);
  EXPECT_EQ(WireReader(r).U16(18 + STRUCT_AUDIT_FIX::OffsetDetailSize), 10000u);
  EXPECT_EQ(r.back(), 'd');

  ApplicantStaticData data = Applicant();
  data.CaptureIdentifier = "ABCDEFGHIJKLMNOPQRST";
  data.Name = std::string(60, 'n');
  data.Address = std::string(120, 'a');
  FingerSlots<FingerData> fingers = TwoFingers();
  fingers[0].FingerQuality = 255;             // still a usable finger here
  fingers[1].Clasification = Pattern(72, 5);  // travels only with a vector
  r = capture(
      [&](TRelayComms& c) {
        return c.PerformHOST_REQUESTCivilMatchImage(11, 22, 33, data, fingers, 2, 4, okReply.data());
      },
      okReply, result);
  EXPECT_EQ(result, 0);
  ASSERT_GT(r.size(), 18u + 57u);
  EXPECT_EQ(r[Host_Request::OffsetDataType], S_CIVIL_MATCH_IMAGE);
  EXPECT_EQ(r[Host_Request::OffsetSystemType], 2);
  EXPECT_EQ(WireReader(r).U32(Host_Request::OffsetDataSize), r.size() - 18);
  const uint8_t* body = &r[18];
  EXPECT_EQ(Bytes(body, body + 5), (Bytes{255, 255, 0, 0, 0}));
  EXPECT_EQ(Bytes(body + 5, body + 25), Bytes(data.CaptureIdentifier.begin(), data.CaptureIdentifier.end()));
  const STRUCT_CIVIL_MATCH_FIX_V3 head = STRUCT_CIVIL_MATCH_FIX_V3::Read(std::span(r).subspan(18));
  EXPECT_EQ(head.Core.TextLengths[ST_Name], 50);
  EXPECT_EQ(head.Core.TextLengths[ST_Address], 100);
  EXPECT_EQ(head.Core.NumberOfFingers, 2);
  EXPECT_EQ(head.AdditionalDataSize, 4u);
  const size_t texts = head.Core.TextsSize();
  const size_t thumb = 57 + texts, ring = thumb + 11 + 72 + 180 + 120 + 900;
  EXPECT_EQ(Bytes(body + thumb, body + thumb + 11), (Bytes{1, 0, 255, 72, 0, 180, 0, 120, 0, 0x84, 3}));
  EXPECT_EQ(Bytes(body + ring, body + ring + 11), (Bytes{4, 0, 40, 0, 0, 0, 0, 0, 0, 0xBC, 2}));
  EXPECT_EQ(r.size() - 18, ring + 11 + 700 + 4);

  // Replies of the wrong size raise no event.
  for (const Bytes& reply : {Bytes(8, 0), Bytes(10, 0)}) {
    int calls = 0;
    capture(
        [&](TRelayComms& c) {
          c.OnCLIENTAuditReply = [&](int16_t, const std::string&, int32_t) { ++calls; };
          return c.PerformHOST_REQUESTAudit(5, 6, 7, 8, AUDIT_REQUEST, "");
        },
        reply, result);
    EXPECT_EQ(result, -40);
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(HostRequestsTest, AuditReachesTheHost) {
  struct {
    int32_t user = 0, storage = 0, device = 0, reference = 0;
    uint8_t action = 0;
    std::string detail;
  } got;
  host_.OnHOSTAuditRequest = [&](const std::string& id, int32_t user, int32_t storage, int32_t device,
                                 int32_t reference, uint8_t action, const std::string& detail) {
    got = {user, storage, device, reference, action, detail};
    host_.HOSTAuditRequestProcessed(id, 77);
  };
  std::string detail(10001, 'x');
  detail[0] = '\xE9';  // 8-bit text passes unchanged
  EXPECT_EQ(client_.PerformHOST_REQUESTAudit(41, 42, 43, 44, AUDIT_DATABASE_ERROR, detail), 0);
  EXPECT_EQ(got.user, 41);
  EXPECT_EQ(got.storage, 42);
  EXPECT_EQ(got.device, 43);
  EXPECT_EQ(got.reference, 44);
  EXPECT_EQ(got.action, AUDIT_DATABASE_ERROR);
  EXPECT_EQ(got.detail, detail.substr(0, 10000));
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.code, 0);
  EXPECT_EQ(seen_.text, GetReplyCodeMessage(0));
  EXPECT_EQ(seen_.reference, 77);
  EXPECT_EQ(client_.vClientReference(), 44);
}

TEST_F(HostRequestsTest, CivilMatchImageReachesTheHost) {
  TRequestCivilMatchImageWithAdditionalData got;
  host_.OnHOSTCivilMatchImageWithAdditionalDataRequest = [&](const std::string& id,
                                                             const TRequestCivilMatchImageWithAdditionalData& r) {
    got = r;
    host_.HOSTCivilMatchRequestProcessed(id, 880001, 3600, 7);
  };
  const FingerSlots<FingerData> fingers = TwoFingers();
  const Bytes additional = Pattern(300, 4);
  EXPECT_EQ(SendImageRequest(client_, fingers, additional), 7);
  EXPECT_EQ(seen_.calls, 1);
  EXPECT_EQ(seen_.code, 7);
  EXPECT_EQ(seen_.text, GetReplyCodeMessage(7));
  EXPECT_EQ(seen_.reference, 880001);
  EXPECT_EQ(seen_.estimate, 3600);

  const ApplicantStaticData want = Applicant();
  EXPECT_EQ(got.UserReference, 11);
  EXPECT_EQ(got.StorageSerial, 22);
  EXPECT_EQ(got.DeviceSerial, 33);
  EXPECT_EQ(got.RequestReference, 4711);
  EXPECT_EQ(got.SystemType, 2);
  const ApplicantStaticData& s = got.StaticData;
  EXPECT_EQ(s.CaptureIdentifier, want.CaptureIdentifier);
  EXPECT_EQ(s.Name, want.Name);
  EXPECT_EQ(s.Surname, want.Surname);
  EXPECT_EQ(s.TownOfBirth, want.TownOfBirth);
  EXPECT_EQ(s.CountryOfBirth, want.CountryOfBirth);
  EXPECT_EQ(s.Address, want.Address);
  EXPECT_EQ(s.DateOfBirth, want.DateOfBirth);
  EXPECT_EQ(s.PreviousConvictions, want.PreviousConvictions);
  EXPECT_EQ(s.FingerprintsTakenAt, want.FingerprintsTakenAt);
  EXPECT_EQ(s.DateFingerprintTaken, want.DateFingerprintTaken);
  EXPECT_EQ(s.ReasonForEnquiry, want.ReasonForEnquiry);
  EXPECT_EQ(s.BarcodeNumber, want.BarcodeNumber);
  EXPECT_EQ(s.ReceiptNumber, want.ReceiptNumber);
  EXPECT_EQ(s.Additional, want.Additional);
  EXPECT_EQ(s.SearchType, want.SearchType);
  EXPECT_EQ(s.Gender, want.Gender);
  EXPECT_EQ(s.PopulationGroup, want.PopulationGroup);
  EXPECT_EQ(got.Fingers[0], fingers[0]);
  EXPECT_EQ(got.Fingers[1], fingers[1]) << "finger number 4 is accepted";
  for (size_t i = 2; i < kFingerSlots; ++i) EXPECT_EQ(got.Fingers[i], FingerData{}) << i;
  EXPECT_EQ(got.AdditionalDataSize, 300);
  EXPECT_EQ(got.AdditionalData, additional);
}

TEST_F(HostRequestsTest, TemplatesAndTheOldestImageFormFromARawSender) {
  TRequestCivilMatch templates;
  host_.OnHOSTCivilMatchRequest = [&](const std::string& id, const TRequestCivilMatch& r) {
    templates = r;
    host_.HOSTCivilMatchRequestProcessed(id, 66, 5, 0);
  };
  const Bytes body = TemplateBody("TPL-3", {{1, 50, 72, 30, 40, 25}, {8, 255, 0, 10, 20, 0}});
  EXPECT_EQ(RawReply(HostRequest(S_CIVIL_MATCH, body, 1)), (Bytes{0, 66, 0, 0, 0, 5, 0, 0, 0}));
  EXPECT_EQ(templates.UserReference, 501);
  EXPECT_EQ(templates.StorageSerial, 502);
  EXPECT_EQ(templates.DeviceSerial, 503);
  EXPECT_EQ(templates.RequestReference, 9090);
  EXPECT_EQ(templates.SystemType, 1);
  EXPECT_EQ(templates.CaptureIdentifier, "TPL-3");
  EXPECT_EQ(templates.Gender, 1);
  EXPECT_EQ(templates.PopulationGroup, 4);
  const Bytes first = Pattern(72 + 30 + 40 + 25, 1), second = Pattern(30, 8);
  EXPECT_EQ(templates.Fingers[0], (FingerData{1,
                                              50,
                                              Bytes(first.begin() + 72, first.begin() + 102),
                                              Bytes(first.begin() + 102, first.begin() + 142),
                                              Bytes(first.begin(), first.begin() + 72),
                                              {}}))
      << "the image is read, not passed on";
  EXPECT_EQ(templates.Fingers[1],
            (FingerData{
                8, 255, Bytes(second.begin(), second.begin() + 10), Bytes(second.begin() + 10, second.end()), {}, {}}));
  for (size_t i = 2; i < kTemplateFingerSlots; ++i) EXPECT_EQ(templates.Fingers[i], FingerData{}) << i;

  TRequestCivilMatchImageWithAdditionalData image;
  host_.OnHOSTCivilMatchImageWithAdditionalDataRequest = [&](const std::string& id,
                                                             const TRequestCivilMatchImageWithAdditionalData& r) {
    image = r;
    host_.HOSTCivilMatchRequestProcessed(id, 67, 0, 0);
  };
  EXPECT_EQ(RawReply(HostRequest(S_CIVIL_MATCH_IMAGE, ImageBody(true, {{10, 0, 0, 0, 0, 50}})), 1)[1], 67)
      << "message version 1 is read in the 48-byte form";
  EXPECT_EQ(image.RequestReference, 7070);
  EXPECT_EQ(image.StaticData.CaptureIdentifier, "IMG-7");
  EXPECT_EQ(image.StaticData.Name, "AB");
  EXPECT_EQ(image.StaticData.Surname, "C");
  EXPECT_EQ(image.StaticData.DateOfBirth, 19900101);
  EXPECT_EQ(image.StaticData.DateFingerprintTaken, 20261201);
  EXPECT_EQ(image.StaticData.SearchType, 9);
  EXPECT_EQ(image.Fingers[0], (FingerData{10, 0, {}, {}, {}, Pattern(50, 10)}));
  EXPECT_EQ(image.AdditionalDataSize, 0);
}

TEST_F(HostRequestsTest, HostRefusalsFromARawSender) {
  bool raised = false;
  host_.OnHOSTAuditRequest = [&](const std::string&, int32_t, int32_t, int32_t, int32_t, uint8_t, const std::string&) {
    raised = true;
  };
  host_.OnHOSTCivilMatchRequest = [&](const std::string&, const TRequestCivilMatch&) { raised = true; };
  host_.OnHOSTCivilMatchImageWithAdditionalDataRequest =
      [&](const std::string&, const TRequestCivilMatchImageWithAdditionalData&) { raised = true; };
  const auto longer = [](Bytes r) {
    r.push_back(0);
    return r;
  };
  const Entry thumb{1, 50, 72, 30, 120, 0};
  const std::string detailF = "l_us_FingerNumber[ l_s_Counter ] < 1 || ( l_S_HostRequest.DataType";
  const std::string detailS = "l_ui_DataSize  < l_ui_Offset - sizeof( Host_Request) + l_us_MinutiaSize";
  Bytes cutEntry = TemplateBody("TPL-3", {thumb});
  cutEntry.pop_back();
  const Bytes cutAdditional = ImageBody(false, {{4, 0, 0, 0, 0, 50}}, -1, 10, 9);
  const struct {
    const char* name;
    Bytes request;
    uint8_t version;
    uint8_t code;
    std::string low;
  } cases[] = {
      {"17 bytes", Bytes(17, 0), 0, 52, "g_ui_ReceiveDataSize < sizeof( Host_Request )"},
      {"data type 4", HostRequest(4, Bytes(5, 0)), 0, 51, "l_S_HostRequest.DataType [4]"},
      {"one byte longer", longer(HostRequest(S_AUDIT, AuditBody(1, 0, ""))), 0, 52,
       "g_ui_ReceiveDataSize != ( sizeof( Host_Request ) + l_ui_DataSize )"},
      {"audit of 6 bytes", HostRequest(S_AUDIT, Bytes(6, 0)), 0, 53, "l_ui_DataSize < sizeof( STRUCT_AUDIT_FIX )"},
      {"audit action 6", HostRequest(S_AUDIT, AuditBody(6, 1, "x")), 0, 54, "!ValidAuditActionType"},
      {"audit detail size", HostRequest(S_AUDIT, AuditBody(1, 3, "xy")), 0, 53,
       "+ sizeof( STRUCT_AUDIT_FIX ) + l_us_DetailSize"},
      {"templates of 37 bytes", HostRequest(S_CIVIL_MATCH, Bytes(37, 0)), 0, 53,
       "l_ui_DataSize < sizeof( STRUCT_CIVIL_MATCH_FIX ) + sizeof( STRUCT_FINGER_FIX )"},
      {"7 entries", HostRequest(S_CIVIL_MATCH, TemplateBody("TPL-3", {thumb}, 7)), 0, 54,
       "l_a_CaptureIdentifier.Length() < 4 || l_us_NumberOfFingers < 1 || l_us_NumberOfFingers > 6"},
      {"identifier of 3", HostRequest(S_CIVIL_MATCH, TemplateBody("TPL", {thumb})), 0, 54,
       "l_a_CaptureIdentifier.Length() < 4"},
      {"finger 4", HostRequest(S_CIVIL_MATCH, TemplateBody("TPL-3", {{4, 50, 72, 30, 120, 0}})), 0, 54, detailF},
      {"finger 9", HostRequest(S_CIVIL_MATCH, TemplateBody("TPL-3", {{9, 50, 72, 30, 120, 0}})), 0, 54, detailF},
      {"vector size 0", HostRequest(S_CIVIL_MATCH, TemplateBody("TPL-3", {{2, 50, 72, 30, 0, 0}})), 0, 54, detailF},
      {"parts past the data", HostRequest(S_CIVIL_MATCH, cutEntry), 0, 53, detailS},
      {"second record missing", HostRequest(S_CIVIL_MATCH, TemplateBody("TPL-3", {thumb}, 2)), 0, 53, detailS},
      {"image of 67 bytes", HostRequest(S_CIVIL_MATCH_IMAGE, Bytes(67, 0)), 0, 53,
       "l_ui_DataSize < sizeof( STRUCT_CIVIL_MATCH_FIX_V3 ) + sizeof( STRUCT_FINGER_FIX )"},
      {"oldest form of 58 bytes", HostRequest(S_CIVIL_MATCH_IMAGE, Bytes(58, 0)), 1, 53,
       "l_ui_DataSize < sizeof( STRUCT_CIVIL_MATCH_FIX_V2 ) + sizeof( STRUCT_FINGER_FIX )"},
      {"11 entries", HostRequest(S_CIVIL_MATCH_IMAGE, ImageBody(false, {{1, 0, 0, 0, 0, 5}}, 11)), 0, 54,
       "l_us_NumberOfFingers > 10"},
      {"finger 11", HostRequest(S_CIVIL_MATCH_IMAGE, ImageBody(false, {{11, 0, 0, 0, 0, 5}})), 0, 54, detailF},
      {"texts past the data", HostRequest(S_CIVIL_MATCH_IMAGE, ImageBody(false, {{1, 0, 0, 0, 0, 5}}, 2)), 0, 53,
       "sizeof( STRUCT_CIVIL_MATCH_FIX_V3 ) + sizeof( STRUCT_FINGER_FIX ) + [Static data lenght]"},
      {"additional data past the data", HostRequest(S_CIVIL_MATCH_IMAGE, cutAdditional), 0, 53, detailS},
      {"offline of 53 bytes", HostRequest(S_CIVIL_MATCH_IMAGE_OFFLINE, Bytes(53, 0)), 0, 53,
       "l_ui_DataSize < sizeof( STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER )"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RawReply(c.request, c.version), Refused(c.code)) << c.name;
    EXPECT_TRUE(reports_.HasError("ProcessHOST_REQUEST|" + GetReplyCodeMessage(c.code) + "|")) << c.name;
    EXPECT_TRUE(reports_.HasError(c.low)) << c.name;
  }
  EXPECT_FALSE(raised);
}

TEST_F(HostRequestsTest, UnreadablePackageIsDumpedOnlyWhenBothSettingsAreSet) {
  const qvtesting::TempFolder temp;
  const std::string dir = temp.Path();
  { std::ofstream(dir + "/file") << "x"; }
  Bytes package(80, 0xA5);  // a header the reader refuses
  const struct {
    bool dump;
    std::string folder;
    bool written;
  } cases[] = {
      {true, "", false},
      {false, dir + "/off", false},
      {true, dir + "/file/below", false},  // the dump fails and says so
      {true, dir + "/on", true},
  };
  for (const auto& c : cases) {
    host_.DeactivateHost();
    host_.setDumpPackage(c.dump);
    host_.setDumpDir(c.folder);
    ASSERT_EQ(host_.ActivateHost(), 0);
    EXPECT_EQ(RawReply(HostRequest(S_CIVIL_MATCH_IMAGE_OFFLINE, package)), Refused(58)) << c.folder;
    EXPECT_EQ(std::filesystem::exists(c.folder) && !std::filesystem::is_empty(c.folder), c.written) << c.folder;
  }
  EXPECT_TRUE(reports_.HasError("DumpFailedPackage|Package dump failed|" + dir + "/file/below/"));
  EXPECT_TRUE(reports_.HasError("Error code:  -"));
}
