#pragma once
// The host's side of the sensor's secure modes for tests: an RSA key pair and self-signed
// certificate made with OpenSSL (one for the host, one for the simulated sensor), and the
// callbacks the secure channel calls (RSA/SHA-1 checks, random bytes, triple-DES under the
// session key the two authentication steps agree with the simulated sensor). The callbacks take
// no argument of their own, so their state is one process-wide record.

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "simulators/SensorSecurity.h"

namespace testing_pki {

using Bytes = std::vector<uint8_t>;

struct Identity {
  Bytes privateKey;   // DER
  Bytes certificate;  // DER
};

// A fresh RSA key (1024 bits unless asked; a TLS peer wants 2048) and a self-signed certificate
// for the common name.
inline Identity MakeIdentity(const char* commonName, unsigned bits = 1024) {
  Identity identity;
  EVP_PKEY* key = EVP_RSA_gen(bits);
  X509* certificate = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  unsigned char* der = nullptr;
  int length = i2d_PrivateKey(key, &der);
  identity.privateKey.assign(der, der + length);
  OPENSSL_clear_free(der, static_cast<size_t>(length));
  der = nullptr;
  length = i2d_X509(certificate, &der);
  identity.certificate.assign(der, der + length);
  OPENSSL_free(der);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return identity;
}

// A PKCS #12 token (empty password) holding the identity.
inline Bytes MakePkcs12(const Identity& identity) {
  const unsigned char* at = identity.privateKey.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(identity.privateKey.size()));
  at = identity.certificate.data();
  X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(identity.certificate.size()));
  PKCS12* token = PKCS12_create("", "sensor", key, certificate, nullptr, 0, 0, 0, 0, 0);
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(token, &der);
  Bytes bytes(der, der + length);
  OPENSSL_free(der);
  PKCS12_free(token);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return bytes;
}

inline Bytes Sha1(const uint8_t* bytes, size_t size) {
  Bytes digest(20);
  unsigned int length = 0;
  EVP_Digest(bytes, size, digest.data(), &length, EVP_sha1(), nullptr);
  return digest;
}

inline Bytes SignSha1(const Bytes& privateKey, const uint8_t* data, size_t size) {
  const unsigned char* at = privateKey.data();
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(privateKey.size()));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t length = 0;
  EVP_DigestSignInit(context, nullptr, EVP_sha1(), nullptr, key);
  EVP_DigestSign(context, nullptr, &length, data, size);
  Bytes signature(length);
  EVP_DigestSign(context, signature.data(), &length, data, size);
  signature.resize(length);
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return signature;
}

// The state of the host callbacks.
struct HostState {
  Identity host;
  Bytes sessionKey;
  Bytes sensorRandom;
  Bytes answer;  // the host's answer of the first authentication step
  Bytes sensorSubjectHash, hostSubjectHash;
  // Lengths the channel handed to the callbacks, in order.
  std::vector<uint32_t> macLengths, encryptLengths, verifyLengths;
  bool refuseCertificate = false;
};

inline HostState& Host() {
  static HostState state;
  return state;
}

inline int VerifyRsa(uint32_t certificateLength, uint8_t* certificate, uint32_t signatureLength, uint8_t* signature,
                     uint32_t dataLength, uint8_t* data, int* verified) {
  *verified = 0;
  const unsigned char* at = certificate;
  X509* parsed = d2i_X509(nullptr, &at, certificateLength);
  if (parsed == nullptr) return -1;
  EVP_PKEY* key = X509_get_pubkey(parsed);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  *verified = EVP_DigestVerifyInit(context, nullptr, EVP_sha1(), nullptr, key) == 1 &&
              EVP_DigestVerify(context, signature, signatureLength, data, dataLength) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  X509_free(parsed);
  return 0;
}

inline int Random(uint32_t count, uint8_t* bytes) { return RAND_bytes(bytes, static_cast<int>(count)) == 1 ? 0 : -1; }

