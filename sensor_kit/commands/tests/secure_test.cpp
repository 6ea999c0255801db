// The secure channel against the simulated sensor (offered security and tunnelling, tampered
// envelopes, the MAC lengths at the block edges), the DER walker and the X9.84 helpers over
// objects written by a small DER writer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/commands/KPT_Secure.h"
#include "sensor_kit/commands/tests/SimulatedSensorLink.h"
#include "testing/SecureHost.h"
#include "testing/X984Writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using simulators::MakeIlvFrame;
using simulators::SensorSimulator;

// The local static is built on the first call, so each test that asks gets the same key and
// certificate; the byte-for-byte comparisons with this certificate depend on that.
const testing_pki::Identity& SensorIdentity() {
  static const testing_pki::Identity identity = testing_pki::MakeIdentity("simulated sensor");
  return identity;
}

// A second identity apart from the sensor's, so a swap of the two certificates or subject hashes
// in the tunnel tests shows up as a mismatch.
const testing_pki::Identity& HostIdentity() {
  static const testing_pki::Identity identity = testing_pki::MakeIdentity("enrolment desk");
  return identity;
}

using testing_pki::Cat;
using testing_pki::kSha1Dsa;
using testing_pki::kSha1Rsa;
using testing_pki::X984;
using testing_pki::X984Spec;

TEST(DerWalkerTest, ElementsAndTheirBounds) {
  struct Case {
    const char* name;
    Bytes bytes;
    // Occurrence counts from 1 among sibling elements that match the tag, and tag 0 matches any
    // element: in 05 00 04 01 22, tag 0 with occurrence 2 lands on the 04 element.
    uint8_t tag, occurrence;
    int result;
    Bytes value;
  };
  // The expected values show what the walker strips: the integer 02 02 00 80 yields only 80, and
  // the bit string 03 03 00 AB CD yields AB CD without its unused-bits byte. In the failing rows a
  // length claims more than remains, as in 04 05 01, which promises five bytes and has one, or the
  // tag is absent.
  const std::vector<Case> cases = {
      {"integer sign byte", {0x02, 0x02, 0x00, 0x80}, 0x02, 1, KPT_OK, {0x80}},
      {"bit string unused bits", {0x03, 0x03, 0x00, 0xAB, 0xCD}, 0x03, 1, KPT_OK, {0xAB, 0xCD}},
      {"second sibling", {0x04, 0x01, 0x11, 0x04, 0x01, 0x22}, 0x04, 2, KPT_OK, {0x22}},
      {"any tag", {0x05, 0x00, 0x04, 0x01, 0x22}, 0, 2, KPT_OK, {0x22}},
      {"0x81 length", Cat({{0x04, 0x81, 0x02}, {0x01, 0x02}}), 0x04, 1, KPT_OK, {0x01, 0x02}},
      {"two-byte length", {0x04, 0x82, 0x00, 0x01, 0x09}, 0x04, 1, KPT_OK, {0x09}},
      {"value past the end", {0x04, 0x05, 0x01}, 0x04, 1, KPT_ERR_DER, {}},
      {"long length past the end", {0x04, 0x82, 0xFF, 0xFF, 0x00}, 0x04, 1, KPT_ERR_DER, {}},
      {"length bytes missing", {0x04, 0x82, 0x00}, 0x04, 1, KPT_ERR_DER, {}},
      {"sibling past the end", {0x04, 0x01, 0x11, 0x06, 0x04, 0x00}, 0x06, 1, KPT_ERR_DER, {}},
      {"tag not there", {0x04, 0x01, 0x11}, 0x30, 1, KPT_ERR_DER, {}},
  };
  for (const Case& c : cases) {
    KptDerItem value{};
    uint8_t header = 0;
    EXPECT_EQ(DerFindItem(c.tag, c.occurrence, static_cast<uint32_t>(c.bytes.size()), c.bytes.data(), &value, &header),
              c.result)
        << c.name;
    // The found value is compared only on success; for a failing row the result code is the whole
    // expectation.
    if (c.result == KPT_OK) {
      EXPECT_EQ(Bytes(value.data, value.data + value.length), c.value) << c.name;
    }
  }
}

