#pragma once
// A registry of our own in place of the Windows registry: keys with sub-keys and typed values
// (text and 32-bit integer) under five root keys, names compared case-insensitively (ASCII) and
// kept in the spelling they were made with, key paths split on "\".
//
// RegistryStore keeps the trees: in files (one per root key, e.g. "HKEY_LOCAL_MACHINE.reg",
// under a folder, by default DefaultRegistryFolder()) that several processes may share, or in
// memory for tests. Registry is the class library's registry object over a store: a root key,
// one open key, reads and writes of values by name.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegRootKey { ClassesRoot, CurrentUser, LocalMachine, Users, CurrentConfig };

// "HKEY_CLASSES_ROOT" ... "HKEY_CURRENT_CONFIG"; also the base of the root key's file name.
std::string_view RegRootKeyName(RegRootKey root);

enum class RegDataType { String, Integer };  // REG_SZ, REG_DWORD

struct RegValue {
  RegDataType type = RegDataType::String;
  std::string text;     // String
  uint32_t number = 0;  // Integer
  bool operator==(const RegValue&) const = default;
};

struct RegNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

struct RegKey {
  std::string name;             // empty for a root key
  std::vector<RegKey> subKeys;  // in the order they were made
  std::map<std::string, RegValue, RegNameLess> values;
  bool operator==(const RegKey&) const = default;
};

// The file form of one root key's tree, a line a key and a line a value:
//   [Software\Integer\Settings.ini\Main]
//   "Port"=dword:00000050
//   "Host"="10.0.0.1"
// Bytes below 0x20, 0x7F and the characters % " [ ] \ in names and texts are written as %HH.
// Every key has a line, so keys without values stay. ParseRegistryText gives nullopt for a
// text that is not in this form.
std::string RegistryText(const RegKey& root);
std::optional<RegKey> ParseRegistryText(std::string_view text);

// ConfigFolder() + "/registry".
std::string DefaultRegistryFolder();

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;

  // Files "<root key name>.reg" in `folder`, made (with the folder) on the first change. Changes
  // are locked, atomic rewrites of the root key's file, so processes sharing the folder keep each
  // other's changes; a file that is not in the registry form is left alone and every call on
  // that root key fails.
  static std::shared_ptr<RegistryStore> InFolder(std::string folder);
  static std::shared_ptr<RegistryStore> InMemory();

  // Runs `visit` on the current tree of `root`; false when it cannot be read.
  virtual bool View(RegRootKey root, const std::function<void(const RegKey& tree)>& visit) = 0;
  // Runs `change` on the current tree of `root`, which returns whether it changed anything; a
  // changed tree is kept. False when the tree cannot be read or kept.
  virtual bool Change(RegRootKey root, const std::function<bool(RegKey& tree)>& change) = 0;
};

// The registry object's failures that the class library raised as exceptions.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Registry {
 public:
  explicit Registry(std::shared_ptr<RegistryStore> store);

  RegRootKey RootKey() const { return root_; }
  // Selects the root key (HKEY_CURRENT_USER until set) and closes the open key.
  void SetRootKey(RegRootKey root);
  // Remote registries are not reachable here: always false, and the local root key stays.
  bool RegistryConnect(std::string_view machineName);

  // A path starting with "\" is taken from the root key, any other from the open key; empty
  // parts are skipped. False when the key is missing (and not to be created) or the store fails.
  bool OpenKey(std::string_view path, bool canCreate);
  bool OpenKeyReadOnly(std::string_view path);
  // Back to the root key, which the value operations use while no key is open.
  void CloseKey();

  // The empty text for a missing value. Throws RegistryError when the value is not a text, the
  // open key is gone or the store cannot be read.
  std::string ReadString(std::string_view name) const;
  // Throws RegistryError when the value is missing or not an integer, or as ReadString.
  int32_t ReadInteger(std::string_view name) const;
  // Throw RegistryError when the open key is gone or the store cannot be changed.
  void WriteString(std::string_view name, std::string_view value);
  void WriteInteger(std::string_view name, int32_t value);

 private:
  std::vector<std::string> Resolve(std::string_view path) const;
  std::optional<RegValue> ReadValue(std::string_view name) const;
  void WriteValue(std::string_view name, RegValue value);

  std::shared_ptr<RegistryStore> store_;
  RegRootKey root_ = RegRootKey::CurrentUser;
  std::vector<std::string> openKey_;  // path from the root key; empty: the root key
};

}  // namespace platform
