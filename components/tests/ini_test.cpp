#include "components/Ini.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "testing/TempFolder.h"

namespace components {
namespace {

using qvtesting::ReadText;
using qvtesting::TempFolder;
using qvtesting::WriteText;

// A TIni that touches nothing outside the test's folder.
class TIniTest : public ::testing::Test {
 protected:
  void Isolate(TIni& ini) {
    ini.setSystemFolder(folder_.Path());
    ini.setRegistryStore(platform::RegistryStore::InFolder(folder_.File("registry")));
    ini.OnNotice = [this](const std::string& text) { notices_.push_back(text); };
  }
  TIni& NewIni(bool useRegistry) {
    instances_.push_back(std::make_unique<TIni>());
    Isolate(*instances_.back());
    instances_.back()->setUseRegistry(useRegistry);
    return *instances_.back();
  }

  TempFolder folder_;
  std::vector<std::unique_ptr<TIni>> instances_;
  std::vector<std::string> notices_;
};

TEST_F(TIniTest, NewInstanceHoldsTheInitialValuesAndStoresNothing) {
  TIni& ini = NewIni(true);
  EXPECT_EQ(ini.getVersion(), "Ver 1.01.01");
  ini.setVersion("Ver 9");
  EXPECT_EQ(ini.getVersion(), "Ver 1.01.01");
  EXPECT_EQ(ini.getKey(), HKey_LOCAL_MACHINE);
  EXPECT_EQ(ini.getFileName(), "No FileName");
  EXPECT_EQ(ini.getSection(), "");
  EXPECT_EQ(ini.getIdent(), "");
  EXPECT_FALSE(ini.getSystemPath());
  EXPECT_TRUE(ini.getUseRegistry());
  EXPECT_FALSE(ini.getSetServer());
  EXPECT_EQ(ini.getServerName().substr(0, 2), "\\\\");

  for (bool registry : {true, false}) {
    ini.setUseRegistry(registry);
    EXPECT_EQ(ini.StrReadIni(), "No Data");
    EXPECT_EQ(ini.IntReadIni(), -10001);
    ini.StrWriteIni("x");
    ini.IntWriteIni(1);
    ini.WriteString("S", "I", "x");
    EXPECT_EQ(ini.ReadInteger("S", "I"), -10001);
    // Without a file name the explicit operations leave section and ident alone.
    EXPECT_EQ(ini.getSection(), "");
    EXPECT_EQ(ini.getIdent(), "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_.Path()));
  EXPECT_TRUE(notices_.empty());
}

TEST_F(TIniTest, SetServer) {
  TIni& ini = NewIni(true);
  ini.setServerName("\\\\HOST");
  ini.SetServer(true);
  EXPECT_TRUE(ini.getSetServer());
  EXPECT_EQ(ini.getServerName(), "\\\\HOST");
  ini.SetServer(false);
  EXPECT_FALSE(ini.getSetServer());
  EXPECT_EQ(ini.getServerName(), "\\\\");
}

TEST_F(TIniTest, DefaultFileLiesInTheConfiguredSystemFolder) {
  TIni& ini = NewIni(false);
  EXPECT_EQ(ini.WinSysDir(), folder_.Path());
  ini.setSystemPath(true);
  ini.setSection("S");
  ini.setIdent("I");
  ini.StrWriteIni("v");
  const std::string defaultFile = folder_.File("Default.ini");
  EXPECT_EQ(ini.getFileName(), defaultFile);
  EXPECT_EQ(ReadText(defaultFile), "[S]\r\nI=v\r\n");
  ini.setSystemPath(false);
  EXPECT_EQ(ini.GetFileName(), defaultFile);  // the default file name stays
  EXPECT_EQ(ini.StrReadIni(), "v");
}

// What one instance reads from a file, and what a second instance then reads of the first one's
// writes to the same file.
TEST_F(TIniTest, IniFileReadTable) {
  const std::string path = folder_.File("QVIntegrationDLL.ini");
  WriteText(path,
            "[HostRequest]\r\n"
            "Taveno Host IP = 10.1.2.3 \r\n"
            "Taveno Host Port=8080\r\n"
            "Empty=\r\n"
            "Hex=0x1F\r\n"
            "Dollar=$1F\r\n"
            "Words=not a number\r\n"
            "Mixed=12ab\r\n"
            "[hostrequest]\r\n"
            "Later=1\r\n");
  struct Case {
    const char* section;
    const char* ident;
    const char* text;
    int32_t number;
  } cases[] = {
      {"HostRequest", "Taveno Host IP", "10.1.2.3", -10001},
      {"HOSTREQUEST", "taveno host port", "8080", 8080},
      {" HostRequest ", " Taveno Host Port ", "8080", 8080},
      {"HostRequest", "Empty", "", -10001},
      {"HostRequest", "Hex", "0x1F", 31},
      {"HostRequest", "Dollar", "$1F", 31},
      {"HostRequest", "Words", "not a number", -10001},
      {"HostRequest", "Mixed", "12ab", -10001},
      {"HostRequest", "Later", "No Data", -10001},  // only the first section of the name counts
      {"HostRequest", "Absent", "No Data", -10001},
      {"Absent", "Taveno Host Port", "No Data", -10001},
  };
  TIni& ini = NewIni(false);
  ini.setFileName(path);
  for (const Case& c : cases) {
    ini.setSection(c.section);
    ini.setIdent(c.ident);
    EXPECT_EQ(ini.StrReadIni(), c.text) << c.ident;
    EXPECT_EQ(ini.IntReadIni(), c.number) << c.ident;
    EXPECT_EQ(ini.ReadString(c.section, c.ident), c.text) << c.ident;
    EXPECT_EQ(ini.ReadInteger(c.section, c.ident), c.number) << c.ident;
  }

  TIni& missing = NewIni(false);
  missing.setFileName(folder_.File("missing.ini"));
  EXPECT_EQ(missing.ReadString("S", "I"), "No Data");
  EXPECT_EQ(missing.ReadInteger("S", "I"), -10001);
  EXPECT_FALSE(std::filesystem::exists(folder_.File("missing.ini")));
}

TEST_F(TIniTest, IniFileWritesReadBackThroughASecondInstance) {
  const std::string path = folder_.File("QVIntegrationDLL.ini");
  WriteText(path, "; shared settings\r\n[HostRequest]\r\nQRMPort=80\r\n");
  TIni& writer = NewIni(false);
  writer.setFileName(path);
  writer.setSection("hostrequest");
  writer.setIdent("QRMPORT");
  writer.IntWriteIni(42);
  EXPECT_EQ(writer.StrReadIni(), "42");
  writer.WriteString("HostRequest", "QRMAddress", " 10.0.0.9 ");
  EXPECT_EQ(writer.getSection(), "HostRequest");
  EXPECT_EQ(writer.getIdent(), "QRMAddress");
  writer.StrWriteIni("");  // now on QRMAddress
  writer.WriteInteger("Scanner", "Quality", -7);
  writer.WriteString("Scanner", "Mask", "$1F");

  EXPECT_EQ(ReadText(path),
            "; shared settings\r\n[HostRequest]\r\nQRMPort=42\r\nQRMAddress=\r\n"
            "[Scanner]\r\nQuality=-7\r\nMask=$1F\r\n");

  TIni& reader = NewIni(false);
  reader.setFileName(path);
  EXPECT_EQ(reader.ReadInteger("HOSTREQUEST", "qrmport"), 42);
  EXPECT_EQ(reader.ReadString("HostRequest", "QRMAddress"), "");
  EXPECT_EQ(reader.ReadInteger("Scanner", "Quality"), -7);
  EXPECT_EQ(reader.ReadInteger("Scanner", "Mask"), 31);
  EXPECT_EQ(reader.ReadString("Scanner", "Absent"), "No Data");
  // The absent entry's section and ident became current, so the current read is absent too.
  EXPECT_EQ(reader.getIdent(), "Absent");
  EXPECT_EQ(reader.StrReadIni(), "No Data");
}

TEST_F(TIniTest, IniFileWriteErrorsReachTheCaller) {
  TIni& ini = NewIni(false);
  ini.setFileName(folder_.File("no-such-folder/settings.ini"));
  ini.setSection("S");
  ini.setIdent("I");
  EXPECT_THROW(ini.StrWriteIni("v"), platform::IniFileError);
  EXPECT_THROW(ini.WriteInteger("S", "I", 1), platform::IniFileError);
}

// The layout in the registry: one instance writes, another on the same store folder reads, and
// the registry object shows where the values went.
TEST_F(TIniTest, RegistryLayoutSharedByTwoInstances) {
  TIni& writer = NewIni(true);
  writer.setFileName("Dir\\Settings.ini");
  writer.setSection("Main");
  writer.setIdent("Port");
  writer.StrWriteIni("text 80");
  writer.IntWriteIni(80);
  writer.WriteInteger("Other", "Count", 3);

  TIni& reader = NewIni(true);
  reader.setFileName("dir\\SETTINGS.INI");
  reader.setSection("MAIN");
  reader.setIdent("port");
  EXPECT_EQ(reader.StrReadIni(), "text 80");
  EXPECT_EQ(reader.IntReadIni(), 80);
  EXPECT_EQ(reader.ReadInteger("other", "count"), 3);

  platform::Registry registry(platform::RegistryStore::InFolder(folder_.File("registry")));
  registry.SetRootKey(platform::RegRootKey::LocalMachine);
  ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Wow6432Node\\String\\Dir\\Settings.ini\\Main"));
  EXPECT_EQ(registry.ReadString("Port"), "text 80");
  ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Integer\\Dir\\Settings.ini\\Main"));
  EXPECT_EQ(registry.ReadInteger("Port"), 80);
  ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Integer\\Dir\\Settings.ini\\Other"));
  EXPECT_EQ(registry.ReadInteger("Count"), 3);
  EXPECT_FALSE(registry.OpenKeyReadOnly("\\Software\\Wow6432Node\\String\\Dir\\Settings.ini\\Other"));
}

// A full path names one nested key per element, the file's own name last.
TEST_F(TIniTest, RegistryFullPathMakesOneKeyPerPathElement) {
  TIni& writer = NewIni(true);
  writer.setFileName("/home/desk//QVIntegrationDLL.ini");
  writer.WriteString("HostRequest", "QRMPort", "8050");
  writer.WriteInteger("HostRequest", "Level", 2);

  platform::Registry registry(platform::RegistryStore::InFolder(folder_.File("registry")));
  registry.SetRootKey(platform::RegRootKey::LocalMachine);
  ASSERT_TRUE(
      registry.OpenKeyReadOnly("\\Software\\Wow6432Node\\String\\home\\desk\\QVIntegrationDLL.ini\\HostRequest"));
  EXPECT_EQ(registry.ReadString("QRMPort"), "8050");
  ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Integer\\home"));
  ASSERT_TRUE(registry.OpenKeyReadOnly("desk\\QVIntegrationDLL.ini\\HostRequest"));
  EXPECT_EQ(registry.ReadInteger("Level"), 2);

  // The same file named with Windows separators is the same setting.
  TIni& reader = NewIni(true);
  reader.setFileName("\\home\\desk\\QVIntegrationDLL.ini");
  EXPECT_EQ(reader.ReadString("HostRequest", "QRMPort"), "8050");
  EXPECT_EQ(reader.ReadInteger("HostRequest", "Level"), 2);
}

TEST_F(TIniTest, RegistryRootKeyFollowsVKeyUnlessSetServer) {
  const std::pair<KS, platform::RegRootKey> cases[] = {
      {HKey_CLASSES_ROOT, platform::RegRootKey::ClassesRoot},
      {HKey_CURRENT_USER, platform::RegRootKey::CurrentUser},
      {HKey_LOCAL_MACHINE, platform::RegRootKey::LocalMachine},
      {HKey_USERS, platform::RegRootKey::Users},
      {HKey_CURRENT_CONFIG, platform::RegRootKey::CurrentConfig},
      {static_cast<KS>(99), platform::RegRootKey::LocalMachine},
  };
  int number = 0;
  for (const auto& [key, root] : cases) {
    TIni& ini = NewIni(true);
    ini.setKey(key);
    ini.setFileName("Root" + std::to_string(number));
    ini.WriteInteger("S", "I", number);
    platform::Registry registry(platform::RegistryStore::InFolder(folder_.File("registry")));
    registry.SetRootKey(root);
    ASSERT_TRUE(registry.OpenKeyReadOnly("\\Software\\Integer\\Root" + std::to_string(number) + "\\S"));
    EXPECT_EQ(registry.ReadInteger("I"), number);
    ++number;
  }

  // The remote machine is never reached: HKEY_LOCAL_MACHINE here, whatever vKey says.
  TIni& remote = NewIni(true);
  remote.setKey(HKey_CURRENT_USER);
  remote.SetServer(true);
  remote.setFileName("Remote");
  remote.WriteInteger("S", "I", 5);
  platform::Registry registry(platform::RegistryStore::InFolder(folder_.File("registry")));
  registry.SetRootKey(platform::RegRootKey::LocalMachine);
  EXPECT_TRUE(registry.OpenKeyReadOnly("\\Software\\Integer\\Remote\\S"));
  registry.SetRootKey(platform::RegRootKey::CurrentUser);
  EXPECT_FALSE(registry.OpenKeyReadOnly("\\Software\\Integer\\Remote\\S"));
}

// A failed read gives the absent value, not what an earlier read of another setting found.
TEST_F(TIniTest, RegistryReadsThatFailGiveTheAbsentValue) {
  TIni& ini = NewIni(true);
  ini.setFileName("Settings.ini");
  ini.WriteString("Main", "Text", "found");
  ini.WriteInteger("Main", "Number", 5);
  platform::Registry registry(platform::RegistryStore::InFolder(folder_.File("registry")));
  registry.SetRootKey(platform::RegRootKey::LocalMachine);
  ASSERT_TRUE(registry.OpenKey("\\Software\\Integer\\Settings.ini\\Main", false));
  registry.WriteString("TextAtNumber", "not a number");

  EXPECT_EQ(ini.ReadString("Main", "Text"), "found");
  EXPECT_EQ(ini.ReadString("NoSuchSection", "Text"), "No Data");  // key missing
  EXPECT_EQ(ini.getSection(), "NoSuchSection");                   // and made current
  EXPECT_EQ(ini.ReadString("Main", "Text"), "found");
  EXPECT_EQ(ini.ReadString("Main", "NoSuchValue"), "");  // key there, value not

  EXPECT_EQ(ini.ReadInteger("Main", "Number"), 5);
  EXPECT_EQ(ini.ReadInteger("Main", "NoSuchValue"), -10001);
  // The failed read raised inside: section and ident stay as the last good read left them.
  EXPECT_EQ(ini.getIdent(), "Number");
  EXPECT_EQ(ini.ReadInteger("Main", "Number"), 5);
  EXPECT_EQ(ini.ReadInteger("Main", "TextAtNumber"), -10001);
  EXPECT_EQ(ini.ReadInteger("Main", "Number"), 5);
  EXPECT_EQ(ini.ReadInteger("NoSuchSection", "Number"), -10001);

  ini.setSection("Main");
  ini.setIdent("Number");
  EXPECT_EQ(ini.StrReadIni(), "");  // text and integer are separate values
  EXPECT_EQ(ini.IntReadIni(), 5);
}

TEST_F(TIniTest, RegistryWriteThatCannotOpenItsKeyGoesToTheNoticeHook) {
  WriteText(folder_.File("blocker"), "a file where the store folder should be");
  TIni& ini = NewIni(true);
  ini.setRegistryStore(platform::RegistryStore::InFolder(folder_.File("blocker/registry")));
  ini.setFileName("Settings.ini");
  ini.setSection("Main");
  ini.setIdent("Text");
  ini.StrWriteIni("v");
  EXPECT_EQ(notices_, std::vector<std::string>{"OpenKey Error on Write"});
  ini.IntWriteIni(1);
  ini.WriteString("Main", "Other", "v");
  ini.WriteInteger("Main", "Other", 1);
  EXPECT_EQ(notices_.size(), 1u);  // the other writes fail silently
  EXPECT_EQ(ini.getIdent(), "Other");
}

}  // namespace
}  // namespace components
