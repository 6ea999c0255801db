// The offline data package: build and read back, the header rewrite of the transmission, the
// reader's refusals, and a transmission to a real host on loopback.
#include <filesystem>
#include <random>

#include "host_protocol/Compression.h"
#include "host_protocol/OfflinePackage.h"
#include "host_protocol/PacketLayer.h"
#include "host_protocol/WireBytes.h"
#include "host_protocol/tests/HostFixture.h"
#include "testing/TempFolder.h"

using namespace relay;
using namespace relay_test;

namespace {

using Header = STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 5));
  return b;
}

ApplicantStaticData Applicant(const std::string& id, uint8_t gender = 1, uint8_t population = 2) {
  ApplicantStaticData s;
  s.CaptureIdentifier = id;
  s.Name = "Nomsa";
  s.Surname = "Dlamini";
  s.TownOfBirth = "Durban";
  s.CountryOfBirth = "ZA";
  s.Address = "12 Long Street";
  s.DateOfBirth = 19800101;
  s.PreviousConvictions = "";
  s.FingerprintsTakenAt = "Office 7";
  s.DateFingerprintTaken = 20261215;
  s.ReasonForEnquiry = "Employment";
  s.BarcodeNumber = "BC123";
  s.ReceiptNumber = "R9";
  s.Additional = std::string(255, 'x');
  s.SearchType = 3;
  s.Gender = gender;
  s.PopulationGroup = population;
  return s;
}

FingerSlots<FingerData> Fingers(int count, size_t imageSize, bool templates) {
  FingerSlots<FingerData> f{};
  for (int i = 0; i < count; ++i) {
    f[i].FingerNumber = static_cast<uint16_t>(i + 1);
    f[i].FingerQuality = static_cast<uint16_t>(40 + i);
    f[i].Image = Pattern(imageSize, static_cast<uint8_t>(i));
    if (templates) {
      f[i].Minutia = Pattern(200 + i, static_cast<uint8_t>(i + 50));
      f[i].Vector = Pattern(120, static_cast<uint8_t>(i + 90));
      f[i].Clasification = Pattern(72, static_cast<uint8_t>(i + 130));
    }
  }
  return f;
}

struct ReadBack {
  uint32_t captureVersion = 0, uploadVersion = 0, integratorKey = 0, storage = 0, device = 0, reference = 0;
  PackageGUID guid{};
  ApplicantStaticData data;
  std::string userID;
  uint16_t userDataLength = 0;
  uint8_t userDataVersion = 9;
  Bytes userData;
  FingerSlots<uint16_t> numbers{}, qualities{}, minutiaSizes{}, vectorSizes{}, clasSizes{}, imageSizes{};
  FingerSlots<Bytes> minutiae, vectors, clas, images;
  uint32_t additionalSize = 0;
  Bytes additional;
  uint16_t usable = 0;

  OfflinePackageOutputs Outputs() {
    OfflinePackageOutputs o;
    o.CaptureModlueVersion = &captureVersion;
    o.UploadModlueVersion = &uploadVersion;
    o.GUID = &guid;
    o.IntegratorKey = &integratorKey;
    o.StorageSerial = &storage;
    o.DeviceSerial = &device;
    o.RequestReference = &reference;
    o.StaticData = &data;
    o.UserID = &userID;
    o.UserDataLength = &userDataLength;
    o.UserDataVersion = &userDataVersion;
    o.UserData = &userData;
    o.Fingers = {&numbers, &qualities, &minutiaSizes, &minutiae,   &vectorSizes,
                 &vectors, &clasSizes, &clas,         &imageSizes, &images};
    o.AdditionalDataSize = &additionalSize;
    o.AdditionalData = &additional;
    o.UsableFingerCount = &usable;
    return o;
  }
};

// A client of the test's host with the shortest waits.
void PointAt(TRelayComms& client, uint16_t port) {
  client.setHostIP("127.0.0.1");
  client.setHostPort(std::to_string(port));
  client.setTimeout(1000);
  client.setTimeoutResultRetrieval(5000);
}

constexpr PackageGUID kGUID{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

int16_t Build(TRelayComms& c, Bytes& package, const ApplicantStaticData& data, const FingerSlots<FingerData>& f,
              const std::string& userID = "OPERATOR01", const Bytes& userData = Pattern(1200, 3),
              const PackageGUID* guid = &kGUID, const Bytes& additional = {}) {
  return c.BuildCivilMatchImageStoragePackage_Offline(
      7001, 0xCAFEF00D, userID, 424242, 777, data, static_cast<uint16_t>(userData.size()), userData.data(), f, package,
      guid, static_cast<uint32_t>(additional.size()), additional.empty() ? nullptr : additional.data(), false, nullptr);
}

}  // namespace

