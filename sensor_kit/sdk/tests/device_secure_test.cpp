// The template list's X9.84 methods over objects of the DER writer, and the device's secure
// methods against the simulated sensor.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sensor_kit/sdk/C_LUMERI_Device.h"
#include "sensor_kit/sdk/SdkStatus.h"
#include "simulators/SensorSimulator.h"
#include "testing/SecureHost.h"
#include "testing/X984Writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using lumeri_sdk::C_LUMERI_Device;
using lumeri_sdk::C_LUMERI_TemplateList;
using lumeri_sdk::T_LUMERI_TYPE_TEMPLATE;

const testing_pki::Identity& SensorIdentity() {
  static const testing_pki::Identity identity = testing_pki::MakeIdentity("simulated sensor");
  return identity;
}

Bytes SignedObject(const Bytes& certificate) {
  testing_pki::X984Spec spec;
  spec.listForm = true;
  spec.templates = {{0x02, 1, 2, 3}, {0x35, 4, 5}};
  spec.signerId = testing_pki::Sha1(certificate.data(), certificate.size());
  spec.applicationData = {'a', 'p', 'p'};
  return testing_pki::X984(spec, SensorIdentity().privateKey);
}

TEST(TemplateListX984, StoresExtractsAndVerifies) {
  const Bytes& certificate = SensorIdentity().certificate;
  const Bytes object = SignedObject(certificate);
  const uint32_t size = static_cast<uint32_t>(object.size());
  C_LUMERI_TemplateList list;
  ASSERT_EQ(list.PutX984(size, object.data()), 0);
  const Bytes other = {0x30, 0x00};
  EXPECT_EQ(list.PutX984(2, other.data()), lumeri_sdk::kSdkAlreadyPresent);
  EXPECT_EQ(list.PutX984(2, nullptr), lumeri_sdk::kSdkInvalidParameter);
  uint32_t storedSize = 0;
  uint8_t* stored = nullptr;
  ASSERT_EQ(list.GetX984(storedSize, stored), 0);
  EXPECT_EQ(Bytes(stored, stored + storedSize), object);

  // Templates 1 and 2 of the object are appended in turn.
  for (uint8_t index : {1, 2}) {
    T_LUMERI_TYPE_TEMPLATE type = -1;
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    ASSERT_EQ(list.ExtractTemplateX984(size, object.data(), index, type, length, bytes), 0);
    EXPECT_EQ(type, index == 1 ? 0x02 : 0x35);
    EXPECT_EQ(length, index == 1 ? 3u : 2u);
  }
  uint8_t count = 0;
  list.GetNbTemplate(count);
  EXPECT_EQ(count, 2);
  T_LUMERI_TYPE_TEMPLATE type = 0;
  uint32_t length = 0;
  uint8_t* bytes = nullptr;
  EXPECT_EQ(list.ExtractTemplateX984(size, object.data(), 0, type, length, bytes), lumeri_sdk::kSdkInvalidParameter);

  uint8_t* data = nullptr;  // starts null, still receives the data
  ASSERT_EQ(list.ExtractDataX984(size, object.data(), length, data), 0);
  EXPECT_EQ(std::string(data, data + length), "app");
  ASSERT_EQ(list.ExtractSignerIdX984(size, object.data(), length, data), 0);
  EXPECT_EQ(Bytes(data, data + length), testing_pki::Sha1(certificate.data(), certificate.size()));

  int verdict = -1;
  EXPECT_EQ(list.VerifSignX984(size, object.data(), static_cast<uint32_t>(certificate.size()), certificate.data(),
                               testing_pki::VerifyRsa, nullptr, &verdict),
            0);
  EXPECT_EQ(verdict, 1);
  Bytes tampered = object;
  tampered[tampered.size() - 1] ^= 0x01;
  EXPECT_EQ(list.VerifSignX984(size, tampered.data(), static_cast<uint32_t>(certificate.size()), certificate.data(),
                               testing_pki::VerifyRsa, nullptr, &verdict),
            0);
  EXPECT_EQ(verdict, 0);
  // Another certificate than the signer's: the identity differs.
  const testing_pki::Identity stranger = testing_pki::MakeIdentity("other");
  EXPECT_EQ(list.VerifSignX984(size, object.data(), static_cast<uint32_t>(stranger.certificate.size()),
                               stranger.certificate.data(), testing_pki::VerifyRsa, nullptr, &verdict),
            lumeri_sdk::kSdkCertificateIdentity);

  // Copies keep the object, its data and index, not the signer identity; a reset forgets them.
  list.SetPkX984Index(2);
  C_LUMERI_TemplateList copy(list);
  ASSERT_EQ(copy.GetX984(storedSize, stored), 0);
  EXPECT_EQ(Bytes(stored, stored + storedSize), object);
  uint8_t copied = 0;
  copy.GetNbTemplate(copied);
  EXPECT_EQ(copied, 2);
}

class SecureDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sensor_.Security().SetIdentity(SensorIdentity().privateKey, SensorIdentity().certificate);
    ::setenv("QV_SERIAL_PORTS", ("COM5=" + sensor_.PortPath()).c_str(), 1);
    sensor_.Start();
    ASSERT_EQ(device_.OpenDevice(5, 115200), 0);
  }
  void TearDown() override { device_.CloseDevice(); }

  simulators::SensorSimulator sensor_;
  C_LUMERI_Device device_;
};

