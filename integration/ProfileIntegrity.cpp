#include "integration/ProfileIntegrity.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/Folders.h"

namespace qvi {

namespace {

constexpr std::size_t kSecretSize = 32;
constexpr const char* kSecretFileName = "/profile-package.key";

using Secret = std::array<uint8_t, kSecretSize>;

// Clears the secret when it goes.
struct HeldSecret {
  Secret bytes{};
  ~HeldSecret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("profile package secret " + what); }

// Reads the secret file: a regular file of the user's own, private to the user, of the secret's
// size; a link is not followed. False when there is no such file.
bool ReadSecret(const std::string& path, Secret& secret) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    Fail("cannot be opened");
  }
  struct stat info {};
  std::size_t read = 0;
  const bool sound = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                     (info.st_mode & (S_IRWXG | S_IRWXO)) == 0 && info.st_size == static_cast<off_t>(kSecretSize);
  while (sound && read < kSecretSize) {
    const ssize_t n = ::read(fd, secret.data() + read, kSecretSize - read);
    if (n <= 0) break;
    read += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!sound || read != kSecretSize) Fail("is not a private file of " + std::to_string(kSecretSize) + " bytes");
  return true;
}

// Writes a new secret under a name of its own and links it into place, so that of two processes
// that make one at once, both use the one that got there first.
void MakeSecret(const std::string& folder, const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  ::chmod(folder.c_str(), S_IRWXU);
  std::string pending = path + ".XXXXXX";
  const int fd = ::mkstemp(pending.data());
  if (fd < 0) Fail("cannot be made");
  HeldSecret made;
  bool written =
      RAND_bytes(made.bytes.data(), static_cast<int>(made.bytes.size())) == 1 && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
      ::write(fd, made.bytes.data(), made.bytes.size()) == static_cast<ssize_t>(made.bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  written = written && (::link(pending.c_str(), path.c_str()) == 0 || errno == EEXIST);
  ::unlink(pending.c_str());
  if (!written) Fail("cannot be written");
}

void LoadSecret(Secret& secret) {
  const std::string folder = platform::ConfigFolder();
  const std::string path = folder + kSecretFileName;
  if (ReadSecret(path, secret)) return;
  MakeSecret(folder, path);
  if (!ReadSecret(path, secret)) Fail("cannot be read");
}

}  // namespace

ProfileIntegrity ProfileIntegrityOf(std::span<const uint8_t> content) {
  HeldSecret secret;
  LoadSecret(secret.bytes);
  ProfileIntegrity value{};
  unsigned length = 0;
  if (HMAC(EVP_sha256(), secret.bytes.data(), static_cast<int>(secret.bytes.size()), content.data(), content.size(),
           value.data(), &length) == nullptr ||
      length != value.size())
    throw std::runtime_error("profile package check value failed");
  return value;
}

bool ProfileIntegrityHolds(std::span<const uint8_t> content, std::span<const uint8_t> value) {
  const ProfileIntegrity expected = ProfileIntegrityOf(content);
  return value.size() == expected.size() && CRYPTO_memcmp(value.data(), expected.data(), expected.size()) == 0;
}

}  // namespace qvi