TEST(DerWalkerTest, SubjectOfACertificate) {
  const Bytes& certificate = SensorIdentity().certificate;
  KptDerItem subject{};
  ASSERT_EQ(CertificateSubject(static_cast<uint32_t>(certificate.size()), certificate.data(), &subject), KPT_OK);
  // OpenSSL's own encoding of the subject name, without its header.
  const unsigned char* at = certificate.data();
  // d2i_X509 moves the pointer it is given past the bytes it parsed, which is why a separate
  // variable is passed and the vector's own data pointer is read again later.
  X509* parsed = d2i_X509(nullptr, &at, static_cast<long>(certificate.size()));
  unsigned char* name = nullptr;
  // Given a null output pointer, i2d_X509_NAME allocates the buffer itself, so it must be released
  // with OPENSSL_free. The subject name still belongs to the parsed certificate and has to be
  // encoded before X509_free.
  const int length = i2d_X509_NAME(X509_get_subject_name(parsed), &name);
  const Bytes whole(name, name + length);
  OPENSSL_free(name);
  X509_free(parsed);
  // Skipping two bytes assumes a header of one tag and one length byte, which holds while the
  // name's content is shorter than 128 bytes. A longer test subject would need a larger skip.
  EXPECT_EQ(Bytes(subject.data, subject.data + subject.length), Bytes(whole.begin() + 2, whole.end()));
  // Only the stated size shrinks, while the buffer stays whole, so the walker has to fail on the
  // bounds it was told and not on what memory holds.
  for (uint32_t cut : {1u, 10u, 100u}) {
    EXPECT_EQ(CertificateSubject(cut, certificate.data(), &subject), KPT_ERR_DER) << cut;
  }
}

TEST(X984Test, TemplatesDataAndSignerOfBothForms) {
  const Bytes signer = testing_pki::Sha1(SensorIdentity().certificate.data(), SensorIdentity().certificate.size());
  for (bool listForm : {false, true}) {
    X984Spec spec;
    spec.listForm = listForm;
    // In each template the first byte is the type and the rest is the data: {0x02, 1, 2, 3} must
    // decode to type 2 with data 1, 2, 3.
    spec.templates = {{0x02, 1, 2, 3}, {0x35, 4, 5}};
    spec.signerId = signer;
    spec.applicationData = {'d', 'e', 's', 'k'};
    const Bytes object = X984(spec, SensorIdentity().privateKey);
    const KptDerItem whole{static_cast<uint32_t>(object.size()), object.data()};
    // Template indexes start at 1, hence the index - 1 when looking up the expected entry.
    // Application data and signer are asked for with both indexes and must come out the same.
    for (uint8_t index : {1, 2}) {
      KptX984Template decoded{};
      KptDerItem data{}, id{};
      ASSERT_EQ(DecodeX984(&whole, index, &decoded, &data, &id), KPT_OK) << listForm;
      EXPECT_EQ(decoded.type, spec.templates[index - 1][0]);
      EXPECT_EQ(Bytes(decoded.data, decoded.data + decoded.length),
                Bytes(spec.templates[index - 1].begin() + 1, spec.templates[index - 1].end()));
      EXPECT_EQ(Bytes(data.data, data.data + data.length), spec.applicationData);
      EXPECT_EQ(Bytes(id.data, id.data + id.length), signer);
      // A decoded template holds data that must be given back through FreeTemplate, which also
      // resets the pointer to null.
      FreeTemplate(&decoded);
      EXPECT_EQ(decoded.data, nullptr);
    }
    KptX984Template decoded{};
    // With two templates, index 3 runs off the end and is reported as an element not found, while
    // index 0 is outside the numbering and is reported as an X9.84 error. The null outputs show
    // that data and signer are optional.
    EXPECT_EQ(DecodeX984(&whole, 3, &decoded, nullptr, nullptr), KPT_ERR_DER);
    EXPECT_EQ(DecodeX984(&whole, 0, &decoded, nullptr, nullptr), KPT_ERR_X984);
    // The other form's format byte.
    spec.format = listForm ? 19 : 29;
    // The format byte alone is changed, 19 for the list form and 29 for the other, so the object
    // is rebuilt and signed over a format that contradicts its structure.
    const Bytes wrong = X984(spec, SensorIdentity().privateKey);
    const KptDerItem wrongWhole{static_cast<uint32_t>(wrong.size()), wrong.data()};
    EXPECT_EQ(DecodeX984(&wrongWhole, 1, &decoded, nullptr, nullptr), KPT_ERR_X984);
  }
}

