#include "simulators/SensorSecurity.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "simulators/SensorSimulator.h"

namespace simulators {
namespace {

constexpr uint16_t kSerial = 0x80, kReadCertificate = 0x81, kStoreCertificate = 0x82, kStorePkcs12 = 0x83,
                   kAuth1 = 0x84, kAuth2 = 0x85;
constexpr uint8_t kTagCertificate = 'P', kTagToken = 'Q', kTagRandom = 'R';
constexpr size_t kKeySize = 24, kRandomSize = 16, kCounterSize = 4, kMacSize = 8, kDigestSize = 20;
constexpr char kSerialNumber[] = "SIM-SECURE-0001";
constexpr uint8_t kSecurityConfig = 0x03;
constexpr uint16_t kFar = 5;

struct Deleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
  void operator()(PKCS12* token) const { PKCS12_free(token); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleter>;

Owned<EVP_PKEY> PrivateKey(const SecureBytes& der) {
  const unsigned char* at = der.data();
  return Owned<EVP_PKEY>(d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(der.size())));
}

Owned<EVP_PKEY> PublicKeyOf(const SecureBytes& certificate) {
  const unsigned char* at = certificate.data();
  Owned<X509> parsed(d2i_X509(nullptr, &at, static_cast<long>(certificate.size())));
  return Owned<EVP_PKEY>(parsed ? X509_get_pubkey(parsed.get()) : nullptr);
}

SecureBytes Sha1(const uint8_t* bytes, size_t size) {
  SecureBytes digest(kDigestSize);
  unsigned int length = 0;
  EVP_Digest(bytes, size, digest.data(), &length, EVP_sha1(), nullptr);
  return digest;
}

bool VerifyRsaSha1(EVP_PKEY* key, const SecureBytes& data, const uint8_t* signature, size_t size) {
  Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  return key != nullptr && context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, key) == 1 &&
         EVP_DigestVerify(context.get(), signature, size, data.data(), data.size()) == 1;
}

void Put16(SecureBytes& out, size_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(SecureBytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

uint32_t Read32(const uint8_t* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void PutTagged(SecureBytes& out, uint8_t tag, const SecureBytes& bytes) {
  out.push_back(tag);
  Put16(out, bytes.size());
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A tagged block of a request at `at`; none when it is not there whole.
std::optional<SecureBytes> TakeTagged(const SecureBytes& value, size_t* at, uint8_t tag) {
  if (value.size() - *at < 3 || value[*at] != tag) return std::nullopt;
  const size_t length = value[*at + 1] | value[*at + 2] << 8;
  if (value.size() - *at - 3 < length) return std::nullopt;
  SecureBytes bytes(value.begin() + static_cast<long>(*at + 3), value.begin() + static_cast<long>(*at + 3 + length));
  *at += 3 + length;
  return bytes;
}

}  // namespace

SecureBytes TripleDesCbc(const SecureBytes& key, const uint8_t* bytes, size_t size, bool encrypt) {
  SecureBytes out(size + kMacSize);
  Owned<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
  const uint8_t iv[kMacSize] = {};
  int written = 0, last = 0;
  if (key.size() != kKeySize || !context ||
      EVP_CipherInit_ex(context.get(), EVP_des_ede3_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1) {
    return {};
  }
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  if (EVP_CipherUpdate(context.get(), out.data(), &written, bytes, static_cast<int>(size)) != 1 ||
      EVP_CipherFinal_ex(context.get(), out.data() + written, &last) != 1) {
    return {};
  }
  out.resize(static_cast<size_t>(written + last));
  return out;
}

SecureBytes TripleDesMac(const SecureBytes& key, const uint8_t* bytes, size_t size) {
  SecureBytes enciphered = TripleDesCbc(key, bytes, size, true);
  if (enciphered.size() < kMacSize) return {};
  return SecureBytes(enciphered.end() - kMacSize, enciphered.end());
}

void SensorSecurity::SetIdentity(SecureBytes privateKey, SecureBytes certificate) {
  std::lock_guard lock(mutex_);
  privateKey_ = std::move(privateKey);
  certificate_ = std::move(certificate);
  sessionKey_.clear();
}

void SensorSecurity::TamperNextEnvelope(int position) {
  std::lock_guard lock(mutex_);
  tamper_ = position;
}

uint32_t SensorSecurity::LastAntiReplay() const {
  std::lock_guard lock(mutex_);
  return antiReplay_;
}

SecureBytes SensorSecurity::StoredCertificate() const {
  std::lock_guard lock(mutex_);
  return storedCertificate_;
}

bool SensorSecurity::Handles(uint16_t identifier) const {
  std::lock_guard lock(mutex_);
  return !certificate_.empty() && identifier >= kSerial && identifier <= kAuth2;
}

SecureBytes SensorSecurity::Refusal(uint16_t identifier) const {
  SecureBytes value{kStatusRefused};
  Put32(value, static_cast<uint32_t>(kEmbeddedRefused));
  return MakeIlvFrame(identifier, value);
}

SecureBytes SensorSecurity::Sign(const SecureBytes& data) const {
  Owned<EVP_PKEY> key = PrivateKey(privateKey_);
  Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  size_t size = 0;
  if (!key || !context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, data.data(), data.size()) != 1) {
    return {};
  }
  SecureBytes signature(size);
  if (EVP_DigestSign(context.get(), signature.data(), &size, data.data(), data.size()) != 1) return {};
  signature.resize(size);
  return signature;
}

SecureBytes SensorSecurity::Answer(uint16_t identifier, const SecureBytes& value) {
  std::lock_guard lock(mutex_);
  SecureBytes reply{0};
  size_t at = 0;
  switch (identifier) {
    case kSerial:
      // The serial number cut or padded to its 24 bytes.
      reply.resize(1 + 24, 0);
      std::copy_n(kSerialNumber, std::min(sizeof kSerialNumber - 1, std::size_t{24}), reply.begin() + 1);
      reply.push_back(kSecurityConfig);
      Put16(reply, kFar);
      break;
    case kReadCertificate:
      if (value.size() != 1 || value[0] != 0) return Refusal(identifier);
      PutTagged(reply, kTagCertificate, certificate_);
      break;
    case kStoreCertificate: {
      auto stored = TakeTagged(value, &at, kTagCertificate);
      if (!stored || at != value.size()) return Refusal(identifier);
      storedCertificate_ = std::move(*stored);
      break;
    }
    case kStorePkcs12:
      return StorePkcs12(value);
    case kAuth1:
      return MutualAuth1(value);
    case kAuth2:
      return MutualAuth2(value);
    default:
      return Refusal(identifier);
  }
  return MakeIlvFrame(identifier, reply);
}

SecureBytes SensorSecurity::StorePkcs12(const SecureBytes& value) {
  if (value.size() < kCounterSize) return Refusal(kStorePkcs12);
  const uint32_t counter = Read32(value.data());
  size_t at = kCounterSize;
  auto token = TakeTagged(value, &at, kTagToken);
  // An old counter is a replayed token.
  if (!token || at != value.size() || counter <= antiReplay_) return Refusal(kStorePkcs12);
  const unsigned char* cursor = token->data();
  Owned<PKCS12> parsed(d2i_PKCS12(nullptr, &cursor, static_cast<long>(token->size())));
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  if (!parsed || PKCS12_parse(parsed.get(), "", &key, &certificate, nullptr) != 1) return Refusal(kStorePkcs12);
  Owned<EVP_PKEY> ownedKey(key);
  Owned<X509> ownedCertificate(certificate);
  unsigned char* keyDer = nullptr;
  unsigned char* certificateDer = nullptr;
  const int keyLength = i2d_PrivateKey(key, &keyDer);
  const int certificateLength = i2d_X509(certificate, &certificateDer);
  if (keyLength > 0 && certificateLength > 0) {
    privateKey_.assign(keyDer, keyDer + keyLength);
    certificate_.assign(certificateDer, certificateDer + certificateLength);
    antiReplay_ = counter;
  }
  OPENSSL_clear_free(keyDer, keyLength > 0 ? static_cast<size_t>(keyLength) : 0);
  OPENSSL_free(certificateDer);
  if (keyLength <= 0 || certificateLength <= 0) return Refusal(kStorePkcs12);
  return MakeIlvFrame(kStorePkcs12, {0});
}

SecureBytes SensorSecurity::MutualAuth1(const SecureBytes& value) {
  size_t at = 0;
  auto host = TakeTagged(value, &at, kTagCertificate);
  if (!host || at != value.size() || !PublicKeyOf(*host)) return Refusal(kAuth1);
  hostCertificate_ = std::move(*host);
  random_.assign(kRandomSize, 0);
  RAND_bytes(random_.data(), static_cast<int>(random_.size()));
  sessionKey_.clear();
  SecureBytes reply{0};
  PutTagged(reply, kTagCertificate, certificate_);
  PutTagged(reply, kTagRandom, random_);
  return MakeIlvFrame(kAuth1, reply);
}

SecureBytes SensorSecurity::MutualAuth2(const SecureBytes& value) {
  size_t at = 0;
  auto answer = TakeTagged(value, &at, kTagRandom);
  Owned<EVP_PKEY> key = PrivateKey(privateKey_);
  if (!answer || at != value.size() || !key || random_.empty()) return Refusal(kAuth2);
  const size_t cipherSize = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
  if (answer->size() <= cipherSize) return Refusal(kAuth2);
  const SecureBytes cipher(answer->begin(), answer->begin() + static_cast<long>(cipherSize));
  Owned<EVP_PKEY> hostKey = PublicKeyOf(hostCertificate_);
  if (!VerifyRsaSha1(hostKey.get(), cipher, answer->data() + cipherSize, answer->size() - cipherSize)) {
    return Refusal(kAuth2);
  }
  Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key.get(), nullptr));
  SecureBytes plain(cipherSize);
  size_t plainSize = plain.size();
  const bool opened = context && EVP_PKEY_decrypt_init(context.get()) == 1 &&
                      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
                      EVP_PKEY_decrypt(context.get(), plain.data(), &plainSize, cipher.data(), cipher.size()) == 1;
  const bool fresh = opened && plainSize == kKeySize + kRandomSize &&
                     std::memcmp(plain.data() + kKeySize, random_.data(), kRandomSize) == 0;
  if (fresh) sessionKey_.assign(plain.begin(), plain.begin() + kKeySize);
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!fresh) return Refusal(kAuth2);
  counter_ = 0;
  SecureBytes reply{0};
  PutTagged(reply, kTagRandom, TripleDesMac(sessionKey_, random_.data(), random_.size()));
  random_.clear();
  return MakeIlvFrame(kAuth2, reply);
}

std::optional<SecureBytes> SensorSecurity::Unwrap(const SecureBytes& value) {
  std::lock_guard lock(mutex_);
  uint16_t identifier = 0;
  SecureBytes ignored;
  if (!sessionKey_.empty() && value.size() >= kCounterSize + kMacSize + 3) {
    SecureBytes plain = value;
    const size_t whole = value.size() - value.size() % 8;
    const SecureBytes head = TripleDesCbc(sessionKey_, value.data(), whole, false);
    if (head.size() == whole) {
      std::memcpy(plain.data(), head.data(), whole);
      const size_t length = plain.size() - kMacSize;  // frame and counter
      SecureBytes padded(plain.begin(), plain.begin() + static_cast<long>(length));
      padded.resize(length - length % 8 + 8, 0);
      const SecureBytes mac = TripleDesMac(sessionKey_, padded.data(), padded.size());
      const uint32_t counter = Read32(plain.data() + length - kCounterSize);
      const SecureBytes frame(plain.begin(), plain.begin() + static_cast<long>(length - kCounterSize));
      if (mac.size() == kMacSize && std::memcmp(mac.data(), plain.data() + length, kMacSize) == 0 &&
          counter > counter_ && SplitIlvFrame(frame, &identifier, &ignored)) {
        counter_ = counter;
        requestDigest_.clear();
        return frame;
      }
    }
  }
  if (value.size() < kCounterSize) return std::nullopt;
  const SecureBytes frame(value.begin(), value.end() - kCounterSize);
  if (!SplitIlvFrame(frame, &identifier, &ignored)) return std::nullopt;
  counter_ = Read32(value.data() + frame.size());
  requestDigest_ = Sha1(value.data(), value.size());
  return frame;
}

SecureBytes SensorSecurity::Wrap(const SecureBytes& frame) {
  std::lock_guard lock(mutex_);
  SecureBytes body = frame;
  Put32(body, counter_);
  SecureBytes value{0};
  if (!requestDigest_.empty()) {
    body.insert(body.end(), requestDigest_.begin(), requestDigest_.end());
    const SecureBytes signature = Sign(body);
    value.insert(value.end(), body.begin(), body.end());
    value.insert(value.end(), signature.begin(), signature.end());
  } else {
    // The reply's MAC: frame and counter rounded up to a multiple of 8.
    const size_t length = body.size();
    SecureBytes padded = body;
    padded.resize((length + 7) / 8 * 8, 0);
    const SecureBytes mac = TripleDesMac(sessionKey_, padded.data(), padded.size());
    body.insert(body.end(), mac.begin(), mac.end());
    const size_t whole = body.size() - body.size() % 8;
    const SecureBytes enciphered = TripleDesCbc(sessionKey_, body.data(), whole, true);
    std::memcpy(body.data(), enciphered.data(), std::min(whole, enciphered.size()));
    value.insert(value.end(), body.begin(), body.end());
  }
  if (tamper_) {
    const long at = *tamper_ < 0 ? static_cast<long>(value.size()) + *tamper_ : *tamper_;
    if (at >= 0 && static_cast<size_t>(at) < value.size()) value[static_cast<size_t>(at)] ^= 0x01;
    tamper_.reset();
  }
  return MakeIlvFrame(SensorSimulator::kSecureEnvelope, value);
}

}  // namespace simulators