TEST_F(SecureDeviceTest, ConfigurationAndCertificates) {
  // Exactly 24 bytes of serial number: the byte after them is the caller's.
  uint8_t serial[25];
  std::fill(std::begin(serial), std::end(serial), 0xAA);
  uint8_t config = 0;
  uint16_t far = 0;
  EXPECT_EQ(device_.GetSecuConfig(serial, &config, nullptr), lumeri_sdk::kSdkInvalidParameter);
  ASSERT_EQ(device_.GetSecuConfig(serial, &config, &far), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(serial)), "SIM-SECURE-0001");
  EXPECT_EQ(serial[24], 0xAA);
  EXPECT_EQ(config, 3);
  EXPECT_EQ(far, 5);

  uint32_t size = 0;
  uint8_t* certificate = nullptr;
  EXPECT_EQ(device_.SecuReadCertificate(0, nullptr, &certificate), lumeri_sdk::kSdkInvalidParameter);
  ASSERT_EQ(device_.SecuReadCertificate(0, &size, &certificate), 0);
  EXPECT_EQ(Bytes(certificate, certificate + size), SensorIdentity().certificate);
  EXPECT_NE(device_.SecuReadCertificate(1, &size, &certificate), 0);

  EXPECT_EQ(device_.SecuStoCertif(10, nullptr), lumeri_sdk::kSdkInvalidParameter);
  const Bytes& stored = SensorIdentity().certificate;
  ASSERT_EQ(device_.SecuStoCertif(static_cast<uint32_t>(stored.size()), stored.data()), 0);
  EXPECT_EQ(sensor_.Security().StoredCertificate(), stored);
}

TEST_F(SecureDeviceTest, NewKeysAreTakenAtTheNextOfferedSecurityOpen) {
  testing_pki::Host() = {};
  ASSERT_EQ(device_.OfferedSecuOpen(testing_pki::Random, testing_pki::VerifyRsa), 0);
  char product[64], sensorText[64], software[64];
  ASSERT_EQ(device_.CopyDescriptors(product, sensorText, software, sizeof product), 0);
  EXPECT_EQ(device_.TunnelingOpen(testing_pki::MacSign, testing_pki::Encrypt, testing_pki::MacVerify,
                                  testing_pki::Decrypt, testing_pki::Init1, testing_pki::Init2, 0, nullptr),
            lumeri_sdk::kSdkSecurity);
  ASSERT_EQ(device_.OfferedSecuClose(), 0);

  // A token with new keys; a replayed counter is refused.
  const testing_pki::Identity fresh = testing_pki::MakeIdentity("new keys");
  const Bytes token = testing_pki::MakePkcs12(fresh);
  EXPECT_EQ(device_.SecuStoPkcs12(5, nullptr, 1), lumeri_sdk::kSdkInvalidParameter);
  ASSERT_EQ(device_.SecuStoPkcs12(static_cast<uint32_t>(token.size()), token.data(), 7), 0);
  EXPECT_EQ(sensor_.Security().LastAntiReplay(), 7u);
  EXPECT_NE(device_.SecuStoPkcs12(static_cast<uint32_t>(token.size()), token.data(), 7), 0);

  // The sensor now signs with the new key: the certificate is read again and the replies check.
  testing_pki::Host().refuseCertificate = false;
  ASSERT_EQ(device_.OfferedSecuOpen(testing_pki::Random, testing_pki::VerifyRsa, testing_pki::CheckCertificate), 0);
  uint8_t serial[24], config = 0;
  uint16_t far = 0;
  EXPECT_EQ(device_.GetSecuConfig(serial, &config, &far), 0);
  const auto requests = sensor_.ReceivedRequests();
  EXPECT_EQ(requests[requests.size() - 2][0], simulators::SensorSimulator::kSecureEnvelope);
  sensor_.Security().TamperNextEnvelope(-1);
  EXPECT_EQ(device_.GetSecuConfig(serial, &config, &far), lumeri_sdk::kSdkSecurity);
}

TEST_F(SecureDeviceTest, VerifySendsTheX984ObjectWithItsIndex) {
  const Bytes object = SignedObject(SensorIdentity().certificate);
  C_LUMERI_TemplateList list;
  ASSERT_EQ(list.PutX984(static_cast<uint32_t>(object.size()), object.data()), 0);
  list.SetPkX984Index(2);
  // Only the request matters: a ready answer spares the sensor's matching.
  sensor_.ScriptReply(simulators::MakeIlvFrame(0x23, {0x00}));
  uint32_t score = 0;
  device_.VerifyMatch(5, list, list, &score);
  // Probe and references: the object alone as type 0x55, the index as the count.
  const Bytes request = sensor_.ReceivedRequests().back();
  const Bytes counted = {0x54, 0x01, 0x00, 0x02, 0x55};
  size_t found = 0;
  for (auto at = request.begin();
       (at = std::search(at, request.end(), counted.begin(), counted.end())) != request.end(); ++at) {
    ++found;
  }
  EXPECT_EQ(found, 2u);
  EXPECT_NE(std::search(request.begin(), request.end(), object.begin(), object.end()), request.end());
}

}  // namespace