TEST(X984Test, SignatureChecks) {
  const Bytes& certificate = SensorIdentity().certificate;
  const Bytes signer = testing_pki::Sha1(certificate.data(), certificate.size());
  X984Spec good;
  good.templates = {{0x02, 9, 9, 9}};
  good.signerId = signer;
  struct Case {
    const char* name;
    X984Spec spec;
    // These say whether the RSA and DSA callbacks are passed or left null.
    bool rsa, dsa;
    int flip;  // a byte of the object flipped, counted from the end (0: none)
    // Two separate outcomes: result tells whether the check could be carried out, verdict whether
    // the signature matched. A bad signature therefore gives KPT_OK with verdict 0, not an error
    // code.
    int result, verdict;
  };
  // Each variant departs from the good object in one respect, so the expected error has one cause.
  // Dropping a byte leaves a 19-byte identifier, while flipping a bit keeps 20 bytes that match no
  // longer.
  X984Spec shortId = good, otherId = good, dsa = good, unknown = good;
  shortId.signerId.pop_back();
  otherId.signerId[0] ^= 1;
  dsa.algorithm = kSha1Dsa;
  unknown.algorithm = {0x2A, 0x03};
  const std::vector<Case> cases = {
      {"verified", good, true, true, 0, KPT_OK, 1},
      {"signature byte flipped", good, true, true, 1, KPT_OK, 0},
      {"signed template flipped", good, true, true, 0, KPT_OK, 0},
      {"identifier of 19 bytes", shortId, true, true, 0, KPT_ERR_SIGNER_LENGTH, 0},
      {"identifier of another certificate", otherId, true, true, 0, KPT_ERR_SIGNER, 0},
      {"no RSA callback", good, false, true, 0, KPT_ERR_NO_RSA, 0},
      {"no DSA callback", dsa, true, false, 0, KPT_ERR_NO_DSA, 0},
      {"unknown algorithm", unknown, true, true, 0, KPT_ERR_ALGORITHM, 0},
  };
  for (const Case& c : cases) {
    Bytes object = X984(c.spec, SensorIdentity().privateKey);
    // The offset counts back from the end, so a flip of 1 changes the object's last byte, which
    // lies in the signature.
    if (c.flip != 0) object[object.size() - static_cast<size_t>(c.flip)] ^= 0x01;
    // The template's offset depends on the encoding around it, so its bytes 9, 9, 9 are searched
    // for. The first becomes 8, which changes signed content without disturbing any length.
    if (std::string(c.name) == "signed template flipped") {
      const Bytes needle = {0x09, 0x09, 0x09};
      auto at = std::search(object.begin(), object.end(), needle.begin(), needle.end());
      ASSERT_NE(at, object.end());
      *at ^= 0x01;
    }
    // The starting value is neither 0 nor 1, so a verdict that was never written fails the
    // comparison below.
    int verdict = -5;
    EXPECT_EQ(
        VerifSignX984_(static_cast<uint32_t>(object.size()), object.data(), static_cast<uint32_t>(certificate.size()),
                       certificate.data(), c.rsa ? testing_pki::VerifyRsa : nullptr,
                       c.dsa ? testing_pki::VerifyRsa : nullptr, &verdict),
        c.result)
        << c.name;
    if (c.result == KPT_OK) {
      EXPECT_EQ(verdict, c.verdict) << c.name;
    }
  }
  int verdict = 0;
  // An empty object with a null pointer must be refused with an error code before anything is read
  // from it.
  EXPECT_EQ(VerifSignX984_(0, nullptr, 0, nullptr, testing_pki::VerifyRsa, nullptr, &verdict), KPT_ERR_X984);
}

