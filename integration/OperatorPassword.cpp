#include "integration/OperatorPassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "integration/TextCase.h"

namespace qvi {

namespace {

constexpr const char* kScheme = "PBKDF2-SHA256";
constexpr int kIterations = 310000;
// A hash asking for more is refused: a package from outside must not make a check run for minutes.
constexpr int kMaxIterations = 1000000;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kKeySize = 32;

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::optional<std::vector<uint8_t>> FromHex(const std::string& text, std::size_t size) {
  if (text.size() != size * 2) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    unsigned value = 0;
    for (const char c : text.substr(i * 2, 2)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    bytes[i] = static_cast<uint8_t>(value);
  }
  return bytes;
}

std::array<uint8_t, kKeySize> DeriveKey(const std::string& password, std::span<const uint8_t> salt, int iterations) {
  std::array<uint8_t, kKeySize> key{};
  const std::string upper = UpperCaseText(password);
  if (PKCS5_PBKDF2_HMAC(upper.data(), static_cast<int>(upper.size()), salt.data(), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(key.size()), key.data()) != 1)
    throw std::runtime_error("password hash failed");
  return key;
}

struct ParsedHash {
  int iterations = 0;
  std::vector<uint8_t> salt, key;
};

std::optional<ParsedHash> Parse(const std::string& text) {
  const std::string scheme = std::string(kScheme) + "$";
  if (text.compare(0, scheme.size(), scheme) != 0) return std::nullopt;
  const std::size_t saltAt = text.find('$', scheme.size());
  if (saltAt == std::string::npos) return std::nullopt;
  const std::size_t keyAt = text.find('$', saltAt + 1);
  if (keyAt == std::string::npos) return std::nullopt;
  const std::string count = text.substr(scheme.size(), saltAt - scheme.size());
  if (count.empty() || count.size() > 7 ||
      !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  ParsedHash parsed;
  parsed.iterations = std::stoi(count);
  auto salt = FromHex(text.substr(saltAt + 1, keyAt - saltAt - 1), kSaltSize);
  auto key = FromHex(text.substr(keyAt + 1), kKeySize);
  if (parsed.iterations < 1 || parsed.iterations > kMaxIterations || !salt || !key) return std::nullopt;
  parsed.salt = std::move(*salt);
  parsed.key = std::move(*key);
  return parsed;
}

}  // namespace

std::optional<std::string> PasswordOfRecord(std::span<const uint8_t> record) {
  if (record.empty() || record.size() >= kPasswordRecordLimit) return std::nullopt;
  const auto end = std::find(record.begin(), record.end() - 1, uint8_t{0});
  const std::string text(record.begin(), end);
  if (text.find(kPasswordMarker) == std::string::npos) return std::nullopt;
  return text.size() > kPasswordMarkerLength ? text.substr(kPasswordMarkerLength) : std::string();
}

std::vector<uint8_t> HashedPasswordRecord(const std::string& password) {
  std::array<uint8_t, kSaltSize> salt{};
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) throw std::runtime_error("no random salt");
  std::array<uint8_t, kKeySize> key = DeriveKey(password, salt, kIterations);
  const std::string text =
      std::string(kPasswordMarker) + kScheme + "$" + std::to_string(kIterations) + "$" + Hex(salt) + "$" + Hex(key);
  OPENSSL_cleanse(key.data(), key.size());
  std::vector<uint8_t> record(text.begin(), text.end());
  record.push_back(0);
  return record;
}

std::optional<std::vector<uint8_t>> PasswordRecordHashed(std::span<const uint8_t> record) {
  std::optional<std::string> password = PasswordOfRecord(record);
  if (!password) return std::nullopt;
  std::vector<uint8_t> hashed = HashedPasswordRecord(*password);
  OPENSSL_cleanse(password->data(), password->size());
  return hashed;
}

bool IsPasswordHash(const std::string& text) { return Parse(text).has_value(); }

bool PasswordMatches(const std::string& hash, const std::string& typed) {
  const std::optional<ParsedHash> parsed = Parse(hash);
  if (!parsed) return false;
  std::array<uint8_t, kKeySize> key = DeriveKey(typed, parsed->salt, parsed->iterations);
  const bool same = CRYPTO_memcmp(key.data(), parsed->key.data(), kKeySize) == 0;
  OPENSSL_cleanse(key.data(), key.size());
  return same;
}

}  // namespace qvi