TEST(OfflinePackage, RoundTripsFieldByField) {
  const struct {
    const char* name;
    ApplicantStaticData data;
    int fingers;
    size_t imageSize;
    bool templates;
    Bytes additional;
    std::string userID;
  } cases[] = {
      {"ten images", Applicant("CAP-0001"), 10, 2000, false, {}, "OPERATOR01"},
      {"images and templates", Applicant("ABCDEFGHIJKLMNOPQRST", 4, 7), 6, 500, true, Pattern(300, 8),
       "ABCDEFGHIJKLMNOPQRST"},
      {"one thumb", Applicant("ID12", 2, 1), 1, 64, true, {}, ""},
  };
  for (const auto& c : cases) {
    TRelayComms comms;
    Bytes package;
    const auto fingers = Fingers(c.fingers, c.imageSize, c.templates);
    ASSERT_EQ(Build(comms, package, c.data, fingers, c.userID, Pattern(1200, 3), &kGUID, c.additional), 0) << c.name;
    EXPECT_EQ(comms.vLastMessage(), "Success");
    EXPECT_EQ(package.size(), Header::Size + WireReader(package).U32(Header::OffsetBodyLength)) << c.name;

    ReadBack r;
    ASSERT_EQ(comms.ReadCivilMatchImageStoragePackage_Offline(package, true, r.Outputs(), false), 0) << c.name;
    EXPECT_EQ(r.captureVersion, 7001u);
    EXPECT_EQ(r.uploadVersion, 0u);
    EXPECT_EQ(r.integratorKey, 0u);
    EXPECT_EQ(r.reference, 0u);
    EXPECT_EQ(r.storage, 424242u);
    EXPECT_EQ(r.device, 777u);
    EXPECT_EQ(r.guid, kGUID);
    EXPECT_EQ(r.userID, c.userID);
    EXPECT_EQ(r.userDataVersion, 0);
    EXPECT_EQ(r.userData, Pattern(1200, 3));
    EXPECT_EQ(r.data.CaptureIdentifier, c.data.CaptureIdentifier);
    EXPECT_EQ(r.data.Surname, c.data.Surname);
    EXPECT_EQ(r.data.Address, c.data.Address);
    EXPECT_EQ(r.data.Additional, c.data.Additional);
    EXPECT_EQ(r.data.DateOfBirth, c.data.DateOfBirth);
    EXPECT_EQ(r.data.DateFingerprintTaken, c.data.DateFingerprintTaken);
    EXPECT_EQ(r.data.SearchType, c.data.SearchType);
    EXPECT_EQ(r.data.Gender, c.data.Gender);
    EXPECT_EQ(r.data.PopulationGroup, c.data.PopulationGroup);
    for (int i = 0; i < c.fingers; ++i) {
      EXPECT_EQ(r.numbers[i], fingers[i].FingerNumber);
      EXPECT_EQ(r.qualities[i], fingers[i].FingerQuality);
      EXPECT_EQ(r.images[i], fingers[i].Image);
      EXPECT_EQ(r.minutiae[i], fingers[i].Minutia);
      EXPECT_EQ(r.vectors[i], fingers[i].Vector);
      EXPECT_EQ(r.clas[i], fingers[i].Clasification);
    }
    EXPECT_EQ(r.additional, c.additional);
  }
}

TEST(OfflinePackage, HeaderAtItsOffsetsAndBodyEnciphered) {
  TRelayComms comms;
  Bytes package;
  ASSERT_EQ(Build(comms, package, Applicant("CAP-0001"), Fingers(2, 400, false)), 0);
  EXPECT_EQ(package[0], 0);
  EXPECT_EQ(WireReader(package).U32(5), 7001u);
  EXPECT_EQ(WireReader(package).U32(21), 0xCAFEF00Du);
  EXPECT_EQ(WireReader(package).U32(25), 424242u);
  EXPECT_EQ(WireReader(package).U32(29), 777u);
  EXPECT_TRUE(std::equal(kGUID.begin(), kGUID.end(), &package[33]));
  EXPECT_EQ(package[49], 1) << "compressed";
  const uint32_t bodyLength = WireReader(package).U32(50);
  const uint32_t c = kDefaultOfflineCheckConstant;
  EXPECT_EQ(WireReader(package).U32(17), (c - bodyLength) * (1200u + c));
  // The compressed body would start with its plain length; enciphered, it does not.
  EXPECT_NE(WireReader(package).U32(54), 24u + 1200u);
  // A package built with another constant carries another check value, and so other keys.
  TRelayComms other;
  other.setOfflineCheckConstant(12345);
  Bytes otherPackage;
  ASSERT_EQ(Build(other, otherPackage, Applicant("CAP-0001"), Fingers(2, 400, false)), 0);
  EXPECT_NE(WireReader(otherPackage).U32(17), WireReader(package).U32(17));
  EXPECT_EQ(comms.ReadCivilMatchImageStoragePackage_Offline(otherPackage, false, {}, false), 0)
      << "the reader takes the stored check value as key material";
}