TEST(X984Test, CutObjectsNeverReadPastTheirBytes) {
  X984Spec spec;
  spec.listForm = true;
  spec.templates = {{0x02, 1, 2, 3}};
  spec.signerId = Bytes(20, 7);
  const Bytes object = X984(spec, SensorIdentity().privateKey);
  // The loop stops short of the full size, so each pass works on a proper prefix, starting with
  // the empty one.
  for (size_t cut = 0; cut < object.size(); ++cut) {
    // A copy of exactly the bytes given, so a read past them is caught.
    Bytes part(object.begin(), object.begin() + static_cast<long>(cut));
    // For the empty prefix the pointer is explicitly null, which also covers a zero length with no
    // buffer behind it.
    const KptDerItem whole{static_cast<uint32_t>(part.size()), part.empty() ? nullptr : part.data()};
    KptX984Template decoded{};
    KptDerItem signature{}, signedPart{}, algorithm{};
    // The decoding result is deliberately left open, since the template comes before the signature
    // and may be readable in a long prefix. When decoding succeeds the template must be freed, or
    // the loop would leak.
    if (DecodeX984(&whole, 1, &decoded, nullptr, nullptr) == KPT_OK) FreeTemplate(&decoded);
    // Unlike the template, the signature can never be complete in a prefix, because the object's
    // last byte belongs to it.
    EXPECT_NE(GetSignX984(&whole, &signature, &signedPart, &algorithm), KPT_OK) << cut;
  }
}

// --- the secure modes against the simulated sensor ---

class SecureChannelTest : public SimulatedSensorLink {
 protected:
  // The sensor gets its key and certificate before the base set-up runs. The host state is shared
  // by the whole process, so it is reset here; otherwise recorded lengths or a refuseCertificate
  // left by one test would reach the next.
  void SetUp() override {
    sensor_.Security().SetIdentity(SensorIdentity().privateKey, SensorIdentity().certificate);
    SimulatedSensorLink::SetUp();
    testing_pki::Host() = {};
    testing_pki::Host().host = HostIdentity();
  }

  // Opens the tunnel with the full set of callbacks and the host certificate. Status and embedded
  // error are dropped, so callers see only the result code.
  int OpenTunnel() {
    uint8_t status = 0xEE;
    int32_t embedded = 1;
    const Bytes& host = HostIdentity().certificate;
    return KPT_TunnelingOpen(link_, testing_pki::MacSign, testing_pki::Encrypt, testing_pki::MacVerify,
                             testing_pki::Decrypt, testing_pki::Init1, testing_pki::Init2,
                             static_cast<uint32_t>(host.size()), host.data(), &status, &embedded);
  }

  int OpenOffered() {
    return KPT_OfferedSecurityOpen(link_, testing_pki::Random, testing_pki::VerifyRsa, testing_pki::CheckCertificate);
  }

  // One echo exchange of `size` value bytes; the reply's value is status 0 and the bytes.
  int Echo(size_t size) {
    Bytes value(size);
    // Neighbouring bytes differ (1, 8, 15, ...), so a shifted or truncated reply cannot pass for
    // the right one.
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<uint8_t>(i * 7 + 1);
    const Bytes request = MakeIlvFrame(SensorSimulator::kEchoCommand, value);
    uint8_t* reply = nullptr;
    uint8_t* after = nullptr;
    uint32_t replySize = 0;
    uint8_t status = 0xEE;
    const int result =
        KPT_SendReceive(link_, SensorSimulator::kEchoCommand, request.data(), static_cast<uint32_t>(request.size()),
                        &reply, &replySize, &after, &status, nullptr);
    if (result == KPT_OK) {
      EXPECT_EQ(status, 0);
      // The after pointer stands just past the status byte, so the range from there to the end of
      // the reply is the echoed value alone.
      EXPECT_EQ(Bytes(after, reply + replySize), value);
    }
    // Runs after failed exchanges too, which is why reply starts out as null.
    KPT_FrameRelease(link_, &reply);
    return result;
  }

  // Needs at least one request already received, since it takes the last element of the list
  // without checking.
  uint16_t LastRequestIdentifier() {
    const auto requests = sensor_.ReceivedRequests();
    uint16_t identifier = 0;
    Bytes value;
    simulators::SplitIlvFrame(requests.back(), &identifier, &value);
    return identifier;
  }
};