inline int CheckCertificate(uint32_t, uint8_t*, int* accepted) {
  *accepted = Host().refuseCertificate ? 0 : 1;
  return 0;
}

inline int MacSign(uint32_t length, uint8_t* bytes, uint8_t* mac) {
  Host().macLengths.push_back(length);
  const Bytes computed = simulators::TripleDesMac(Host().sessionKey, bytes, length);
  if (computed.size() != 8) return -1;
  std::memcpy(mac, computed.data(), 8);
  return 0;
}

inline int Crypt(uint32_t length, uint8_t* source, uint8_t* destination, bool encrypt) {
  const Bytes out = simulators::TripleDesCbc(Host().sessionKey, source, length, encrypt);
  if (out.size() != length) return -1;
  std::memcpy(destination, out.data(), length);
  return 0;
}

inline int Encrypt(uint32_t length, uint8_t* source, uint8_t* destination) {
  Host().encryptLengths.push_back(length);
  return Crypt(length, source, destination, true);
}

inline int Decrypt(uint32_t length, uint8_t* source, uint8_t* destination) {
  return Crypt(length, source, destination, false);
}

inline int MacVerify(uint32_t length, uint8_t* bytes, uint8_t* mac, int* verified) {
  Host().verifyLengths.push_back(length);
  const Bytes computed = simulators::TripleDesMac(Host().sessionKey, bytes, length);
  *verified = computed.size() == 8 && std::memcmp(computed.data(), mac, 8) == 0;
  return 0;
}

// The session key and the sensor's random, encrypted to the sensor and signed by the host.
inline int Init1(uint32_t randomLength, uint8_t* random, uint32_t certificateLength, uint8_t* certificate, uint32_t,
                 uint8_t* sensorSubjectHash, uint32_t, uint8_t* hostSubjectHash, uint32_t* answerLength,
                 uint8_t** answer, uint32_t) {
  HostState& host = Host();
  host.sensorRandom.assign(random, random + randomLength);
  host.sensorSubjectHash.assign(sensorSubjectHash, sensorSubjectHash + 20);
  host.hostSubjectHash.assign(hostSubjectHash, hostSubjectHash + 20);
  host.sessionKey.assign(24, 0);
  RAND_bytes(host.sessionKey.data(), 24);
  Bytes plain = host.sessionKey;
  plain.insert(plain.end(), random, random + randomLength);
  const unsigned char* at = certificate;
  X509* parsed = d2i_X509(nullptr, &at, certificateLength);
  if (parsed == nullptr) return -1;
  EVP_PKEY* key = X509_get_pubkey(parsed);
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key, nullptr);
  size_t size = 0;
  EVP_PKEY_encrypt_init(context);
  EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING);
  EVP_PKEY_encrypt(context, nullptr, &size, plain.data(), plain.size());
  Bytes cipher(size);
  const int encrypted = EVP_PKEY_encrypt(context, cipher.data(), &size, plain.data(), plain.size());
  EVP_PKEY_CTX_free(context);
  EVP_PKEY_free(key);
  X509_free(parsed);
  if (encrypted != 1) return -1;
  cipher.resize(size);
  const Bytes signature = SignSha1(host.host.privateKey, cipher.data(), cipher.size());
  host.answer = cipher;
  host.answer.insert(host.answer.end(), signature.begin(), signature.end());
  *answerLength = static_cast<uint32_t>(host.answer.size());
  *answer = host.answer.data();
  return 0;
}

// The sensor proves it holds the key: the MAC of its random.
inline int Init2(uint32_t length, uint8_t* answer) {
  const Bytes expected =
      simulators::TripleDesMac(Host().sessionKey, Host().sensorRandom.data(), Host().sensorRandom.size());
  return length == expected.size() && std::memcmp(answer, expected.data(), length) == 0 ? 0 : -77;
}

}  // namespace testing_pki
