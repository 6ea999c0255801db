#pragma once
// The secure-mode state of one link and the two steps the link runs on every frame while a mode
// is on: wrapping a request into the envelope 0x86 and checking (and unwrapping) a reply.
// The fields are set and cleared only while no exchange runs; the counter and digest are written
// by the send of the exchange that owns the transaction lock and read by its receive.

#include <cstdint>
#include <vector>

#include "sensor_kit/commands/KPT_Secure.h"

struct KptSecureState {
  KptSecuBlock deviceCertificate{0, nullptr};
  uint32_t counter = 0;
  KptTripleDesSignFn mac = nullptr;
  KptTripleDesCryptFn encrypt = nullptr;
  KptTripleDesVerifSignFn macVerify = nullptr;
  KptTripleDesCryptFn decrypt = nullptr;
  KptGenRandomFn random = nullptr;
  KptVerifSignatureFn verify = nullptr;
  uint8_t digest[KPT_SHA1_SIZE] = {};

  bool Tunnelling() const { return mac != nullptr; }
  bool Offered() const { return random != nullptr; }
};

namespace kpt100 {

// The link's state (the link layer owns it).
KptSecureState& SecureStateOf(KptLinkContext* context);

// Builds the envelope of a request of `size` bytes into `envelope`; leaves it empty when the
// request travels plain. 0 or the error of a callback.
int SecureWrap(KptSecureState& state, const uint8_t* frame, uint32_t size, std::vector<uint8_t>* envelope);
// Checks a received frame in a secure mode and, for an envelope, moves its inner frame to the
// start of the buffer and sets the size to it. A nonzero embedded error of the envelope goes to
// `embedded` and is the result.
int SecureCheck(KptSecureState& state, uint8_t* frame, uint32_t* size, int32_t* embedded);
// Frees the stored device certificate.
void ForgetCertificate(KptSecureState& state);

}  // namespace kpt100