TEST_F(SecureChannelTest, SerialNumberAndCertificates) {
  uint8_t serial[KPT_SECU_SERIAL_SIZE] = {}, config = 0, status = 0xEE;
  uint16_t far = 0;
  ASSERT_EQ(KPT_SECU_GetSerialNumber(link_, serial, &config, &far, &status), KPT_OK);
  // Reading the array as a C string relies on a zero byte after the 15 characters; the array is
  // zeroed beforehand.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial)), "SIM-SECURE-0001");
  EXPECT_EQ(config, 3);
  EXPECT_EQ(far, 5);

  KptSecuBlock certificate{};
  int32_t embedded = 0;
  ASSERT_EQ(KPT_SecuReadCertificate(link_, 0, &certificate, &status, &embedded), KPT_OK);
  EXPECT_EQ(Bytes(certificate.data, certificate.data + certificate.length), SensorIdentity().certificate);
  // The certificate block belongs to the caller after a successful read. Freeing it nulls the
  // pointer, so the same block can be used for the next read.
  KPT_SecuReadCertificateFree(&certificate);
  EXPECT_EQ(certificate.data, nullptr);
  // The sensor refuses another index: status and embedded error, no certificate.
  ASSERT_EQ(KPT_SecuReadCertificate(link_, 1, &certificate, &status, &embedded), KPT_OK);
  // A refusal by the sensor is not a failed exchange: the call itself returned KPT_OK, and the
  // refusal is found only in status and embedded error.
  EXPECT_EQ(status, simulators::SensorSecurity::kStatusRefused);
  EXPECT_EQ(embedded, simulators::SensorSecurity::kEmbeddedRefused);
  EXPECT_EQ(certificate.data, nullptr);

  // The block type carries a non-const pointer, hence the cast. The bytes are those of the shared
  // host identity, so this relies on the store call only reading them.
  const KptSecuBlock stored{static_cast<uint32_t>(HostIdentity().certificate.size()),
                            const_cast<uint8_t*>(HostIdentity().certificate.data())};
  ASSERT_EQ(KPT_SECU_StoCertif(link_, &stored, &status, &embedded), KPT_OK);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(sensor_.Security().StoredCertificate(), HostIdentity().certificate);
}

TEST_F(SecureChannelTest, CertificateRepliesThatDoNotAddUp) {
  struct Case {
    const char* name;
    Bytes value;
    int result;
  };
  // A fitting value is the status, the tag 'P', a two-byte length with the low byte first, then
  // exactly that many bytes. The second row claims 5 bytes but has 1, the third claims 1 but has
  // 2.
  const std::vector<Case> cases = {
      {"wrong tag", {0, 'Q', 1, 0, 9}, KPT_ERR_REPLY_TAG},
      {"length past the value", {0, 'P', 5, 0, 9}, KPT_ERR_REPLY_INCONSISTENT},
      {"bytes after the certificate", {0, 'P', 1, 0, 9, 9}, KPT_ERR_REPLY_INCONSISTENT},
      {"no header", {0, 'P'}, KPT_ERR_REPLY_INCONSISTENT},
  };
  for (const Case& c : cases) {
    sensor_.ScriptReply(MakeIlvFrame(KPT_ID_SECU_READ_CERTIFICATE, c.value));
    KptSecuBlock certificate{};
    uint8_t status = 0;
    EXPECT_EQ(KPT_SecuReadCertificate(link_, 0, &certificate, &status, nullptr), c.result) << c.name;
    // A rejected reply must leave no block behind, as the caller has nothing to free after an
    // error.
    EXPECT_EQ(certificate.data, nullptr) << c.name;
  }
}

