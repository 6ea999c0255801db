#pragma once
// The security side of the simulated sensor: its key pair and certificate (given by a test),
// the security commands (serial number 0x80, certificate read 0x81 and store 0x82, PKCS #12
// token 0x83, the two authentication steps 0x84 and 0x85) and both secure modes on the envelope
// 0x86.
//
// Offered security: a wrapped request is its frame and a 4-byte counter; the reply envelope is
// status 0, the reply frame, the counter, the SHA-1 of the request's envelope value and an
// RSA/SHA-1 signature of the three.
//
// Tunnelling, agreed in the two authentication steps: the sensor sends its certificate and a
// 16-byte random; the host answers with the RSA-OAEP encryption, under the sensor's key, of a
// 24-byte triple-DES key followed by that random, and the host's RSA/SHA-1 signature of that
// ciphertext; the sensor checks both and answers with the CBC-MAC of its random under the new
// key. Requests and replies then travel as frame, counter and 8-byte CBC-MAC, enciphered in CBC
// mode with a zero IV (the reply's MAC covers frame and counter rounded up to a multiple of 8,
// the request's a whole zero block more when they are one already).

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace simulators {

using SecureBytes = std::vector<uint8_t>;

// Triple-DES (24-byte key, CBC, zero IV, whole blocks) shared with the tests' host callbacks.
SecureBytes TripleDesCbc(const SecureBytes& key, const uint8_t* bytes, size_t size, bool encrypt);
// The last enciphered block of the bytes (a multiple of 8).
SecureBytes TripleDesMac(const SecureBytes& key, const uint8_t* bytes, size_t size);

class SensorSecurity {
 public:
  static constexpr uint8_t kStatusRefused = 0xE0;
  static constexpr int32_t kEmbeddedRefused = -1;

  // The sensor's private key and certificate, both DER; none switches the commands off.
  void SetIdentity(SecureBytes privateKey, SecureBytes certificate);
  // The next wrapped reply gets one byte of its envelope value flipped (counted from the end
  // when negative).
  void TamperNextEnvelope(int position);
  // The anti-replay counter of the last PKCS #12 store and the certificate last stored (0x82).
  uint32_t LastAntiReplay() const;
  SecureBytes StoredCertificate() const;

  bool Handles(uint16_t identifier) const;
  // The reply frame of a security command.
  SecureBytes Answer(uint16_t identifier, const SecureBytes& value);

  // Unwraps a request envelope: the inner frame, or none when it fails its checks (the reply is
  // then the error frame).
  std::optional<SecureBytes> Unwrap(const SecureBytes& value);
  // Wraps a reply (or an asynchronous message) to the last unwrapped request.
  SecureBytes Wrap(const SecureBytes& frame);

 private:
  SecureBytes Refusal(uint16_t identifier) const;
  SecureBytes Sign(const SecureBytes& data) const;
  SecureBytes MutualAuth1(const SecureBytes& value);
  SecureBytes MutualAuth2(const SecureBytes& value);
  SecureBytes StorePkcs12(const SecureBytes& value);

  mutable std::mutex mutex_;
  SecureBytes privateKey_;
  SecureBytes certificate_;
  SecureBytes storedCertificate_;
  SecureBytes hostCertificate_;
  SecureBytes random_;
  SecureBytes sessionKey_;  // tunnelling is on while it is set
  uint32_t counter_ = 0;
  SecureBytes requestDigest_;
  uint32_t antiReplay_ = 0;
  std::optional<int> tamper_;
};

}  // namespace simulators