TEST(OfflinePackage, GeneratedGUIDsDifferAndKeepTheThirdKey) {
  TRelayComms comms;
  Bytes a, b;
  ASSERT_EQ(Build(comms, a, Applicant("CAP-0001"), Fingers(1, 50, false), "U", Pattern(10, 1), nullptr), 0);
  ASSERT_EQ(Build(comms, b, Applicant("CAP-0001"), Fingers(1, 50, false), "U", Pattern(10, 1), nullptr), 0);
  EXPECT_FALSE(std::equal(a.begin() + 33, a.begin() + 49, b.begin() + 33));
  EXPECT_FALSE(std::all_of(a.begin() + 41, a.begin() + 49, [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(comms.ReadCivilMatchImageStoragePackage_Offline(a, false, {}, false), 0);
}

TEST(OfflinePackage, BuilderRefusals) {
  TRelayComms comms;
  Bytes package{1, 2, 3};
  EXPECT_EQ(Build(comms, package, Applicant("CAP-0001"), Fingers(1, 50, false), std::string(21, 'U')), -96);
  EXPECT_EQ(comms.vLastErrorMessage(), "Invalid user ID length");
  EXPECT_TRUE(package.empty());
  EXPECT_EQ(Build(comms, package, Applicant("CAP"), Fingers(1, 50, false)), -84) << "the inner package's code";
  EXPECT_EQ(Build(comms, package, Applicant("CAP-0001", 5), Fingers(1, 50, false)), -87);
}

TEST(OfflinePackage, ReaderRefusals) {
  TRelayComms comms;
  Bytes good;
  ASSERT_EQ(Build(comms, good, Applicant("CAP-0001"), Fingers(3, 300, true)), 0);
  Bytes noUserData;
  ASSERT_EQ(Build(comms, noUserData, Applicant("CAP-0001"), Fingers(1, 50, false), "U", Bytes{}), 0);
  const auto changed = [&](auto change) {
    Bytes p = good;
    change(p);
    return p;
  };
  const struct {
    const char* name;
    Bytes package;
    int16_t code;
    const char* message;
    const char* detail;
  } cases[] = {
      {"empty", {}, -98, "Invalid input data", "Input package"},
      {"53 bytes", Bytes(good.begin(), good.begin() + 53), -98, "Invalid input data", "Input package size (1)"},
      {"structure version", changed([](Bytes& p) { p[0] = 1; }), -118, "Invalid structure version",
       "STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER"},
      {"body length 0", changed([](Bytes& p) { WireWriter(p).U32(50, 0); }), -42, "Invalid data size (1)",
       "STRUCT_CIVIL_MATCH_FIX_OFFLINE_HEADER"},
      {"cut body", Bytes(good.begin(), good.end() - 1), -98, "Invalid input data", "Input package size (2)"},
      {"altered check value", changed([](Bytes& p) { p[17] ^= 0x40; }), -46, "Decompression failed", ""},
      {"altered GUID", changed([](Bytes& p) { p[40] ^= 0x10; }), -46, "Decompression failed", ""},  // not a parity bit
      {"altered body", changed([](Bytes& p) { p[60] ^= 0xFF; }), -46, "Decompression failed", ""},
      {"no user data", noUserData, -42, "Invalid data size (2)", "STRUCT_CIVIL_MATCH_FIX_USER_OFFLINE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(comms.ReadCivilMatchImageStoragePackage_Offline(c.package, true, {}, false), c.code) << c.name;
    EXPECT_EQ(comms.vLastErrorMessage(), c.message) << c.name;
    EXPECT_EQ(comms.vLastErrorMessageLow(), c.detail) << c.name;
  }
  Bytes trailing = good;
  trailing.push_back(0xEE);
  EXPECT_EQ(comms.ReadCivilMatchImageStoragePackage_Offline(trailing, false, {}, false), 0);
}

TEST_F(HostFixture, OfflinePackageTransmittedAndReadByTheHost) {
  TRelayComms client;
  PointAt(client, port_);
  Bytes package;
  const auto fingers = Fingers(4, 1500, true);
  ASSERT_EQ(
      Build(client, package, Applicant("CAP-0042"), fingers, "OPERATOR01", Pattern(1200, 3), &kGUID, Pattern(64, 4)),
      0);

  TRequestCivilMatchImageOffline seen;
  std::string seenThread;
  host_.OnHOSTCivilMatchImageOfflineRequest = [&](const std::string& id, const TRequestCivilMatchImageOffline& r) {
    seen = r;
    seenThread = id;
    host_.HOSTCivilMatchRequestProcessed(id, 880001, 3600, 0);
  };
  int32_t reference = 0, estimate = 0;
  int16_t replyCode = -1;
  client.OnCLIENTCivilMatchReply = [&](int16_t code, const std::string&, int32_t ref, int32_t time) {
    replyCode = code;
    reference = ref;
    estimate = time;
  };
  EXPECT_EQ(client.PerformHOST_REQUESTCivilMatchImage_Offline(5150, 0xBEEF, package), 0);
  EXPECT_EQ(replyCode, 0);
  EXPECT_EQ(reference, 880001);
  EXPECT_EQ(estimate, 3600);
  EXPECT_EQ(seen.RequestReference, 5150);
  EXPECT_EQ(seen.IntegratorKey, 0xBEEF);
  EXPECT_EQ(seen.UploadModlueVersion, 20100);
  EXPECT_EQ(seen.CaptureModlueVersion, 7001);
  EXPECT_EQ(seen.StorageSerial, 424242);
  EXPECT_EQ(seen.GUID, kGUID);
  EXPECT_EQ(seen.UserID, "OPERATOR01");
  EXPECT_EQ(seen.UserData, Pattern(1200, 3));
  EXPECT_EQ(seen.StaticData.CaptureIdentifier, "CAP-0042");
  EXPECT_EQ(seen.StaticData.Name, "Nomsa");
  EXPECT_EQ(seen.AdditionalData, Pattern(64, 4));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen.Fingers[i].FingerNumber, fingers[i].FingerNumber);
    EXPECT_EQ(seen.Fingers[i].Image, fingers[i].Image);
    EXPECT_EQ(seen.Fingers[i].Minutia, fingers[i].Minutia);
  }
  EXPECT_EQ(seen.Fingers[4].FingerNumber, 0);

  // The caller's buffer now carries the transmission's fields and still reads.
  EXPECT_EQ(WireReader(package).U32(Header::OffsetRequestReference), 5150u);
  EXPECT_EQ(WireReader(package).U32(Header::OffsetIntegratorKey), 0xBEEFu);
  EXPECT_EQ(WireReader(package).U32(Header::OffsetUploadModlueVersion), 20100u);
  EXPECT_EQ(client.ReadCivilMatchImageStoragePackage_Offline(package, false, {}, false), 0);
}

TEST_F(HostFixture, UnreadableOfflinePackageIsRefusedAndDumped) {
  const qvtesting::TempFolder temp;
  const std::string dir = temp.Path();
  host_.DeactivateHost();
  host_.setDumpPackage(true);
  host_.setDumpDir(dir + "/dumps");
  ASSERT_EQ(host_.ActivateHost(), 0);

  TRelayComms builder;
  Bytes package;
  ASSERT_EQ(Build(builder, package, Applicant("CAP-0001"), Fingers(1, 100, false)), 0);
  package[60] ^= 0xFF;
  Bytes request(Host_Request::Size, 0);
  request[Host_Request::OffsetDataType] = S_CIVIL_MATCH_IMAGE_OFFLINE;
  WireWriter(request).U32(Host_Request::OffsetDataSize, static_cast<uint32_t>(package.size()));
  request.insert(request.end(), package.begin(), package.end());
  Bytes reply;
  RunBesidePump([&] { reply = RawRequest(port_, 50, request); });
  EXPECT_EQ(reply, (Bytes{58, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(reports_.HasError("Error code:  -46"));

  std::vector<std::filesystem::path> dumps;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/dumps")) dumps.push_back(e.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].extension(), ".pac");
  EXPECT_EQ(dumps[0].stem().string().size(), 17u);
  EXPECT_EQ(std::filesystem::file_size(dumps[0]), package.size());
  EXPECT_EQ(std::filesystem::status(dumps[0]).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(OfflinePackage, TenCompressedImagesOf25KBBuildAndRead) {
  // WSQ images hardly shrink any further; the package must still be built.
  std::mt19937 random(21);
  FingerSlots<FingerData> fingers = Fingers(10, 0, false);
  for (auto& f : fingers) {
    f.Image.resize(25000);
    for (auto& b : f.Image) b = static_cast<uint8_t>(random());
  }
  TRelayComms comms;
  Bytes package;
  ASSERT_EQ(Build(comms, package, Applicant("CAP-0001"), fingers), 0);
  ReadBack r;
  ASSERT_EQ(comms.ReadCivilMatchImageStoragePackage_Offline(package, true, r.Outputs(), false), 0);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(r.images[i], fingers[i].Image);
}

// Compressed bombs on the large request types, each inflating to its type's ceiling, from
// senders that then never echo the reply: the sessions give their buffers back once the request
// is handled, so a receive budget of three bombs serves many more of them, and an offline package
// sent while they all still wait is taken. A bomb declaring more than its ceiling is refused
// before anything is inflated.
TEST_F(HostFixture, OfflinePackageIsTakenDuringCompressedBombsOnTheLargeTypes) {
  host_.DeactivateHost();
  host_.setTimeout(10000);  // the bombs' sessions wait for echoes beyond the test's end
  host_.setReceiveBudget(3ull * kDefaultMaxMessageSize + 512 * 1024);
  ASSERT_EQ(host_.ActivateHost(), 0);
  std::atomic<int> packagesTaken{0};
  host_.OnHOSTCivilMatchImageOfflineRequest = [&](const std::string& id, const TRequestCivilMatchImageOffline& r) {
    if (r.StaticData.CaptureIdentifier == "CAP-0042") ++packagesTaken;
    host_.HOSTCivilMatchRequestProcessed(id, 880001, 60, 0);
  };

  const auto bomb = [](uint8_t type) {
    Bytes plain(MessageCeiling(type, kDefaultMaxMessageSize), 0);
    uint8_t compression = 0;
    EXPECT_TRUE(CompressDataZIP(plain, compression));
    return plain;
  };
  const uint8_t largeTypes[] = {MT_HOST_REQUEST, MT_KVLRELAY_UPLOAD_REQUEST, MT_USER_UPLOAD_REQUEST};
  constexpr int kBombsPerType = 4;
  std::vector<RawPeer> bombers;
  RunBesidePump([&] {
    for (const uint8_t type : largeTypes) {
      const Bytes stream = bomb(type);
      for (int i = 0; i < kBombsPerType; ++i) {
        PacketSpec spec;
        spec.type = type;
        spec.compression = 1;
        bombers.push_back(RawPeer::Connect(port_));
        bombers.back().Write(Packet(spec, stream));
        EXPECT_EQ(bombers.back().Read(19).size(), 19u) << "echo of bomb " << i << " of type " << int{type};
        EXPECT_TRUE(ReadOnePacket(bombers.back()).ok) << "reply to bomb " << i << " of type " << int{type};
      }
    }
    Bytes overdeclared = bomb(MT_HOST_REQUEST);
    WireWriter(overdeclared).U32(0, 64u * 1024 * 1024);
    PacketSpec spec;
    spec.type = MT_HOST_REQUEST;
    spec.compression = 1;
    RawPeer over = RawPeer::Connect(port_);
    over.Write(Packet(spec, overdeclared));
    EXPECT_TRUE(over.SeesClose(5000));

    TRelayComms client;
    PointAt(client, port_);
    Bytes package;
    ASSERT_EQ(Build(client, package, Applicant("CAP-0042"), Fingers(4, 1500, true)), 0);
    EXPECT_EQ(client.PerformHOST_REQUESTCivilMatchImage_Offline(5150, 0xBEEF, package), 0);
  });
  EXPECT_EQ(packagesTaken, 1);
  EXPECT_TRUE(reports_.HasError("Received message exceeds maximum size [2097152]|-129"));
  EXPECT_FALSE(reports_.HasError("Receive budget of all connections exhausted"));
  EXPECT_TRUE(PumpUntil([&] { return host_.vNumberOfHostTheadsOpen() == 3 * kBombsPerType; }))
      << "the bombs' sessions still wait for their echoes";
  for (RawPeer& b : bombers) b.Close();
}