TEST_F(SecureChannelTest, OfferedSecurityExchanges) {
  ASSERT_EQ(OpenOffered(), KPT_OK);
  EXPECT_EQ(Echo(9), KPT_OK);
  EXPECT_EQ(LastRequestIdentifier(), SensorSimulator::kEchoCommand);  // unwrapped by the sensor
  // The sensor lists a wrapped request twice, first the envelope and then the frame taken out of
  // it, so the envelope is the entry before the last.
  EXPECT_EQ(sensor_.ReceivedRequests()[sensor_.ReceivedRequests().size() - 2][0], ILV_ID_SECURE);
  // The cancel travels plain.
  KPT_Cancel(link_);
  ASSERT_TRUE(sensor_.WaitForRequests(sensor_.ReceivedRequests().size(), std::chrono::seconds(5)));
  EXPECT_EQ(Echo(1), KPT_OK);
  const auto requests = sensor_.ReceivedRequests();
  // The echo after the cancel added two entries, envelope and inner frame, so the cancel is third
  // from the end. It matches a bare cancel frame, with no envelope around it.
  EXPECT_EQ(requests[requests.size() - 3], MakeIlvFrame(SensorSimulator::kCancel, {}));

  // Tunnelling cannot open beside it; the mode stays on.
  EXPECT_EQ(OpenTunnel(), KPT_ERR_OFFERED_ON);
  EXPECT_EQ(Echo(3), KPT_OK);

  // A flipped byte in the signature, or in the signed reply frame.
  for (int position : {-1, 5}) {
    // Position -1 counts from the end and hits the signature; 5 counts from the start and falls in
    // the signed frame. The setting covers one envelope only, so it is renewed for each pass.
    sensor_.Security().TamperNextEnvelope(position);
    EXPECT_EQ(Echo(4), KPT_ERR_NOT_VERIFIED) << position;
  }
  // A plain reply where the envelope is due.
  sensor_.ScriptReply(MakeIlvFrame(SensorSimulator::kEchoCommand, {0}));
  EXPECT_EQ(Echo(0), KPT_ERR_PLAIN_OFFERED);
  EXPECT_EQ(KPT_OfferedSecurityClose(link_), KPT_OK);
  EXPECT_EQ(Echo(2), KPT_OK);
  EXPECT_EQ(LastRequestIdentifier(), SensorSimulator::kEchoCommand);
  EXPECT_EQ(sensor_.ReceivedRequests().back()[0], SensorSimulator::kEchoCommand);
}

TEST_F(SecureChannelTest, OfferedSecurityOpenChecks) {
  // The random callback is missing here; the next call has it but passes a null link, so the two
  // errors are told apart.
  EXPECT_EQ(KPT_OfferedSecurityOpen(link_, nullptr, testing_pki::VerifyRsa, nullptr), KPT_ERR_OFFERED_CALLBACKS);
  EXPECT_EQ(KPT_OfferedSecurityOpen(nullptr, testing_pki::Random, testing_pki::VerifyRsa, nullptr), KPT_ERR_NULL);
  // This flag sits in the shared host state and makes the certificate callback turn the sensor
  // down; SetUp clears it before the next test.
  testing_pki::Host().refuseCertificate = true;
  EXPECT_EQ(OpenOffered(), KPT_ERR_CERT_REFUSED);
  EXPECT_EQ(Echo(2), KPT_OK);  // still plain
  EXPECT_EQ(sensor_.ReceivedRequests().back()[0], SensorSimulator::kEchoCommand);
}

