#pragma once
// A small DER writer for tests: X9.84 biometric objects as the sensor writes them (one template
// or a list of them, each with its format byte, signer identifier and application data), signed
// with RSA/SHA-1 by a key the test holds.

#include <initializer_list>
#include <vector>

#include "testing/SecureHost.h"

namespace testing_pki {

inline Bytes Der(uint8_t tag, const Bytes& value) {
  Bytes out{tag};
  if (value.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(value.size()));
  } else if (value.size() < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(value.size())});
  } else {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())});
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline const Bytes kSha1Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
inline const Bytes kSha1Dsa = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x03};

struct X984Spec {
  std::vector<Bytes> templates;  // first byte the type
  bool listForm = false;
  Bytes signerId;
  Bytes applicationData;
  Bytes algorithm = kSha1Rsa;
  uint8_t format = 0;  // 0: 29 or 19 by form
};

// An X9.84 object as the sensor writes it, signed with the key.
inline Bytes X984(const X984Spec& spec, const Bytes& privateKey) {
  const uint8_t format = spec.format != 0 ? spec.format : (spec.listForm ? 29 : 19);
  Bytes identity = Cat({Der(0x81, spec.signerId), Der(0x82, spec.applicationData)});
  if (spec.listForm) identity = Der(0x30, identity);
  const Bytes security = Der(0xA6, Cat({Der(0xA0, Der(0x81, {format})), Der(0xA1, identity)}));
  Bytes list;
  for (const Bytes& bytes : spec.templates) list = Cat({list, Der(0x30, Der(0xA0, Cat({security, Der(0x81, bytes)})))});
  const Bytes content = Der(0xA1, spec.listForm ? Der(0xA0, Der(0x30, list)) : list);
  const Bytes signature = testing_pki::SignSha1(privateKey, content.data(), content.size());
  const Bytes signatureBlock = Der(0xA1, Der(0xA0, Cat({Der(0xA0, Der(0x06, spec.algorithm)), Der(0x81, signature)})));
  return Der(0x30, Cat({Der(0x02, {0x01}), content, signatureBlock}));
}

}  // namespace testing_pki
