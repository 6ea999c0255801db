#include "sensor_kit/loader/QL_Loader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "sensor_kit/loader/PackageHeader.h"
#include "sensor_kit/loader/QL_Text.h"
#include "sensor_kit/serial/SerialPacket.h"

namespace kpt_loader {
namespace {

constexpr uint32_t kKnownFlags = QL_FLAG_REPORT | QL_FLAG_NO_GARBAGE_COLLECTOR | QL_FLAG_20;
constexpr size_t kTrailer = 6;  // D and the CRC

// The value after key up to the next line feed, less the one character before it (the CR).
bool LineValue(std::string_view text, std::string_view key, std::string_view* value) {
  const size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  const size_t start = at + key.size();
  const size_t lf = text.find('\n', start);
  if (lf == std::string_view::npos) return false;
  *value = lf > start ? text.substr(start, lf - start - 1) : std::string_view();
  return true;
}

bool IsHexDigits(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

int ParseCoherence(std::string_view text, QL_Loader* loader) {
  std::string_view reference, hash;
  if (text.find("Coherence Hash pour :") == std::string_view::npos) return QL_ERR_FORMAT;
  if (!LineValue(text, "SOFTWARE_REFERENCE=", &reference) || !LineValue(text, "Hash=", &hash)) return QL_ERR_FORMAT;
  constexpr std::string_view kVersionKey = "VERSION_RELEASE=";
  const size_t versionAt = text.find(kVersionKey);
  if (versionAt == std::string_view::npos) return QL_ERR_FORMAT;
  const size_t versionStart = versionAt + kVersionKey.size();
  const size_t crlf = text.find("\r\n", versionStart);
  if (crlf == std::string_view::npos) return QL_ERR_FORMAT;
  // Setting the coherence writes the hash's first 30 digits as 15 bytes.
  if (hash.size() < QL_HASH_DIGITS || !IsHexDigits(hash.substr(0, QL_HASH_DIGITS))) return QL_ERR_FORMAT;
  // A firmware without a name or a version could never be told coherent, nor its report named.
  if (reference.empty() || crlf == versionStart) return QL_ERR_FORMAT;
  QL_CopyText(loader->softwareReference, reference);
  QL_CopyText(loader->codeHash, hash);
  QL_CopyText(loader->version, text.substr(versionStart, crlf - versionStart));
  return QL_OK;
}

// The directory, coherence text and packages in the tail (D to the end of the file, trailer
// included); every count and size is checked against the bytes in front of the trailer.
int ParseTail(QL_Loader* loader) {
  const uint8_t* tail = loader->tail.data();
  const uint64_t end = loader->tail.size() - kTrailer;
  if (end < 4) return QL_ERR_FORMAT;
  const uint64_t count = ReadLe32(tail);
  uint64_t at = 4;
  if (count > (end - at) / 4) return QL_ERR_FORMAT;
  std::vector<BundlePackage> records(static_cast<size_t>(count));
  uint64_t total = 0;
  for (auto& record : records) {
    record.size = ReadLe32(tail + at);
    total += record.size;
    at += 4;
  }
  if (end - at < 4) return QL_ERR_FORMAT;
  const uint64_t length = ReadLe32(tail + at);
  at += 4;
  if (length > end - at) return QL_ERR_FORMAT;
  const std::string_view coherence(reinterpret_cast<const char*>(tail + at), static_cast<size_t>(length));
  if (const int result = ParseCoherence(coherence, loader); result != QL_OK) return result;
  at += length;
  if (total > end - at) return QL_ERR_FORMAT;
  for (auto& record : records) {
    record.data = tail + at;
    PackageHeaderFields fields;
    if (!ReadPackageHeader(record.data, record.size, &fields)) return QL_ERR_FORMAT;
    record.identifier = fields.identifier;
    record.day = fields.day;
    record.month = fields.month;
    record.year = fields.year;
    record.erasable = fields.erasable;
    record.kind = fields.kind;
    record.flags = fields.flags;
    record.codeSize = fields.codeSize;
    record.check[0] = fields.check[0];
    record.check[1] = fields.check[1];
    QL_CopyText(record.name,
                std::string_view(reinterpret_cast<const char*>(record.data + fields.nameOffset), fields.nameLength));
    at += record.size;
  }
  // The sensor keeps one package per identifier: a second one of the same identifier would be
  // saved over the first, and the bundle's coherence claimed for packages the sensor does not hold.
  bool seen[256] = {};
  for (const auto& record : records) {
    if (seen[record.identifier]) return QL_ERR_FORMAT;
    seen[record.identifier] = true;
  }
  loader->records = std::move(records);
  loader->recordCount = static_cast<uint32_t>(count);
  return QL_OK;
}

}  // namespace

int QL_Loader::Init(uint32_t flags, const char* suffix) {
  if ((flags & ~kKnownFlags) != 0) return QL_ERR_FLAGS;
  *this = QL_Loader();
  report = (flags & QL_FLAG_REPORT) != 0;
  noGarbageCollector = (flags & QL_FLAG_NO_GARBAGE_COLLECTOR) != 0;
  flag20 = (flags & QL_FLAG_20) != 0;
  if (suffix != nullptr) QL_CopyText(reportSuffix, suffix);
  return QL_OK;
}

int QL_ReadBundle(const uint8_t* bytes, size_t size, QL_Loader* loader) {
  KPT_QL_CloseLoader(loader);
  if (bytes == nullptr || size < 2) return QL_ERR_CRC;
  const uint16_t crc = kpt_tlrs232::Crc16(bytes, size - 2);
  if (bytes[size - 2] != static_cast<uint8_t>(crc >> 8) || bytes[size - 1] != static_cast<uint8_t>(crc)) {
    return QL_ERR_CRC;
  }
  if (size < kTrailer || size > UINT32_MAX) return QL_ERR_FORMAT;
  const uint32_t directory = ReadLe32(bytes + size - kTrailer);
  if (directory > size - kTrailer) return QL_ERR_FORMAT;
  loader->tail.assign(bytes + directory, bytes + size);
  const int result = ParseTail(loader);
  if (result != QL_OK) loader->records.clear();
  return result;
}

int QL_SLib_InitLoader(const char* path, QL_Loader* loader) {
  if (path == nullptr || loader == nullptr) return QL_ERR_OPEN;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) return QL_ERR_OPEN;
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) != 0) bytes.insert(bytes.end(), chunk, chunk + got);
  if (std::ferror(file.get())) return QL_ERR_OPEN;
  return QL_ReadBundle(bytes.data(), bytes.size(), loader);
}

void KPT_QL_CloseLoader(QL_Loader* loader) {
  if (loader == nullptr) return;
  loader->records.clear();
  loader->records.shrink_to_fit();
  loader->recordCount = 0;
  loader->tail.clear();
  loader->tail.shrink_to_fit();
}

}  // namespace kpt_loader