TEST_F(SecureChannelTest, TunnelledExchangesAndMacLengths) {
  ASSERT_EQ(OpenTunnel(), KPT_OK);
  // The subject hashes handed to the host are those of the two certificates' subject names.
  for (const auto& [certificate, hash] :
       {std::pair{SensorIdentity().certificate, testing_pki::Host().sensorSubjectHash},
        std::pair{HostIdentity().certificate, testing_pki::Host().hostSubjectHash}}) {
    KptDerItem subject{};
    ASSERT_EQ(CertificateSubject(static_cast<uint32_t>(certificate.size()), certificate.data(), &subject), KPT_OK);
    // The hash covers the subject's content without its DER header, which is what
    // CertificateSubject returns.
    EXPECT_EQ(hash, testing_pki::Sha1(subject.data, subject.length));
  }
  EXPECT_EQ(OpenOffered(), KPT_ERR_TUNNEL_ON);

  // Request frame and counter of L bytes: MAC over (L - L mod 8) + 8 bytes, enciphered
  // (L + 8) rounded down to 8. Reply frame and counter of M bytes: MAC over M rounded up to 8.
  struct Case {
    size_t value;
    uint32_t mac, encrypt, verify;
  };
  // The echo frame and counter add 7 bytes to the value, and the reply one more for its status: a
  // value of 9 gives L = 16 and M = 17. For L = 16 the MAC covers 16 + 8 = 24 bytes, and for M =
  // 17 it covers 17 rounded up, also 24.
  const std::vector<Case> cases = {
      {9, 24, 24, 24},   // L 16 (an exact block: a whole zero block more), M 17
      {16, 24, 24, 24},  // L 23, M 24 (an exact block: nothing more)
      {12, 24, 24, 24},  // L 19, M 20
      {1, 16, 16, 16},   // L 8, M 9
  };
  for (const Case& c : cases) {
    // The callbacks append to these lists, so they are emptied before each exchange. Comparing
    // with a one-element list then checks both the length and that each callback ran exactly once.
    testing_pki::Host().macLengths.clear();
    testing_pki::Host().encryptLengths.clear();
    testing_pki::Host().verifyLengths.clear();
    ASSERT_EQ(Echo(c.value), KPT_OK) << c.value;
    EXPECT_EQ(testing_pki::Host().macLengths, std::vector<uint32_t>{c.mac}) << c.value;
    EXPECT_EQ(testing_pki::Host().encryptLengths, std::vector<uint32_t>{c.encrypt}) << c.value;
    EXPECT_EQ(testing_pki::Host().verifyLengths, std::vector<uint32_t>{c.verify}) << c.value;
  }

  // Descriptor requests travel plain, enrolment requests wrapped.
  char product[255], sensor[255], software[255];
  uint8_t status = 0;
  ASSERT_EQ(KPT_GetDescriptor(link_, KPT_DESCRIPTOR_FORMAT, &status, reinterpret_cast<uint8_t*>(product),
                              sizeof product, reinterpret_cast<uint8_t*>(sensor), sizeof sensor,
                              reinterpret_cast<uint8_t*>(software), sizeof software),
            KPT_OK);
  EXPECT_EQ(sensor_.ReceivedRequests().back()[0], KPT_ID_GET_DESCRIPTOR);

  // A flipped byte of the MAC, or of the enciphered frame.
  for (int position : {-1, 3}) {
    sensor_.Security().TamperNextEnvelope(position);
    // With a flip in the enciphered frame, just some failure is required; the exact code is pinned
    // down below for the MAC flip alone.
    EXPECT_NE(Echo(9), KPT_OK) << position;
  }
  sensor_.Security().TamperNextEnvelope(-1);
  EXPECT_EQ(Echo(9), KPT_ERR_NOT_VERIFIED);
  // A plain reply where the envelope is due.
  sensor_.ScriptReply(MakeIlvFrame(SensorSimulator::kEchoCommand, {0}));
  EXPECT_EQ(Echo(0), KPT_ERR_PLAIN_TUNNEL);
  EXPECT_EQ(KPT_TunnelingClose(link_), KPT_OK);
  EXPECT_EQ(Echo(2), KPT_OK);
  EXPECT_EQ(sensor_.ReceivedRequests().back()[0], SensorSimulator::kEchoCommand);
}

TEST_F(SecureChannelTest, TunnelOpenChecks) {
  uint8_t status = 0;
  int32_t embedded = 0;
  // The encrypt callback is missing and so is the host certificate, yet the callback error is the
  // one expected.
  EXPECT_EQ(KPT_TunnelingOpen(link_, testing_pki::MacSign, nullptr, testing_pki::MacVerify, testing_pki::Decrypt,
                              testing_pki::Init1, testing_pki::Init2, 0, nullptr, &status, &embedded),
            KPT_ERR_TUNNEL_CALLBACKS);
  // A host certificate the sensor cannot read: its refusal is status - 2455.
  const Bytes garbage = {0x30, 0x03, 0x01, 0x01, 0x00};
  // The sensor's refusal status is folded into the return value by adding the negative base, so
  // here, unlike in the certificate read, a refusal is a failing result.
  EXPECT_EQ(KPT_TunnelingOpen(link_, testing_pki::MacSign, testing_pki::Encrypt, testing_pki::MacVerify,
                              testing_pki::Decrypt, testing_pki::Init1, testing_pki::Init2,
                              static_cast<uint32_t>(garbage.size()), garbage.data(), &status, &embedded),
            simulators::SensorSecurity::kStatusRefused + KPT_AUTH_STATUS_BASE);
  EXPECT_EQ(Echo(2), KPT_OK);  // still plain
  EXPECT_EQ(sensor_.ReceivedRequests().back()[0], SensorSimulator::kEchoCommand);
}

}  // namespace
