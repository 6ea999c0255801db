#include "platform/Registry.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/Folders.h"
#include "platform/LockedFile.h"
#include "platform/PrivateFile.h"

namespace platform {

namespace {

unsigned char AsciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool SameRegName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiLower(static_cast<unsigned char>(x)) == AsciiLower(static_cast<unsigned char>(y));
         });
}

template <typename Key>
Key* FindKey(Key& root, const std::vector<std::string>& path) {
  Key* key = &root;
  for (const std::string& part : path) {
    auto sub = std::find_if(key->subKeys.begin(), key->subKeys.end(),
                            [&](const RegKey& candidate) { return SameRegName(candidate.name, part); });
    if (sub == key->subKeys.end()) return nullptr;
    key = &*sub;
  }
  return key;
}

RegKey& EnsureSubKey(RegKey& parent, std::string_view name, bool& created) {
  auto sub = std::find_if(parent.subKeys.begin(), parent.subKeys.end(),
                          [&](const RegKey& candidate) { return SameRegName(candidate.name, name); });
  if (sub != parent.subKeys.end()) return *sub;
  created = true;
  parent.subKeys.push_back(RegKey{std::string(name), {}, {}});
  return parent.subKeys.back();
}

// --- file form ---

bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == 0x7F || c == '%' || c == '"' || c == '[' || c == ']' || c == '\\';
}

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char raw : text) {
    const auto c = static_cast<unsigned char>(raw);
    if (NeedsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += raw;
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const auto lower = AsciiLower(static_cast<unsigned char>(c));
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (text.size() - i < 3) return std::nullopt;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (NeedsEscape(static_cast<unsigned char>(text[i]))) {
      return std::nullopt;
    } else {
      out += text[i];
    }
  }
  return out;
}

void AppendKey(std::string& out, const RegKey& key, const std::string& path) {
  if (!path.empty() || !key.values.empty()) {
    out.append("[").append(path).append("]\n");
    for (const auto& [name, value] : key.values) {
      out += '"';
      AppendEscaped(out, name);
      out += "\"=";
      if (value.type == RegDataType::String) {
        out += '"';
        AppendEscaped(out, value.text);
        out += '"';
      } else {
        char number[16];
        std::snprintf(number, sizeof number, "dword:%08x", static_cast<unsigned>(value.number));
        out += number;
      }
      out += '\n';
    }
  }
  for (const RegKey& sub : key.subKeys) {
    std::string subPath = path;
    if (!subPath.empty()) subPath += '\\';
    AppendEscaped(subPath, sub.name);
    AppendKey(out, sub, subPath);
  }
}

std::optional<RegValue> ParseValueData(std::string_view data) {
  if (data.size() >= 2 && data.front() == '"' && data.back() == '"') {
    std::optional<std::string> text = Unescape(data.substr(1, data.size() - 2));
    if (!text) return std::nullopt;
    return RegValue{RegDataType::String, std::move(*text), 0};
  }
  constexpr std::string_view kDword = "dword:";
  if (data.size() != kDword.size() + 8 || data.substr(0, kDword.size()) != kDword) return std::nullopt;
  uint32_t number = 0;
  for (char c : data.substr(kDword.size())) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    number = number * 16 + static_cast<uint32_t>(digit);
  }
  return RegValue{RegDataType::Integer, {}, number};
}

// Walks to (and makes) the key of a "[path]" line.
RegKey* ParseKeyLine(RegKey& root, std::string_view path) {
  RegKey* key = &root;
  if (path.empty()) return key;
  bool created = false;
  size_t start = 0;
  for (;;) {
    const size_t separator = path.find('\\', start);
    std::optional<std::string> part = Unescape(path.substr(start, separator - start));
    if (!part || part->empty()) return nullptr;
    key = &EnsureSubKey(*key, *part, created);
    if (separator == std::string_view::npos) return key;
    start = separator + 1;
  }
}

bool ParseValueLine(RegKey& key, std::string_view line) {
  const size_t close = line.find('"', 1);
  if (close == std::string_view::npos || close + 1 >= line.size() || line[close + 1] != '=') return false;
  std::optional<std::string> name = Unescape(line.substr(1, close - 1));
  std::optional<RegValue> value = ParseValueData(line.substr(close + 2));
  return name && value && key.values.emplace(std::move(*name), std::move(*value)).second;
}

// --- stores ---

class MemoryRegistryStore final : public RegistryStore {
 public:
  bool View(RegRootKey root, const std::function<void(const RegKey&)>& visit) override {
    std::lock_guard lock(mutex_);
    visit(trees_[root]);
    return true;
  }
  bool Change(RegRootKey root, const std::function<bool(RegKey&)>& change) override {
    std::lock_guard lock(mutex_);
    change(trees_[root]);
    return true;
  }

 private:
  std::mutex mutex_;
  std::map<RegRootKey, RegKey> trees_;
};

class FolderRegistryStore final : public RegistryStore {
 public:
  explicit FolderRegistryStore(std::string folder) : folder_(std::move(folder)) {}

