// SHA-1, the DER walker over certificates and X9.84 biometric objects, and the X9.84 helpers.
// Every step of the walk checks the bytes it consumes against the bytes available.

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "sensor_kit/commands/KPT_Secure.h"

namespace {

constexpr uint8_t kSequence = 0x30, kInteger = 0x02, kBitString = 0x03, kOid = 0x06;
constexpr uint8_t kContext0 = 0xA0, kContext1 = 0xA1, kContext6 = 0xA6;
constexpr uint8_t kPrimitive0 = 0x80, kPrimitive1 = 0x81, kPrimitive2 = 0x82;
constexpr uint8_t kFormatList = 29, kFormatSingle = 19;

// sha1WithRSAEncryption and id-dsa-with-sha1.
constexpr uint8_t kSha1Rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
constexpr uint8_t kSha1Dsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03};

int Find(uint8_t tag, uint8_t occurrence, const KptDerItem& within, KptDerItem* value, uint8_t* header = nullptr) {
  uint8_t own = 0;
  return DerFindItem(tag, occurrence, within.length, within.data, value, header != nullptr ? header : &own);
}

bool Equals(const KptDerItem& item, const uint8_t* bytes, size_t size) {
  return item.length == size && std::memcmp(item.data, bytes, size) == 0;
}

}  // namespace

