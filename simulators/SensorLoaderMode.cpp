#include "simulators/SensorLoaderMode.h"

#include "sensor_kit/loader/PackageHeader.h"
#include "simulators/SensorSimulator.h"

namespace simulators {
namespace {

namespace h = kpt_loader::package_header;

void Put16(SensorLoaderMode::Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(SensorLoaderMode::Bytes& out, uint32_t v) {
  Put16(out, v);
  Put16(out, v >> 16);
}

uint32_t Get32(const SensorLoaderMode::Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint16_t Get16(const SensorLoaderMode::Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// The package's name by its two offset steps, or "" when they do not hold.
std::string PackageName(const SensorLoaderMode::Bytes& p) {
  if (p.size() < h::kFixedSize) return {};
  const uint64_t bAt = 19 + static_cast<uint64_t>(Get32(p, h::kStepA));
  if (bAt + 4 > p.size()) return {};
  uint64_t at = bAt + Get32(p, static_cast<size_t>(bAt));
  std::string name;
  while (at < p.size() && p[at] != 0) name += static_cast<char>(p[at++]);
  return name;
}

constexpr uint16_t kGetDescriptor = 0x05, kGarbageCollector = 0x0F, kSerialNumber = 0x80, kSavePackage = 0x101,
                   kErasePackage = 0x102, kGetAll = 0x104, kChangeRunLevel = 0x130, kGetRunLevel = 0x132,
                   kCommand150 = 0x150, kInfo = 0x160, kInfo2 = 0x161, kWritePia = 0x501, kReadPia = 0x502,
                   kErasePia = 0x504;

}  // namespace

SensorLoaderMode::Bytes SensorLoaderMode::Ok(uint16_t identifier, const Bytes& data) const {
  Bytes value{0};
  value.insert(value.end(), data.begin(), data.end());
  return MakeIlvFrame(identifier, value);
}

SensorLoaderMode::Bytes SensorLoaderMode::Fail(uint16_t identifier, int32_t embedded) const {
  Bytes value{1};
  Put32(value, static_cast<uint32_t>(embedded));
  return MakeIlvFrame(identifier, value);
}

// Each entry: the package's first 18 header bytes, A = 3, B = 8 (name at 30), S at 26 pointing
// past the name at the sub-item count, one sub-item "main".
SensorLoaderMode::Bytes SensorLoaderMode::InstalledList() const {
  Bytes list;
  for (const auto& p : packages_) {
    const std::string name = PackageName(p);
    Bytes entry(p.begin(), p.begin() + h::kStepA);
    Put32(entry, 3);
    Put32(entry, 8);
    Put32(entry, static_cast<uint32_t>(4 + name.size() + 1));
    entry.insert(entry.end(), name.begin(), name.end());
    entry.push_back(0);
    entry.push_back(1);  // sub-item count
    entry.insert(entry.end(), h::kSubItemsAfterCount - 1, 0);
    const Bytes sub = {0x01, 0x02, 0x01, 0x02, 0x00, static_cast<uint8_t>(h::kSubItemSize), 0, 0, 0, 0, 0, 0, 0};
    entry.insert(entry.end(), sub.begin(), sub.end());
    for (const char c : std::string("main")) entry.push_back(static_cast<uint8_t>(c));
    entry.push_back(0);
    Put32(list, static_cast<uint32_t>(entry.size()));
    list.insert(list.end(), entry.begin(), entry.end());
  }
  return list;
}

SensorLoaderMode::Bytes SensorLoaderMode::Descriptors() const {
  const bool coherent = pia_.count(5) != 0 && pia_.count(6) != 0 && pia_.count(7) != 0;
  const std::string software = softwareBase_ + (coherent ? "-C" : "-N");
  Bytes items;
  for (const auto& [identifier, text] :
       {std::pair<uint16_t, std::string>{0x29, product_}, {0x2B, "Sensor: optical"}, {0x2A, software}}) {
    const Bytes item = MakeIlvFrame(identifier, Bytes(text.begin(), text.end()));
    items.insert(items.end(), item.begin(), item.end());
  }
  return items;
}

void SensorLoaderMode::Store(const Bytes& package) {
  for (auto& p : packages_) {
    if (p[h::kIdentifier] == package[h::kIdentifier]) {
      p = package;
      return;
    }
  }
  packages_.push_back(package);
}

std::optional<SensorLoaderMode::Bytes> SensorLoaderMode::Answer(uint16_t id, const Bytes& value) {
  std::lock_guard lock(mutex_);
  if (!enabled_) return std::nullopt;
  const bool loaderLevel = runLevel_ == 2;
  switch (id) {
    case kGetDescriptor:
      return Ok(id, Descriptors());
    case kGarbageCollector:
    case kCommand150:
      return Ok(id, {});
    case kSerialNumber: {
      Bytes data(serial_.begin(), serial_.end());
      data.resize(24, 0);
      data.push_back(securityOptions_);
      Put16(data, far_);
      return Ok(id, data);
    }
    case kSavePackage:
      if (!loaderLevel || value.size() < h::kFixedSize) return Fail(id, kEmbeddedRefused);
      if (int& refused = refusedSaves_[value[h::kIdentifier]]; refused > 0) {
        --refused;
        return Fail(id, kEmbeddedNoPackage);
      }
      if (int& lost = lostSaves_[value[h::kIdentifier]]; lost > 0) {
        --lost;
        return Ok(id, {});
      }
      Store(value);
      return Ok(id, {});
    case kErasePackage:
      if (!loaderLevel || value.size() != 1) return Fail(id, kEmbeddedRefused);
      for (auto p = packages_.begin(); p != packages_.end(); ++p) {
        if ((*p)[h::kIdentifier] == value[0]) {
          packages_.erase(p);
          return Ok(id, {});
        }
      }
      return Fail(id, kEmbeddedNoPackage);
    case kGetAll:
      return loaderLevel ? Ok(id, InstalledList()) : Fail(id, kEmbeddedRefused);
    case kChangeRunLevel:
      if (value.size() == 1 && (value[0] == 1 || value[0] == 2)) {
        runLevel_ = value[0];
        ++reboots_;
      }
      return Bytes{};
    case kGetRunLevel:
      return Ok(id, {runLevel_});
    case kInfo:
    case kInfo2: {
      uint32_t used = 0;
      for (const auto& p : packages_) used += Get32(p, h::kCodeSize);
      const std::string text = info_.value_or(
          "Flash\r\nTotal free Size : " + std::to_string(capacity_ > used ? capacity_ - used : 0) + " b\r\n");
      return Ok(id, Bytes(text.begin(), text.end()));
    }
    case kWritePia:
      if (value.size() < 4 || Get16(value, 2) != value.size() - 4) return Fail(id, kEmbeddedRefused);
      pia_[Get16(value, 0)] = Bytes(value.begin() + 4, value.end());
      return Ok(id, {});
    case kReadPia: {
      if (value.size() != 2) return Fail(id, kEmbeddedRefused);
      const auto item = pia_.find(Get16(value, 0));
      if (item == pia_.end()) return Fail(id, kEmbeddedAbsent);
      Bytes data;
      Put16(data, static_cast<uint32_t>(item->second.size()));
      data.insert(data.end(), item->second.begin(), item->second.end());
      return Ok(id, data);
    }
    case kErasePia:
      if (value.size() != 2) return Fail(id, kEmbeddedRefused);
      if (lostItemErases_ > 0 && pia_.count(Get16(value, 0)) != 0) {
        --lostItemErases_;
        return Ok(id, {});
      }
      return pia_.erase(Get16(value, 0)) != 0 ? Ok(id, {}) : Fail(id, kEmbeddedAbsent);
    default:
      return std::nullopt;
  }
}

void SensorLoaderMode::Enable() {
  std::lock_guard lock(mutex_);
  enabled_ = true;
}

void SensorLoaderMode::SetRunLevel(uint8_t level) {
  std::lock_guard lock(mutex_);
  runLevel_ = level;
}

uint8_t SensorLoaderMode::RunLevel() {
  std::lock_guard lock(mutex_);
  return runLevel_;
}

int SensorLoaderMode::Reboots() {
  std::lock_guard lock(mutex_);
  return reboots_;
}

void SensorLoaderMode::SetPia(uint16_t item, const Bytes& data) {
  std::lock_guard lock(mutex_);
  pia_[item] = data;
}

void SensorLoaderMode::ErasePia(uint16_t item) {
  std::lock_guard lock(mutex_);
  pia_.erase(item);
}

std::optional<SensorLoaderMode::Bytes> SensorLoaderMode::Pia(uint16_t item) {
  std::lock_guard lock(mutex_);
  const auto found = pia_.find(item);
  if (found == pia_.end()) return std::nullopt;
  return found->second;
}

void SensorLoaderMode::SetProductDescriptor(const std::string& text) {
  std::lock_guard lock(mutex_);
  product_ = text;
}

void SensorLoaderMode::SetSoftwareBase(const std::string& text) {
  std::lock_guard lock(mutex_);
  softwareBase_ = text;
}

void SensorLoaderMode::SetInfoText(const std::string& text) {
  std::lock_guard lock(mutex_);
  info_ = text;
}

void SensorLoaderMode::SetCapacity(uint32_t bytes) {
  std::lock_guard lock(mutex_);
  capacity_ = bytes;
}

void SensorLoaderMode::SetSerialNumber(const std::string& serial, uint8_t securityOptions, uint16_t far) {
  std::lock_guard lock(mutex_);
  serial_ = serial;
  securityOptions_ = securityOptions;
  far_ = far;
}

std::string SensorLoaderMode::ProductText(const std::string& serial) {
  return "Product Name:  KPT200 simulated\r\nSerial: " + serial + "\r\n";
}

void SensorLoaderMode::SetDeviceSerial(const std::string& serial) {
  std::lock_guard lock(mutex_);
  product_ = ProductText(serial);
  serial_ = "SIM-" + serial;
}

void SensorLoaderMode::InstallPackage(const Bytes& package) {
  std::lock_guard lock(mutex_);
  if (package.size() >= h::kFixedSize) Store(package);
}

void SensorLoaderMode::RefuseSaves(uint8_t identifier, int times) {
  std::lock_guard lock(mutex_);
  refusedSaves_[identifier] = times;
}

void SensorLoaderMode::LoseSaves(uint8_t identifier, int times) {
  std::lock_guard lock(mutex_);
  lostSaves_[identifier] = times;
}

void SensorLoaderMode::LoseItemErases(int times) {
  std::lock_guard lock(mutex_);
  lostItemErases_ = times;
}

std::vector<SensorLoaderMode::Bytes> SensorLoaderMode::Packages() {
  std::lock_guard lock(mutex_);
  return packages_;
}

}  // namespace simulators