  bool View(RegRootKey root, const std::function<void(const RegKey&)>& visit) override {
    std::string text;
    if (const std::error_code error = ReadWholeFile(FileOf(root), text)) {
      if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) return false;
      visit(RegKey{});
      return true;
    }
    const std::optional<RegKey> tree = ParseRegistryText(text);
    if (!tree) return false;
    visit(*tree);
    return true;
  }

  bool Change(RegRootKey root, const std::function<bool(RegKey&)>& change) override {
    std::error_code error = CreatePrivateFolders(folder_);
    if (error) return false;
    bool readable = true;
    // The store holds the settings of the system, keys among them: private to the user.
    error = RewriteFileLocked(
        FileOf(root),
        [&](std::string& text) {
          std::optional<RegKey> tree = ParseRegistryText(text);
          if (!tree) {
            readable = false;
            return false;
          }
          if (!change(*tree)) return false;
          text = RegistryText(*tree);
          return true;
        },
        FileMode::Private);
    return !error && readable;
  }

 private:
  std::string FileOf(RegRootKey root) const { return folder_ + "/" + std::string(RegRootKeyName(root)) + ".reg"; }

  std::string folder_;
};

}  // namespace

bool RegNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return AsciiLower(static_cast<unsigned char>(x)) < AsciiLower(static_cast<unsigned char>(y));
  });
}

std::string_view RegRootKeyName(RegRootKey root) {
  switch (root) {
    case RegRootKey::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case RegRootKey::CurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRootKey::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRootKey::Users:
      return "HKEY_USERS";
    case RegRootKey::CurrentConfig:
      return "HKEY_CURRENT_CONFIG";
  }
  return "HKEY_LOCAL_MACHINE";
}

std::string RegistryText(const RegKey& root) {
  std::string out;
  AppendKey(out, root, {});
  return out;
}

std::optional<RegKey> ParseRegistryText(std::string_view text) {
  RegKey root;
  RegKey* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      current = ParseKeyLine(root, line.substr(1, line.size() - 2));
      if (current == nullptr) return std::nullopt;
    } else if (line.front() != '"' || current == nullptr || !ParseValueLine(*current, line)) {
      return std::nullopt;
    }
  }
  return root;
}

std::string DefaultRegistryFolder() { return ConfigFolder() + "/registry"; }

std::shared_ptr<RegistryStore> RegistryStore::InFolder(std::string folder) {
  return std::make_shared<FolderRegistryStore>(std::move(folder));
}

std::shared_ptr<RegistryStore> RegistryStore::InMemory() { return std::make_shared<MemoryRegistryStore>(); }

Registry::Registry(std::shared_ptr<RegistryStore> store) : store_(std::move(store)) {}

void Registry::SetRootKey(RegRootKey root) {
  root_ = root;
  CloseKey();
}

bool Registry::RegistryConnect(std::string_view) { return false; }

std::vector<std::string> Registry::Resolve(std::string_view path) const {
  std::vector<std::string> key;
  if (path.empty() || path.front() != '\\') key = openKey_;
  size_t start = 0;
  while (start <= path.size()) {
    size_t separator = path.find('\\', start);
    if (separator == std::string_view::npos) separator = path.size();
    if (separator > start) key.emplace_back(path.substr(start, separator - start));
    start = separator + 1;
  }
  return key;
}

bool Registry::OpenKey(std::string_view path, bool canCreate) {
  std::vector<std::string> key = Resolve(path);
  bool ok;
  if (canCreate) {
    ok = store_->Change(root_, [&](RegKey& tree) {
      bool created = false;
      RegKey* at = &tree;
      for (const std::string& part : key) at = &EnsureSubKey(*at, part, created);
      return created;
    });
  } else {
    bool found = false;
    ok = store_->View(root_, [&](const RegKey& tree) { found = FindKey(tree, key) != nullptr; }) && found;
  }
  if (ok) openKey_ = std::move(key);
  return ok;
}

bool Registry::OpenKeyReadOnly(std::string_view path) { return OpenKey(path, false); }

void Registry::CloseKey() { openKey_.clear(); }

std::optional<RegValue> Registry::ReadValue(std::string_view name) const {
  bool keyThere = false;
  std::optional<RegValue> value;
  const bool read = store_->View(root_, [&](const RegKey& tree) {
    const RegKey* key = FindKey(tree, openKey_);
    if (key == nullptr) return;
    keyThere = true;
    if (auto found = key->values.find(name); found != key->values.end()) value = found->second;
  });
  if (!read || !keyThere) throw RegistryError("Failed to get data for '" + std::string(name) + "'");
  return value;
}

std::string Registry::ReadString(std::string_view name) const {
  std::optional<RegValue> value = ReadValue(name);
  if (!value) return {};
  if (value->type != RegDataType::String) throw RegistryError("Invalid data type for '" + std::string(name) + "'");
  return std::move(value->text);
}

int32_t Registry::ReadInteger(std::string_view name) const {
  const std::optional<RegValue> value = ReadValue(name);
  if (!value || value->type != RegDataType::Integer)
    throw RegistryError("Invalid data type for '" + std::string(name) + "'");
  return static_cast<int32_t>(value->number);
}

void Registry::WriteValue(std::string_view name, RegValue value) {
  bool keyThere = false;
  const bool kept = store_->Change(root_, [&](RegKey& tree) {
    RegKey* key = FindKey(tree, openKey_);
    if (key == nullptr) return false;
    keyThere = true;
    auto found = key->values.find(name);
    if (found == key->values.end()) {
      key->values.emplace(std::string(name), std::move(value));
      return true;
    }
    if (found->second == value) return false;
    found->second = std::move(value);
    return true;
  });
  if (!kept || !keyThere) throw RegistryError("Failed to set data for '" + std::string(name) + "'");
}

void Registry::WriteString(std::string_view name, std::string_view value) {
  WriteValue(name, RegValue{RegDataType::String, std::string(value), 0});
}

void Registry::WriteInteger(std::string_view name, int32_t value) {
  WriteValue(name, RegValue{RegDataType::Integer, {}, static_cast<uint32_t>(value)});
}

}  // namespace platform