extern "C" {

int CalcShs(const uint8_t* bytes, uint32_t length, uint8_t* digest) {
  if ((bytes == nullptr && length != 0) || digest == nullptr) return KPT_ERR_NULL;
  unsigned int size = 0;
  static const uint8_t kNone = 0;
  if (EVP_Digest(bytes != nullptr ? bytes : &kNone, length, digest, &size, EVP_sha1(), nullptr) != 1) {
    return KPT_ERR_SECU_NO_MEMORY;
  }
  return KPT_OK;
}

int DerFindItem(uint8_t tag, uint8_t occurrence, uint32_t available, const uint8_t* element, KptDerItem* value,
                uint8_t* headerSize) {
  if (value != nullptr) *value = {0, nullptr};
  if (headerSize != nullptr) *headerSize = 0;
  if (element == nullptr || value == nullptr || headerSize == nullptr) return KPT_ERR_DER;
  uint32_t at = 0;
  uint8_t seen = 0;
  while (available - at >= 2) {
    const uint8_t* here = element + at;
    const uint32_t left = available - at;
    uint32_t header = 2;
    uint32_t length = here[1];
    if (here[1] == 0x81) {
      if (left < 3) return KPT_ERR_DER;
      length = here[2];
      header = 3;
    } else if (here[1] > 0x80) {
      if (left < 4) return KPT_ERR_DER;
      length = static_cast<uint32_t>(here[2]) << 8 | here[3];
      header = 4;
    }
    if (length > left - header) return KPT_ERR_DER;
    if (tag == 0 || here[0] == tag) {
      ++seen;
      if (seen >= occurrence) {
        // An INTEGER's sign byte and a BIT STRING's unused-bits count are not part of the value.
        if (length > 0 && ((here[0] == kInteger && here[header] == 0) || here[0] == kBitString)) {
          ++header;
          --length;
        }
        *value = {length, here + header};
        *headerSize = static_cast<uint8_t>(header);
        return KPT_OK;
      }
    }
    at += header + length;
  }
  return KPT_ERR_DER;
}

int CertificateSubject(uint32_t length, const uint8_t* certificate, KptDerItem* subject) {
  if (subject != nullptr) *subject = {0, nullptr};
  if (certificate == nullptr || subject == nullptr) return KPT_ERR_DER;
  KptDerItem outer, tbs;
  int result = Find(kSequence, 1, {length, certificate}, &outer);
  if (result == KPT_OK) result = Find(kSequence, 1, outer, &tbs);
  if (result == KPT_OK) result = Find(kSequence, 4, tbs, subject);
  return result;
}

int DecodeX984(const KptDerItem* object, uint8_t templateIndex, KptX984Template* templateOut,
               KptDerItem* applicationData, KptDerItem* signerId) {
  if (templateOut != nullptr) *templateOut = {0, 0, nullptr};
  if (applicationData != nullptr) *applicationData = {0, nullptr};
  if (signerId != nullptr) *signerId = {0, nullptr};
  if (object == nullptr || object->data == nullptr || object->length == 0 || templateIndex == 0) return KPT_ERR_X984;
  KptDerItem outer, content, list, entry, block;
  int result = Find(kSequence, 1, *object, &outer);
  if (result == KPT_OK) result = Find(kContext1, 1, outer, &content);
  if (result != KPT_OK) return result;
  KptDerItem wrapper;
  const bool listForm = Find(kContext0, 1, content, &wrapper) == KPT_OK;
  if (listForm) {
    result = Find(kSequence, 1, wrapper, &list);
  } else {
    list = content;
  }
  if (result == KPT_OK) result = Find(kSequence, templateIndex, list, &entry);
  if (result == KPT_OK) result = Find(kContext0, 1, entry, &block);
  if (result != KPT_OK) return result;

  KptDerItem security;
  if (Find(kContext6, 1, block, &security) == KPT_OK) {
    KptDerItem format, formatByte, identity;
    result = Find(kContext0, 1, security, &format);
    if (result == KPT_OK) result = Find(kPrimitive1, 1, format, &formatByte);
    if (result != KPT_OK) return result;
    if (formatByte.length != 1 || formatByte.data[0] != (listForm ? kFormatList : kFormatSingle)) return KPT_ERR_X984;
    result = Find(kContext1, 1, security, &identity);
    if (result == KPT_OK && listForm) {
      KptDerItem inner;
      result = Find(kSequence, 1, identity, &inner);
      identity = inner;
    }
    if (result != KPT_OK) return result;
    KptDerItem found;
    if (signerId != nullptr && Find(kPrimitive1, 1, identity, &found) == KPT_OK) *signerId = found;
    if (applicationData != nullptr && Find(kPrimitive2, 1, identity, &found) == KPT_OK) *applicationData = found;
  }

  if (templateOut == nullptr) return KPT_OK;
  KptDerItem bytes;
  result = Find(kPrimitive1, 1, block, &bytes);
  if (result != KPT_OK) return result;
  if (bytes.length == 0) return KPT_ERR_DER;
  auto* copy = static_cast<uint8_t*>(std::malloc(bytes.length));
  if (copy == nullptr) return KPT_ERR_SECU_NO_MEMORY;
  std::memcpy(copy, bytes.data + 1, bytes.length - 1);
  *templateOut = {bytes.length - 1, bytes.data[0], copy};
  return KPT_OK;
}

int FreeTemplate(KptX984Template* templateBlock) {
  if (templateBlock != nullptr) {
    std::free(templateBlock->data);
    templateBlock->data = nullptr;
    templateBlock->length = 0;
  }
  return KPT_OK;
}

int GetSignX984(const KptDerItem* object, KptDerItem* signature, KptDerItem* signedPart, KptDerItem* algorithm) {
  for (KptDerItem* out : {signature, signedPart, algorithm}) {
    if (out != nullptr) *out = {0, nullptr};
  }
  if (object == nullptr || object->data == nullptr || signature == nullptr || signedPart == nullptr ||
      algorithm == nullptr) {
    return KPT_ERR_DER;
  }
  KptDerItem outer, first, second, block, own;
  uint8_t firstHeader = 0, secondHeader = 0;
  int result = Find(kSequence, 1, *object, &outer);
  if (result == KPT_OK) result = Find(kContext1, 1, outer, &first, &firstHeader);
  if (result == KPT_OK) result = Find(kContext1, 2, outer, &second, &secondHeader);
  if (result == KPT_OK) result = Find(kContext0, 1, second, &block);
  if (result == KPT_OK) result = Find(kPrimitive1, 1, block, signature);
  if (result == KPT_OK) result = Find(kContext0, 1, block, &own);
  if (result == KPT_OK && Find(kOid, 1, own, algorithm) != KPT_OK) result = Find(kPrimitive0, 1, own, algorithm);
  if (result != KPT_OK) {
    *signature = *algorithm = {0, nullptr};
    return result;
  }
  // The signed part runs from the first [1] element up to the second.
  const uint8_t* start = first.data - firstHeader;
  const uint8_t* end = second.data - secondHeader;
  *signedPart = {static_cast<uint32_t>(end - start), start};
  return KPT_OK;
}

int VerifSignX984_(uint32_t objectLength, const uint8_t* object, uint32_t certificateLength, const uint8_t* certificate,
                   KptVerifSignatureFn verifyRsa, KptVerifSignatureFn verifyDsa, int* result) {
  if (object == nullptr || result == nullptr) return KPT_ERR_X984;
  *result = 0;
  const KptDerItem whole{objectLength, object};
  KptDerItem signer;
  int status = DecodeX984(&whole, 1, nullptr, nullptr, &signer);
  if (status != KPT_OK) return status;
  if (signer.length != KPT_SHA1_SIZE) return KPT_ERR_SIGNER_LENGTH;
  uint8_t digest[KPT_SHA1_SIZE];
  status = CalcShs(certificate, certificate != nullptr ? certificateLength : 0, digest);
  if (status != KPT_OK) return status;
  if (std::memcmp(digest, signer.data, sizeof digest) != 0) return KPT_ERR_SIGNER;
  KptDerItem signature, signedPart, algorithm;
  status = GetSignX984(&whole, &signature, &signedPart, &algorithm);
  if (status != KPT_OK) return status;
  KptVerifSignatureFn verify;
  if (Equals(algorithm, kSha1Rsa, sizeof kSha1Rsa)) {
    if (verifyRsa == nullptr) return KPT_ERR_NO_RSA;
    verify = verifyRsa;
  } else if (Equals(algorithm, kSha1Dsa, sizeof kSha1Dsa)) {
    if (verifyDsa == nullptr) return KPT_ERR_NO_DSA;
    verify = verifyDsa;
  } else {
    return KPT_ERR_ALGORITHM;
  }
  return verify(certificateLength, const_cast<uint8_t*>(certificate), signature.length,
                const_cast<uint8_t*>(signature.data), signedPart.length, const_cast<uint8_t*>(signedPart.data), result);
}

}  // extern "C"
