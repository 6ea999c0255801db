#include "platform/Registry.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/TempFolder.h"

namespace platform {
namespace {

using qvtesting::ReadText;
using qvtesting::TempFolder;
using qvtesting::WriteText;

enum class StoreKind { Memory, Folder };

class RegistryOnEachStore : public ::testing::TestWithParam<StoreKind> {
 protected:
  std::shared_ptr<RegistryStore> NewStore() {
    return GetParam() == StoreKind::Memory ? RegistryStore::InMemory()
                                           : RegistryStore::InFolder(folder_.Path() + "/registry");
  }
  TempFolder folder_;
};

TEST_P(RegistryOnEachStore, KeysAndTypedValues) {
  Registry registry(NewStore());
  registry.SetRootKey(RegRootKey::LocalMachine);
  EXPECT_FALSE(registry.OpenKeyReadOnly("\\Software\\Integer\\App"));
  ASSERT_TRUE(registry.OpenKey("\\Software\\Integer\\App\\Main", true));
  registry.WriteInteger("Port", 8080);
  registry.WriteInteger("Negative", -2);
  registry.WriteString("Host", "10.0.0.1");

  Registry reader(registry);
  reader.CloseKey();
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\SOFTWARE\\integer\\app\\MAIN"));
  EXPECT_EQ(reader.ReadInteger("port"), 8080);
  EXPECT_EQ(reader.ReadInteger("Negative"), -2);
  EXPECT_EQ(reader.ReadString("HOST"), "10.0.0.1");
  EXPECT_EQ(reader.ReadString("Missing"), "");
  EXPECT_THROW(reader.ReadInteger("Missing"), RegistryError);
  EXPECT_THROW(reader.ReadInteger("Host"), RegistryError);
  EXPECT_THROW(reader.ReadString("Port"), RegistryError);

  // A key without values exists; a path is taken from the open key unless it starts with "\".
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software"));
  EXPECT_TRUE(reader.OpenKeyReadOnly("Integer\\App"));
  EXPECT_FALSE(reader.OpenKeyReadOnly("Main\\Deeper"));

  // Another root key is another tree.
  reader.SetRootKey(RegRootKey::CurrentUser);
  EXPECT_FALSE(reader.OpenKeyReadOnly("\\Software"));
}

TEST_P(RegistryOnEachStore, NamesKeepTheSpellingTheyWereMadeWith) {
  auto store = NewStore();
  Registry registry(store);
  ASSERT_TRUE(registry.OpenKey("\\Software\\MixedCase", true));
  registry.WriteString("Value", "first");
  ASSERT_TRUE(registry.OpenKey("\\software\\MIXEDCASE\\", true));
  registry.WriteString("VALUE", "second");
  ASSERT_TRUE(store->View(RegRootKey::CurrentUser, [](const RegKey& tree) {
    ASSERT_EQ(tree.subKeys.size(), 1u);
    ASSERT_EQ(tree.subKeys[0].subKeys.size(), 1u);
    const RegKey& key = tree.subKeys[0].subKeys[0];
    EXPECT_EQ(key.name, "MixedCase");
    ASSERT_EQ(key.values.size(), 1u);
    EXPECT_EQ(key.values.begin()->first, "Value");
    EXPECT_EQ(key.values.begin()->second.text, "second");
  }));
}

TEST_P(RegistryOnEachStore, ValuesOfAKeyThatWentAwayFail) {
  auto store = NewStore();
  Registry registry(store);
  ASSERT_TRUE(registry.OpenKey("\\A\\B", true));
  ASSERT_TRUE(store->Change(RegRootKey::CurrentUser, [](RegKey& tree) {
    tree.subKeys.clear();
    return true;
  }));
  EXPECT_THROW(registry.ReadString("X"), RegistryError);
  EXPECT_THROW(registry.WriteString("X", "v"), RegistryError);
}

TEST_P(RegistryOnEachStore, RemoteConnectionAlwaysFails) {
  Registry registry(NewStore());
  registry.SetRootKey(RegRootKey::LocalMachine);
  EXPECT_FALSE(registry.RegistryConnect("\\\\\\\\OTHERHOST"));
  EXPECT_EQ(registry.RootKey(), RegRootKey::LocalMachine);
}

INSTANTIATE_TEST_SUITE_P(Stores, RegistryOnEachStore, ::testing::Values(StoreKind::Memory, StoreKind::Folder),
                         [](const auto& info) { return info.param == StoreKind::Memory ? "Memory" : "Folder"; });

TEST(RegistryFolder, OneFilePerRootKeySharedByTwoStores) {
  TempFolder folder;
  Registry writer(RegistryStore::InFolder(folder.Path()));
  writer.SetRootKey(RegRootKey::LocalMachine);
  ASSERT_TRUE(writer.OpenKey("\\Software\\Integer\\Settings.ini\\Main", true));
  writer.WriteInteger("Port", 80);
  writer.WriteString("Host", "h");
  ASSERT_TRUE(writer.OpenKey("\\Software\\Empty", true));
  writer.SetRootKey(RegRootKey::CurrentConfig);
  ASSERT_TRUE(writer.OpenKey("\\Other", true));

  EXPECT_EQ(ReadText(folder.File("HKEY_LOCAL_MACHINE.reg")),
            "[Software]\n"
            "[Software\\Integer]\n"
            "[Software\\Integer\\Settings.ini]\n"
            "[Software\\Integer\\Settings.ini\\Main]\n"
            "\"Host\"=\"h\"\n"
            "\"Port\"=dword:00000050\n"
            "[Software\\Empty]\n");
  EXPECT_EQ(ReadText(folder.File("HKEY_CURRENT_CONFIG.reg")), "[Other]\n");
  EXPECT_FALSE(std::filesystem::exists(folder.File("HKEY_CURRENT_USER.reg")));

  Registry reader(RegistryStore::InFolder(folder.Path()));
  reader.SetRootKey(RegRootKey::LocalMachine);
  EXPECT_TRUE(reader.OpenKeyReadOnly("\\Software\\Empty"));
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Software\\Integer\\Settings.ini\\Main"));
  EXPECT_EQ(reader.ReadInteger("Port"), 80);
  writer.SetRootKey(RegRootKey::LocalMachine);
  ASSERT_TRUE(writer.OpenKey("\\Software\\Integer\\Settings.ini\\Main", false));
  writer.WriteInteger("Port", 81);
  EXPECT_EQ(reader.ReadInteger("Port"), 81);
}

TEST(RegistryFolder, OddNamesAndTextsSurviveTheFile) {
  const std::string names[] = {"quote\"d",
                               "per%cent",
                               "[brackets]",
                               "back\\slash",
                               "line\nbreak",
                               "\xE9t\xE9",
                               "",
                               "tab\there",
                               std::string("nul\0byte", 8)};
  TempFolder folder;
  Registry writer(RegistryStore::InFolder(folder.Path()));
  for (const std::string& name : names) {
    if (name.find('\\') != std::string::npos || name.empty()) continue;  // not key names
    ASSERT_TRUE(writer.OpenKey("\\" + name, true)) << name;
  }
  ASSERT_TRUE(writer.OpenKey("\\Values", true));
  for (const std::string& name : names) writer.WriteString(name, "text " + name);

  Registry reader(RegistryStore::InFolder(folder.Path()));
  for (const std::string& name : names) {
    if (name.find('\\') != std::string::npos || name.empty()) continue;
    EXPECT_TRUE(reader.OpenKeyReadOnly("\\" + name)) << name;
  }
  ASSERT_TRUE(reader.OpenKeyReadOnly("\\Values"));
  for (const std::string& name : names) EXPECT_EQ(reader.ReadString(name), "text " + name) << name;
}

TEST(RegistryFolder, AFileNotInTheRegistryFormIsLeftAlone) {
  TempFolder folder;
  const std::string path = folder.File("HKEY_CURRENT_USER.reg");
  const std::string damaged = "[Software]\n\"Port\"=dword:zz\n";
  WriteText(path, damaged);
  Registry registry(RegistryStore::InFolder(folder.Path()));
  EXPECT_FALSE(registry.OpenKeyReadOnly("\\Software"));
  EXPECT_FALSE(registry.OpenKey("\\Software\\New", true));
  EXPECT_THROW(registry.WriteString("Name", "v"), RegistryError);
  EXPECT_THROW(registry.ReadString("Name"), RegistryError);
  EXPECT_EQ(ReadText(path), damaged);
}

TEST(RegistryText, RejectsWhatItDoesNotWrite) {
  const char* rejected[] = {
      "\"Value\"=\"before any key\"\n",
      "[A]\n\"V\"=\"1\"\n\"v\"=\"2\"\n",  // one value twice
      "[A\\\\B]\n",                       // empty key name
      "[A]\n\"V\"=dword:123\n",
      "[A]\n\"V\"=\"%G0\"\n",
      "[A]\n\"V\"=\"raw\"quote\"\n",
      "[A]\nplain line\n",
      "[A]\n\"V\"\n",
  };
  for (const char* text : rejected) EXPECT_FALSE(ParseRegistryText(text).has_value()) << text;
  const std::optional<RegKey> parsed = ParseRegistryText("\r\n[A]\r\n\r\n[a\\B]\r\n\"x\"=\"%25\"\r\n");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(RegistryText(*parsed), "[A]\n[A\\B]\n\"x\"=\"%25\"\n");
}

}  // namespace
}  // namespace platform
