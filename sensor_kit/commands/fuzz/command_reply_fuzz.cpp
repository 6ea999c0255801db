// The sensor's replies to the biometric, database and security commands, plain or inside the
// envelopes of the two secure modes. The input's first byte picks the command, its second the
// mode; the rest are the frames the sensor sends, each behind a 16-bit little-endian length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sensor_kit/commands/ILV.h"
#include "sensor_kit/commands/KPT100.h"
#include "sensor_kit/commands/KPT_Bio.h"
#include "sensor_kit/commands/KPT_Secure.h"
#include "sensor_kit/commands/KPT_SecureChannel.h"
#include "sensor_kit/commands/fuzz/InputLink.h"

namespace {

// The secure modes' keys are the host's: here every signature holds and ciphers change nothing.
int Sign(uint32_t, uint8_t*, uint8_t* mac) {
  std::memset(mac, 0, 8);
  return 0;
}
int Crypt(uint32_t length, uint8_t* source, uint8_t* destination) {
  std::memmove(destination, source, length);
  return 0;
}
int VerifySign(uint32_t, uint8_t*, uint8_t*, int* verified) {
  *verified = 1;
  return 0;
}
int Random(uint32_t count, uint8_t* bytes) {
  std::memset(bytes, 7, count);
  return 0;
}
int VerifySignature(uint32_t, uint8_t*, uint32_t, uint8_t*, uint32_t, uint8_t*, int* verified) {
  *verified = 1;
  return 0;
}

KptLinkContext* g_link = nullptr;

// In the offered mode a reply carries the counter and the digest of the request it answers,
// which the input cannot know: they are written after the envelope's inner frame.
void MendOfferedReply(uint8_t* frame, uint32_t size) {
  if (ILV_Check(frame, size) != ILV_OK || ILV_GetIdentifier(frame) != ILV_ID_SECURE) return;
  uint8_t* value = ILV_GetValue(frame);
  const uint32_t length = ILV_GetLength(frame);
  uint32_t inner = 0;
  if (length < 1 || ILV_CheckWithin(value + 1, length - 1, &inner) != ILV_OK) return;
  if (length - 1 - inner < sizeof(uint32_t) + KPT_SHA1_SIZE) return;
  const KptSecureState& secure = kpt100::SecureStateOf(g_link);
  uint8_t* at = value + 1 + inner;
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(secure.counter >> (8 * i));
  std::memcpy(at + 4, secure.digest, KPT_SHA1_SIZE);
}

void Run(KptLinkContext* link, uint8_t command) {
  uint8_t status = 0, result = 0, item38 = 0, first = 0;
  int32_t embedded = 0;
  uint32_t record = 0, ffd = 0;
  switch (command % 10) {
    case 0: {
      uint8_t product[32], sensor[32], software[32];
      KPT_GetDescriptor(link, 0, &status, product, sizeof product, sensor, sizeof sensor, software, sizeof software);
      break;
    }
    case 1: {
      uint8_t store[2][16];
      IlvBuffer templates[2] = {{sizeof store[0], store[0]}, {sizeof store[1], store[1]}};
      KptExportRequest exported{templates, 1};
      KPT_Bio_Enroll(link, 0, 1, 0, 2, 0, 0, 0, nullptr, 0, &exported, nullptr, &result, &record, &status);
      break;
    }
    case 2: {
      uint8_t userBytes[8], fieldBytes[2][4];
      IlvBuffer user{sizeof userBytes, userBytes};
      IlvBuffer fields[2] = {{4, fieldBytes[0]}, {4, fieldBytes[1]}};
      uint32_t fieldCount = 2;
      KPT_Bio_Identify(link, 0, 5, 0, 0, &result, &record, &user, &fieldCount, fields, &ffd, &status);
      break;
    }
    case 3: {
      static const uint8_t kTemplate[] = {0xA1, 0xA2};
      const KptTemplateRecord one[] = {{sizeof kTemplate, kTemplate, 0x02, 0}};
      uint8_t second = 0;
      KPT_Bio_VerifyMatch(link, 1, one, 1, one, 0, &result, &second, &ffd, &status);
      break;
    }
    case 4: {
      uint8_t data[16];
      uint32_t size = sizeof data;
      KPT_BioDB_GetData(link, 0, 1, 1, &size, data, &status, &embedded);
      break;
    }
    case 5: {
      uint8_t entryBytes[2][4];
      KptPublicListEntry entries[2] = {{0, {4, entryBytes[0]}}, {0, {4, entryBytes[1]}}};
      uint32_t count = 2;
      KPT_BioDB_GetPublicListData(link, 0, 1, &count, entries, &status);
      break;
    }
    case 6: {
      KptFieldDescriptor fields[4];
      uint32_t capacity = 0, used = 0, fieldCount = 4;
      KPT_BioDB_GetBaseConfig(link, 0, &first, &capacity, &used, &fieldCount, fields, &item38, &status, &embedded);
      break;
    }
    case 7: {
      static const uint8_t kKey[] = {'A', 'B', 'C'};
      KPT_BioDB_FindUser(link, 0, 0, sizeof kKey, kKey, &record, &status, &embedded);
      break;
    }
    case 8: {
      uint8_t serial[KPT_SECU_SERIAL_SIZE], config = 0;
      uint16_t far = 0;
      KPT_SECU_GetSerialNumber(link, serial, &config, &far, &status);
      break;
    }
    default: {
      KptSecuBlock certificate{0, nullptr};
      if (KPT_SecuReadCertificate(link, 0, &certificate, &status, &embedded) == KPT_OK)
        KPT_SecuReadCertificateFree(&certificate);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  KptLinkContext* link = fuzz_link::Open(data + 2, size - 2);
  if (link == nullptr) return 0;
  KptSecureState& secure = kpt100::SecureStateOf(link);
  if (data[1] % 3 == 1) {
    secure.mac = Sign;
    secure.encrypt = Crypt;
    secure.macVerify = VerifySign;
    secure.decrypt = Crypt;
  } else if (data[1] % 3 == 2) {
    // The link frees the device's certificate when it closes.
    auto* certificate = static_cast<uint8_t*>(std::malloc(2));
    certificate[0] = 0x30;
    certificate[1] = 0x00;
    secure.random = Random;
    secure.verify = VerifySignature;
    secure.deviceCertificate = {2, certificate};
    g_link = link;
    fuzz_link::g_mendFrame = MendOfferedReply;
  }
  Run(link, data[0]);
  KPT_CloseCom(&link);
  return 0;
}
