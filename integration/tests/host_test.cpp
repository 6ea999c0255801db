// libQVIntegrationDLL.so as its calling application meets it: loaded by its absolute path and
// driven through its exports only. The program runs from a copy in a temporary folder
// (testing/RelocatedHost.h), so the settings file beside it and the default data folder are its
// own.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "integration/QVIntegrationDLL.h"
#include "integration/tests/LastResult.h"
#include "testing/BoundExports.h"
#include "testing/RelocatedHost.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using qvtesting::ReadText;
using qvtesting::ScriptedOperator;
using qvtesting::WriteText;

// The exports, bound by name from one loaded copy of the library.
struct TLibrary {
  // The handle is the first member, and members are initialised in the order they are declared, so
  // it is set before the entries below. No destructor closes it, so the library stays loaded after
  // the object is gone.
  explicit TLibrary(const std::string& path) : handle(qvtesting::OpenLibrary(path)) {}
  void* handle;
  QV_ENTRY(DllEntryPoint);
  QV_ENTRY(QVGetVersion);
  QV_ENTRY(QVGetLastMessage);
  QV_ENTRY(QVCreateInterface);
  QV_ENTRY(QVDestroyInterface);
  QV_ENTRY(QVDestroyAllocatedMemory);
  QV_ENTRY(QVSetSearchService);
  QV_ENTRY(QVGetSearchService);
  QV_ENTRY(QVSetConnectionDetails);
  QV_ENTRY(QVGetConnectionDetails);
  QV_ENTRY(QVSetDemoModeOn);
  QV_ENTRY(QVSetDemoModeOff);
  QV_ENTRY(QVSetDisplayQualityScoreOn);
  QV_ENTRY(QVSetDisplayQualityScoreOff);
  QV_ENTRY(QVSetTransPackageSize);
  QV_ENTRY(QVGetTransPackageSize);
  QV_ENTRY(QVSetAsMaster);
  QV_ENTRY(QVUserInterfaceSwitch);
  QV_ENTRY(QVIsTwainRegistered);
  QV_ENTRY(QVSetVerificationShowProgress);
  QV_ENTRY(QVGetVerificationShowProgress);
  // offline packages
  QV_ENTRY(QVValidateOfflineDataPackage);
  QV_ENTRY(QVRetrieveOfflineStaticData);
  QV_ENTRY(QVRetrieveOfflineStaticDataEx);
  QV_ENTRY(QVRetrieveOfflineImageData);
  QV_ENTRY(QVRetrieveOfflineStaticDataAndFingerQuality);
  QV_ENTRY(QVRetrieveOfflineStaticDataAndImageDataRAW);
  QV_ENTRY(QVRetrieveOfflineStaticDataAndImageDataBMP);
  QV_ENTRY(QVRetrieveOfflineStaticDataAndImageDataWSQ);
  // host exchanges and user profile packages
  QV_ENTRY(QVTransmitOfflineDataPackage);
  QV_ENTRY(QVUpdateAndTransmitOfflineDataPackagePS);
  QV_ENTRY(QVUpdateAndTransmitExtOfflineDataPackagePS);
  QV_ENTRY(QVRequestResult);
  QV_ENTRY(QVDownloadUserProfilePackage);
  QV_ENTRY(QVLoadUserProfilePackage);
  QV_ENTRY(QVRetrieveUserProfilePackageStaticData);
  QV_ENTRY(QVRetrieveUserProfilePackageStaticDataEx);

  // The result the library leaves for QVGetLastMessage.
  std::pair<int32_t, std::string> Last() const { return qvtesting::LastResult(QVGetLastMessage); }
};

// The library is loaded on the first call and then shared by the whole program, so its state
// carries over from test to test. A test that creates an interface has to destroy it again, or the
// next creation does not start from a clean state.
TLibrary& Lib() {
  static TLibrary library(QVINTEGRATIONDLL_PATH);
  return library;
}

std::string SettingsFile() { return qvtesting::ProgramFolder() + "/QVIntegrationDLL.ini"; }
std::string Timing() { return qvtesting::ProgramFolder() + "/timing"; }

// The given lines land inside the [HostRequest] section, so each has to be a key=value pair ending
// in \r\n. With tracing off and the timing path set, a test that uses this writes its timing log
// to Timing() and not to the default data folder.
void WriteSettings(const std::string& lines) {
  WriteText(SettingsFile(), "[HostRequest]\r\nTracing enabled=0\r\nTiming path=" + Timing() + "\r\n" + lines);
}

// The frame's checks come first: this runs before any interface was created.
// The defined global symbols of a shared library's dynamic symbol table (64-bit ELF).
std::vector<std::string> ExportedSymbols(const std::string& path) {
  // The whole file is held in memory, and the header, section and symbol pointers below point into
  // it. The names are copied into strings, so nothing refers to the buffer after the return.
  const std::string file = ReadText(path);
  const auto at = [&](std::size_t offset) { return file.data() + offset; };
  const auto* header = reinterpret_cast<const Elf64_Ehdr*>(at(0));
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(at(header->e_shoff));
  std::vector<std::string> names;
  for (int i = 0; i < header->e_shnum; ++i) {
    if (sections[i].sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section holding its strings; st_name below
    // is an offset into that section.
    const char* strings = at(sections[sections[i].sh_link].sh_offset);
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(at(sections[i].sh_offset));
    // The table stores its size in bytes only. An Elf64_Sym takes 24 bytes, so a section of 240
    // bytes holds 10 symbols.
    for (std::size_t n = 0; n < sections[i].sh_size / sizeof(Elf64_Sym); ++n) {
      const unsigned binding = ELF64_ST_BIND(symbols[n].st_info);
      // An undefined symbol is an import and does not count. Weak definitions do count, because
      // the dynamic linker can bind another library's calls to them just as it does to global
      // ones.
      if (symbols[n].st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
        names.emplace_back(strings + symbols[n].st_name);
    }
  }
  return names;
}

// Two libraries the integration library loads carry the same imaging code: each exports its
// interface only, so neither binds the other's calls.
TEST(HostProgram, TheDeviceLibrariesExportTheirInterfaceOnly) {
  Lib();  // loads them
  for (const auto& [library, prefix] :
       std::vector<std::pair<std::string, std::string>>{{"libWX_SDK.so", "WX_"}, {"libAWSEQUENCE.so", "AwSeq"}}) {
    SCOPED_TRACE(library);
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so a null here
    // means that loading the integration library did not bring it in. A handle obtained this way
    // still counts as a reference, which the dlclose below gives back.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << "loaded with the integration library";
    link_map* map = nullptr;
    // The link map names the file that was really mapped, wherever the loader found it, so the
    // symbols are read from that file and not from another of the same name.
    ASSERT_EQ(::dlinfo(handle, RTLD_DI_LINKMAP, &map), 0);
    const std::vector<std::string> names = ExportedSymbols(map->l_name);
    ::dlclose(handle);
    // With an empty list the loop below would pass without having checked anything.
    EXPECT_FALSE(names.empty());
    // A search with rfind from position 0 can match only at the very start, so this is a prefix
    // test: "WX_Abc" gives 0, while "MyWX_Abc" gives npos and fails.
    for (const std::string& name : names) EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  }
}

// This has to run before any test that creates an interface, as "No message" is expected only
// while no call has left a result. GoogleTest runs tests in the order of their definition, one
// suite after the other, so the later HostProgram tests also run before those of the Created
// fixture.
TEST(HostProgram, AFreshlyLoadedLibraryHasNoInterface) {
  TLibrary& lib = Lib();
  EXPECT_EQ(lib.DllEntryPoint(nullptr, 1, nullptr), 1);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("No message")));
  EXPECT_EQ(lib.QVGetVersion(), 40010);

  // These calls share one check that an interface exists. Several of the arguments, such as the
  // size 5000, are accepted once there is one, so the refusal can only come from the missing
  // interface.
  const struct {
    const char* name;
    std::function<int32_t()> call;
  } framed[] = {
      {"QVSetDemoModeOn", [&] { return lib.QVSetDemoModeOn(); }},
      {"QVSetDisplayQualityScoreOff", [&] { return lib.QVSetDisplayQualityScoreOff(); }},
      {"QVGetTransPackageSize", [&] { return lib.QVGetTransPackageSize(); }},
      {"QVSetTransPackageSize", [&] { return lib.QVSetTransPackageSize(5000); }},
      {"QVSetConnectionDetails", [&] { return lib.QVSetConnectionDetails("10.0.0.1", "7000"); }},
      {"QVDestroyAllocatedMemory",
       [&] {
         uint8_t* none = nullptr;
         return lib.QVDestroyAllocatedMemory(&none);
       }},
      {"QVSetAsMaster", [&] { return lib.QVSetAsMaster(1, 1, 1, 1); }},
      {"QVUserInterfaceSwitch", [&] { return lib.QVUserInterfaceSwitch(1); }},
      {"QVIsTwainRegistered", [&] { return lib.QVIsTwainRegistered(); }},
      {"QVDestroyInterface", [&] { return lib.QVDestroyInterface(); }},
  };
  for (const auto& entry : framed) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.call(), -60002);
    // The result is read after each call, so every export is shown to store the refusal itself and
    // not merely to return it.
    EXPECT_EQ(lib.Last(), std::make_pair(-60002, std::string("Interface not created")));
  }
  // The search service pair does not answer -60002 like the exports above; each of the two has a
  // code of its own for a missing interface.
  EXPECT_EQ(lib.QVSetSearchService(3), -60700);
  int32_t number = 0;
  // The checks down to the end of this test read the result that this call leaves. A call put in
  // between that stores a result of its own would break them.
  EXPECT_EQ(lib.QVGetSearchService(&number), -60701);
  EXPECT_EQ(lib.Last().second, "Exception occurred with QVGetSearchService");

  // QVGetLastMessage: without a code it still copies; without a buffer it says so.
  char text[QVI_LAST_MESSAGE_SIZE];
  EXPECT_EQ(lib.QVGetLastMessage(nullptr, text), 0);
  EXPECT_STREQ(text, "Exception occurred with QVGetSearchService");
  int32_t code = 0;
  // Two codes are in play: the return value -60901 is about this call, while the code written out
  // is still the stored -60701. Reading the last result therefore neither clears it nor replaces
  // it, even when the read fails.
  EXPECT_EQ(lib.QVGetLastMessage(&code, nullptr), -60901);
  EXPECT_EQ(code, -60701);
  EXPECT_EQ(lib.QVGetLastMessage(&code, text), 0) << "the busy flag was cleared";
}

TEST(HostProgram, CreateWritesTheSettingsAndStartsTheTimingLogDestroyFreesAll) {
  TLibrary& lib = Lib();
  fs::remove(SettingsFile());
  // An old log in this folder would upset the count of exactly one file below.
  fs::remove_all(Timing());
  // Only the timing path is given, so every other line looked for below must have been added by
  // the creation.
  WriteText(SettingsFile(), "[HostRequest]\r\nTiming path=" + Timing() + "\r\n");
  ASSERT_EQ(lib.QVCreateInterface(), 0);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Success / No Error")));
  const std::string settings = ReadText(SettingsFile());
  // Each line is searched for together with its line end, which pins the whole value:
  // "Port=7000\r\n" does not match a port of 70001. The order of the lines is left open.
  for (const char* line : {"Taveno Host Port=7000\r\n", "Transfer package size=8000\r\n", "Tracing enabled=0\r\n",
                           "HostUploadRequestReference=1\r\n", "Communication timeout=30000\r\n"})
    EXPECT_NE(settings.find(line), std::string::npos) << line << " in\n" << settings;
  ASSERT_TRUE(fs::is_directory(Timing()));
  // The count is asserted before the iterator is dereferenced below, since on an empty folder it
  // would already be the end iterator.
  ASSERT_EQ(std::distance(fs::directory_iterator(Timing()), fs::directory_iterator()), 1);
  const std::string timing = ReadText(fs::directory_iterator(Timing())->path().string());
  // The comparison is for equality: the creation writes the header but no row for itself.
  EXPECT_EQ(timing, "Method Name,Start Time,End Time,Total Time,Transfer Time,Processing Time,Result\r\n");
  // The trace ran for this interface: absent, "Tracing enabled" counts as on.
  EXPECT_TRUE(fs::is_directory(qvtesting::ProgramFolder() + "/data/qv-fingerprint/Trace Files"));

  EXPECT_EQ(lib.QVGetVersion(), 40010);
  EXPECT_EQ(lib.QVDestroyInterface(), 0);
  // The first destroy leaves the library as it was before any creation, so a second one is refused
  // with "not created" instead of succeeding again.
  EXPECT_EQ(lib.QVDestroyInterface(), -60002);
  EXPECT_EQ(lib.QVSetDemoModeOn(), -60002);
  ASSERT_EQ(lib.QVCreateInterface(), 0) << "a fresh interface after a destroyed one";
  EXPECT_EQ(lib.QVDestroyInterface(), 0);
}

// With "Tracing enabled=0" no trace is written, not even its folder. The timing log is no trace:
// every creation starts one, and the timed calls write their rows (names, times and codes only).
TEST(HostProgram, WithTracingOffNoTraceIsWrittenButTheTimingLogRuns) {
  TLibrary& lib = Lib();
  const std::string data = qvtesting::ProgramFolder() + "/data";
  // No timing path is given here, so the log goes to the default data folder, which main puts
  // below the program folder.
  WriteText(SettingsFile(), "[HostRequest]\r\n");
  // This first round only prepares the file. With no "Tracing enabled" line it runs with tracing
  // on, and it leaves "Tracing enabled=0" behind for the creation under test.
  ASSERT_EQ(lib.QVCreateInterface(), 0);
  ASSERT_EQ(lib.QVDestroyInterface(), 0);
  ASSERT_NE(ReadText(SettingsFile()).find("Tracing enabled=0\r\n"), std::string::npos);
  // The first round traced and logged into this folder. Its files have to go, or the single log
  // and the absent trace folder checked below would prove nothing.
  fs::remove_all(data);

  ASSERT_EQ(lib.QVCreateInterface(), 0);
  const uint8_t junk[80] = {1, 2, 3};
  uint16_t v = 0;
  uint8_t record[QVI_OFFLINE_STATIC_DATA_SIZE];
  // One variable serves all four number outputs, because the call is expected to fail and only its
  // return code is used.
  const int32_t code = lib.QVRetrieveOfflineStaticData(junk, 80, &v, &v, &v, &v, record);
  EXPECT_LT(code, 0) << "a call that is timed";
  ASSERT_EQ(lib.QVDestroyInterface(), 0);
  const fs::path timing = data + "/qv-fingerprint/Vandrel Trace Files";
  // The log is read after the interface is destroyed, so the check does not depend on when rows
  // reach the disk during its life.
  ASSERT_EQ(std::distance(fs::directory_iterator(timing), fs::directory_iterator()), 1);
  const std::string rows = ReadText(fs::directory_iterator(timing)->path().string());
  EXPECT_EQ(rows.rfind("Method Name,Start Time,End Time,Total Time,Transfer Time,Processing Time,Result\r\n", 0), 0u);
  EXPECT_NE(rows.find("QVRetrieveOfflineStaticData,"), std::string::npos) << rows;
  // The result is the last column, so the code stands between a comma and the line end. This keeps
  // a code such as -5 from matching inside -50.
  EXPECT_NE(rows.find("," + std::to_string(code) + "\r\n"), std::string::npos) << rows;
  EXPECT_FALSE(fs::exists(data + "/qv-fingerprint/Trace Files"));
}

// Gives each test a fresh interface on known settings. If creation fails, the test body is
// skipped. TearDown expects the destroy to succeed, so a test using this fixture must not leave
// the interface destroyed.
class Created : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSettings("");
    ASSERT_EQ(Lib().QVCreateInterface(), 0);
  }
  void TearDown() override { EXPECT_EQ(Lib().QVDestroyInterface(), 0); }
  TLibrary& lib = Lib();
};

TEST_F(Created, APackageThatIsNoneIsRefusedByEveryPackageExport) {
  const uint8_t junk[80] = {1, 2, 3};
  uint16_t v = 0;
  uint8_t record[QVI_OFFLINE_STATIC_DATA_EX_SIZE];
  uint16_t numbers[QVI_PACKAGE_FINGERS], widths[QVI_PACKAGE_FINGERS], heights[QVI_PACKAGE_FINGERS];
  int32_t sizes[QVI_PACKAGE_FINGERS];
  uint8_t* blocks[QVI_PACKAGE_FINGERS] = {};
  // Left unset because it is output only: nothing may read an element before a call has filled it,
  // which the last part of this test relies on.
  uint16_t* pointers[QVI_PACKAGE_FINGERS];
  // The text is only the start of the expected message; what the library adds after the colon is
  // left open.
  const struct {
    const char* name;
    std::function<int32_t()> call;
    const char* text;
  } calls[] = {
      {"validate", [&] { return lib.QVValidateOfflineDataPackage(junk, 80); }, "Validation of package failed: "},
      {"static", [&] { return lib.QVRetrieveOfflineStaticData(junk, 80, &v, &v, &v, &v, record); },
       "Retrieval of static information failed: "},
      {"static ex", [&] { return lib.QVRetrieveOfflineStaticDataEx(junk, 80, &v, &v, &v, &v, record); },
       "Retrieval of static information failed: "},
      {"qualities", [&] { return lib.QVRetrieveOfflineStaticDataAndFingerQuality(junk, 80, record, numbers, widths); },
       "Retrieval of image information failed: "},
      {"raw",
       [&] {
         return lib.QVRetrieveOfflineStaticDataAndImageDataRAW(junk, 80, &v, &v, &v, &v, record, numbers, widths,
                                                               heights, sizes, blocks);
       },
       "Retrieval of image information failed: "},
      {"bmp",
       [&] {
         return lib.QVRetrieveOfflineStaticDataAndImageDataBMP(junk, 80, &v, &v, &v, &v, record, numbers, widths,
                                                               heights, sizes, blocks);
       },
       "Retrieval of image information failed: "},
      {"wsq",
       [&] {
         return lib.QVRetrieveOfflineStaticDataAndImageDataWSQ(junk, 80, &v, &v, &v, &v, record, numbers, widths,
                                                               heights, sizes, blocks);
       },
       "Retrieval of image information failed: "},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    const int32_t code = c.call();
    EXPECT_LT(code, 0);
    // The exact code is not fixed, but the one returned and the one stored have to agree.
    EXPECT_EQ(lib.Last().first, code);
    EXPECT_EQ(lib.Last().second.rfind(c.text, 0), 0u) << lib.Last().second;
  }
  // The image export depends on a switch. Until the third argument of QVSetAsMaster is 1 it
  // answers -61002. After that it still refuses the junk with a negative code, but it has filled
  // the pointers by then, so the first can be dereferenced.
  EXPECT_EQ(lib.QVRetrieveOfflineImageData(junk, 80, pointers, nullptr, nullptr, nullptr), -61002);
  EXPECT_EQ(lib.QVSetAsMaster(0, 0, 1, 0), 0);
  EXPECT_LT(lib.QVRetrieveOfflineImageData(junk, 80, pointers, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(*pointers[0], 0) << "an empty slot";
  EXPECT_EQ(lib.QVSetAsMaster(0, 0, 0, 0), 0);
}

TEST_F(Created, TheHostExchangeExportsRefuseWhatTheyCannotUse) {
  uint8_t junk[80] = {1, 2, 3};
  const uint8_t record[588] = {};
  uint8_t details[QVI_OPERATOR_DETAILS_EX_SIZE];
  // The two groups of rows differ in how exact they are: package calls whose code comes from
  // reading the junk carry 0 and are checked for a negative code only, while argument and size
  // refusals have a fixed code.
  const struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t code;  // 0: the reader's negative code
    const char* text;
  } calls[] = {
      {"transmit", [&] { return lib.QVTransmitOfflineDataPackage(1, 2, junk, 80); }, 0,
       "Transmit of offline package failed: "},
      {"re-submission",
       [&] { return lib.QVUpdateAndTransmitOfflineDataPackagePS(1, 2, 0, junk, 80, 0, 1, 1, 130, record, 0, 0, 0); }, 0,
       "Retrieval of static information failed: "},
      {"virtual re-submission",
       [&] {
         return lib.QVUpdateAndTransmitExtOfflineDataPackagePS("V1", 1, 2, 0, junk, 80, 0, 1, 1, 130, record, 0, 0, 0);
       },
       0, "Retrieval of static information failed: "},
      {"result", [&] { return lib.QVRequestResult(0, nullptr, 1); }, -60601, "Identifier pointer NULL"},
      {"profile download", [&] { return lib.QVDownloadUserProfilePackage("OPERATOR01", nullptr, nullptr, 0); }, -69001,
       "Parameter UserPackage is invalid or NULL"},
      {"profile load", [&] { return lib.QVLoadUserProfilePackage(junk, 80); }, -90001, "Package size too small"},
      {"profile details", [&] { return lib.QVRetrieveUserProfilePackageStaticData(junk, 80, details); }, -90001,
       "Package size too small"},
      {"profile details ex", [&] { return lib.QVRetrieveUserProfilePackageStaticDataEx(junk, 80, details); }, -90001,
       "Package size too small"},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    const int32_t code = c.call();
    if (c.code != 0) {
      EXPECT_EQ(code, c.code);
    }
    EXPECT_LT(code, 0);
    EXPECT_EQ(lib.Last().first, code);
    EXPECT_EQ(lib.Last().second.rfind(c.text, 0), 0u) << lib.Last().second;
  }
}

TEST_F(Created, PacketSizeAgainstTheSettingsFile) {
  // The rows run in order on one interface, so a refused size has to leave the value of the row
  // before: 73536 is refused and 1000 is still read back. It is 65536 + 8000 and would pass as
  // 8000 if cut to 16 bits; 40000 would be -25536 as a signed 16-bit number. The first row reads
  // the default of 8000, and both ends, 1000 and 50000, are accepted.
  const struct {
    int32_t size;
    int32_t result;
    int32_t stored;  // what QVGetTransPackageSize reads back
  } cases[] = {
      // The whole value is judged: neither cut to 16 bits nor taken as negative there.
      {999, -60701, 8000}, {1000, 0, 1000},        {73536, -60701, 1000}, {40000, 0, 40000},
      {50000, 0, 50000},   {50001, -60701, 50000}, {5000, 0, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(lib.QVSetTransPackageSize(c.size), c.result);
    if (c.result != 0) {
      // This has to come before the getter below, which stores the size it returns as the last
      // code and so replaces the refusal.
      EXPECT_EQ(lib.Last(),
                std::make_pair(-60701, std::string("Invalid value provided. Value > 1000 and < 50000 allowed")));
    }
    EXPECT_EQ(lib.QVGetTransPackageSize(), c.stored);
    EXPECT_EQ(lib.Last().first, c.stored);
  }
  // The file holds the last accepted size, which is why the table ends on an accepted one.
  EXPECT_NE(ReadText(SettingsFile()).find("Transfer package size=5000\r\n"), std::string::npos);
}

TEST_F(Created, ConnectionDetailsAgainstTheSettingsFile) {
  EXPECT_EQ(lib.QVSetConnectionDetails("10.1.2.3", "7010"), 0);
  const std::string settings = ReadText(SettingsFile());
  EXPECT_NE(settings.find("Taveno Host IP=10.1.2.3\r\n"), std::string::npos);
  EXPECT_NE(settings.find("Taveno Host Port=7010\r\n"), std::string::npos);

  // The getter adds no terminator, so the buffer is zeroed beforehand to make the address readable
  // as a C string. The port buffer is filled with '#' instead, to show that the byte after the
  // four digits stays untouched.
  char address[32] = {};
  char port[32];
  std::fill(std::begin(port), std::end(port), '#');
  EXPECT_EQ(lib.QVGetConnectionDetails(address, port), 0);
  EXPECT_STREQ(address, "10.1.2.3");
  EXPECT_EQ(std::string(port, 5), "7010#") << "no terminator is written";

  // The file changed by someone else (another desk beside the same program) changes neither what
  // the interface uses nor what the getter reports.
  WriteSettings("Taveno Host IP=192.168.7.7\r\nTaveno Host Port=9000\r\n");
  std::fill(std::begin(address), std::end(address), '\0');
  std::fill(std::begin(port), std::end(port), '\0');
  EXPECT_EQ(lib.QVGetConnectionDetails(address, port), 0);
  EXPECT_STREQ(address, "10.1.2.3");
  EXPECT_STREQ(port, "7010");

  // A port that the next creation would repair is refused, and nothing is stored.
  for (const char* bad : {"99999", "65536", "0000", "-7000", "70a0", "700", "", "    "}) {
    // The ports fail for different reasons: 99999 and 65536 lie above 65535, 0000 is zero, -7000
    // has a sign, 70a0 a letter, 700 only three digits, and the last two have no digits at all.
    SCOPED_TRACE(std::string("port \"") + bad + "\"");
    EXPECT_EQ(lib.QVSetConnectionDetails("10.9.9.9", bad), -61100);
    EXPECT_EQ(lib.Last(), std::make_pair(-61100, std::string("Possible incorrect IP or Port provided")));
    std::fill(std::begin(address), std::end(address), '\0');
    std::fill(std::begin(port), std::end(port), '\0');
    EXPECT_EQ(lib.QVGetConnectionDetails(address, port), 0);
    // The address in the refused call is well formed, yet it is not taken over either: the two
    // values are stored together or not at all.
    EXPECT_EQ(std::string(address) + ":" + port, "10.1.2.3:7010");
    // The file still has the 9000 written from outside, so a refused call does not write the
    // interface's own 7010 back to it.
    EXPECT_NE(ReadText(SettingsFile()).find("Taveno Host Port=9000\r\n"), std::string::npos);
  }
  // The highest port number is accepted, one below the refused 65536.
  EXPECT_EQ(lib.QVSetConnectionDetails("10.9.9.9", "65535"), 0);

  EXPECT_EQ(lib.QVSetConnectionDetails(nullptr, "7000"), -61001);
  EXPECT_EQ(lib.Last(), std::make_pair(-61001, std::string("Exception occurred")));
  // A call that succeeds sets the last code to 0. Without it the -61001 from above would still be
  // stored, and the 0 expected below could not show that the getter leaves the code alone.
  lib.QVSetDemoModeOff();
  EXPECT_EQ(lib.QVGetConnectionDetails(address, nullptr), -61000);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Exception occurred"))) << "LastCode is not set";
}

// A settings file that cannot be written (a folder in its place fails every write, whoever runs
// the test, and reads as no file): the interface starts on the defaults, and what the exports set
// holds for it, says so and reads back.
TEST(HostProgram, WhatTheSettingsFileCannotStoreHoldsForTheInterface) {
  TLibrary& lib = Lib();
  // The path has to be free, since a folder cannot be created where a file exists.
  fs::remove(SettingsFile());
  fs::create_directory(SettingsFile());
  ASSERT_EQ(lib.QVCreateInterface(), 0);
  char address[32] = {};
  char port[32] = {};
  EXPECT_EQ(lib.QVGetConnectionDetails(address, port), 0);
  EXPECT_EQ(std::string(address) + ":" + port, "127.0.0.1:7000");
  EXPECT_EQ(lib.QVGetTransPackageSize(), 8000);

  const std::string held = "Set for this interface only: the settings file could not store the value";
  // Each row pairs a setter with the getter that reads the value back, because the file cannot
  // serve as evidence here. The setters still return 0; only the message tells that the value was
  // not stored.
  const struct {
    const char* name;
    std::function<int32_t()> set;
    std::function<std::string()> get;
    std::string expected;
  } cases[] = {
      {"QVSetConnectionDetails", [&] { return lib.QVSetConnectionDetails("10.1.2.3", "7010"); },
       [&] {
         std::fill(std::begin(address), std::end(address), '\0');
         std::fill(std::begin(port), std::end(port), '\0');
         lib.QVGetConnectionDetails(address, port);
         return std::string(address) + ":" + port;
       },
       "10.1.2.3:7010"},
      {"QVSetTransPackageSize", [&] { return lib.QVSetTransPackageSize(5000); },
       [&] { return std::to_string(lib.QVGetTransPackageSize()); }, "5000"},
      {"QVSetVerificationShowProgress", [&] { return lib.QVSetVerificationShowProgress(1); },
       [&] { return std::to_string(lib.QVGetVerificationShowProgress()); }, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.set(), 0);
    // The message is checked before the getter runs, as a getter may leave a result of its own.
    EXPECT_EQ(lib.Last(), std::make_pair(0, held));
    EXPECT_EQ(c.get(), c.expected);
  }
  EXPECT_EQ(lib.QVDestroyInterface(), 0);
  // The folder in place of the file has to go before the next test writes its settings to the same
  // path. It is empty, so a plain remove is enough.
  fs::remove(SettingsFile());
}

TEST_F(Created, SwitchesFlagsAndTheSearchService) {
  EXPECT_EQ(lib.QVSetSearchService(130), 0);
  int32_t number = 0;
  EXPECT_EQ(lib.QVGetSearchService(&number), 0);
  EXPECT_EQ(number, 130);
  // With an interface in place, a null output pointer gives the same -60701 that a missing
  // interface gives.
  EXPECT_EQ(lib.QVGetSearchService(nullptr), -60701);

  EXPECT_EQ(lib.QVSetAsMaster(1, 0, 1, 0), 0);
  EXPECT_EQ(lib.QVUserInterfaceSwitch(1), 0);
  EXPECT_EQ(lib.QVSetDisplayQualityScoreOff(), 0);
  EXPECT_EQ(lib.QVSetDisplayQualityScoreOn(), 0);
  EXPECT_EQ(lib.QVIsTwainRegistered(), -61201);
  EXPECT_EQ(lib.Last(), std::make_pair(-61201, std::string("Twain OCX not registered")));

  // The banner of the sign-on and capture forms follows demo mode, though neither form shows.
  ScriptedOperator op;
  EXPECT_EQ(lib.QVSetDemoModeOn(), 0);
  for (const char* form : {"frmSignon", "frmCaptureFingers"}) {
    QWidget* panel = op.Control(op.FindForm(form), "pnlDemoMode");
    ASSERT_NE(panel, nullptr);
    // isHidden() tells the panel's own state. isVisible() would be false in any case, because the
    // form around the panel is not shown.
    EXPECT_FALSE(panel->isHidden()) << form;
    EXPECT_EQ(op.Text(op.FindForm(form), "pnlDemoMode"), "DEMO MODE ENABLED");
  }
  EXPECT_EQ(lib.QVSetDemoModeOff(), 0);
  EXPECT_TRUE(op.Control(op.FindForm("frmSignon"), "pnlDemoMode")->isHidden());
}

TEST_F(Created, DestroyAllocatedMemoryReleasesOnlyItsOwnBlocks) {
  uint8_t* none = nullptr;
  // A null block counts as nothing to free and succeeds, unlike the null address of a pointer at
  // the end of this test, which is an error.
  EXPECT_EQ(lib.QVDestroyAllocatedMemory(&none), 0);
  EXPECT_EQ(none, nullptr);

  // A block the library never handed out, on the stack or the heap, is not freed, and the call
  // says so.
  uint8_t onStack[4] = {};
  // The test keeps ownership of this block, so if the library freed it, the unique_ptr would free
  // it a second time.
  const auto onHeap = std::make_unique<uint8_t[]>(4);
  for (uint8_t* block : {onStack, onHeap.get()}) {
    // The library gets the address of a copy, so the check below can compare it with the original
    // and show that a refused pointer is not reset to null.
    uint8_t* pointer = block;
    EXPECT_EQ(lib.QVDestroyAllocatedMemory(&pointer), -61001);
    EXPECT_EQ(pointer, block);
    EXPECT_EQ(lib.Last(), std::make_pair(-61001, std::string("Failed to free the allocated memory pointed to by the "
                                                             "input parameter")));
  }

  EXPECT_EQ(lib.QVDestroyAllocatedMemory(nullptr), -61000);
  EXPECT_EQ(lib.Last().second, "Exception occurred");
}

// Tracing on in a folder that cannot be made, and a default data folder that cannot be made
// either: creation warns that no trace file could be created. The data folder comes back when this
// goes.
class UnmakeableTraceFolders {
 public:
  // A std::string cannot be built from a null pointer, so the variable has to be set already; main
  // does that before any test runs. The value is copied because the setenv below may invalidate
  // what getenv returned.
  UnmakeableTraceFolders() : savedData_(::getenv("XDG_DATA_HOME")) {
    // No folder can be made at or below the path of a plain file, whatever rights the user has, so
    // both the tracing path and the default data folder fail.
    WriteText(folder_.File("plain"), "a file, not a folder");
    ::setenv("XDG_DATA_HOME", folder_.File("plain").c_str(), 1);
    // The timing path stays usable, so the trace is the only log that cannot be written.
    WriteText(SettingsFile(), "[HostRequest]\r\nTracing enabled=1\r\nTracing path=" + folder_.File("plain") +
                                  "/trace\r\nTiming path=" + Timing() + "\r\n");
  }
  // Only the environment is put back; the settings file keeps what was written to it.
  ~UnmakeableTraceFolders() { ::setenv("XDG_DATA_HOME", savedData_.c_str(), 1); }
  // A copy would restore the variable a second time, possibly while another object still needs it
  // changed.
  UnmakeableTraceFolders(const UnmakeableTraceFolders&) = delete;
  UnmakeableTraceFolders& operator=(const UnmakeableTraceFolders&) = delete;

 private:
  qvtesting::TempFolder folder_;
  std::string savedData_;
};

// A call from the caller's message handler while a call of the library is running: here the
// handler answers the warning box that creation shows when no trace file can be made.
TEST(HostProgram, ACallWhileACallRunsIsRefusedAsBusy) {
  TLibrary& lib = Lib();
  // Held in an optional so that it can be ended with reset() right after the creation, before the
  // checks.
  std::optional<UnmakeableTraceFolders> unmakeable(std::in_place);

  ScriptedOperator op;
  bool answered = false;
  // The handler is registered before the creation, because that call does not return until the box
  // is answered. Everything in the handler therefore runs inside QVCreateInterface.
  op.ExpectModal("msgTraceWarning", [&](QWidget* box) {
    EXPECT_NE(op.Text(box, "qt_msgbox_label").indexOf("Trace file could not be created!"), -1);
    EXPECT_EQ(lib.QVSetDemoModeOn(), -60001);
    EXPECT_EQ(lib.QVCreateInterface(), -60001);
    EXPECT_EQ(lib.QVDestroyInterface(), -60001);
    int32_t code = 0;
    char text[QVI_LAST_MESSAGE_SIZE];
    // Reading the last result is refused as busy too, so inside the handler the return values are
    // all there is to check.
    EXPECT_EQ(lib.QVGetLastMessage(&code, text), -60001);
    EXPECT_EQ(lib.QVGetVersion(), 40010) << "outside the frame";
    EXPECT_EQ(lib.QVSetSearchService(7), -60700) << "outside the frame: the data module is still being made";
    // A size of 10 is below the allowed 1000, and the answer is the range error, not the busy
    // code: the range is judged before the busy check.
    EXPECT_EQ(lib.QVSetTransPackageSize(10), -60701);
    // Shows after the creation that the box really appeared; if it did not, none of the checks in
    // this handler would have run.
    answered = true;
    // The click comes last, since it closes the box and lets the waiting creation go on.
    op.Click(box, "btnOK");
  });
  EXPECT_EQ(lib.QVCreateInterface(), 0) << "the refused calls leave the running call's result alone";
  unmakeable.reset();
  EXPECT_TRUE(answered);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Success / No Error")));
  EXPECT_EQ(lib.QVSetDemoModeOn(), 0) << "the busy flag is clear again";
  // The file asked for tracing with a 1. After the failed trace the creation has turned it to 0,
  // so the next creation does not warn again.
  EXPECT_NE(ReadText(SettingsFile()).find("Tracing enabled=0\r\n"), std::string::npos);
  EXPECT_EQ(lib.QVDestroyInterface(), 0);
  EXPECT_TRUE(op.UnexpectedModals().isEmpty());
}

// On the offscreen platform without a scripted operator nobody could answer the warning box that
// creation shows when no trace file can be made: its text goes to standard error and creation
// goes on. Shown, the box would hold the call for ever.
TEST(HostProgram, ABoxNobodyCanAnswerGoesToStandardError) {
  TLibrary& lib = Lib();
  std::optional<UnmakeableTraceFolders> unmakeable(std::in_place);
  testing::internal::CaptureStderr();
  // The code is kept and checked later, so that no assertion can leave the test while standard
  // error is still being captured.
  const int32_t created = lib.QVCreateInterface();
  const std::string said = testing::internal::GetCapturedStderr();
  unmakeable.reset();
  EXPECT_EQ(created, 0);
  EXPECT_EQ(lib.Last(), std::make_pair(0, std::string("Success / No Error")));
  EXPECT_NE(said.find("QVIntegrationDLL: Trace file could not be created!\n"), std::string::npos) << said;
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(lib.QVDestroyInterface(), 0);
}

// The library copied into a folder without the WSQ codec library beside it.
TEST(HostProgram, WithoutTheWsqLibraryNoInterfaceIsCreated) {
  const std::string folder = qvtesting::ProgramFolder() + "/no-wsq";
  fs::create_directories(folder);
  const std::string copy = folder + "/libQVIntegrationDLL.so";
  fs::copy_file(QVINTEGRATIONDLL_PATH, copy, fs::copy_options::overwrite_existing);
  // A local object and not Lib(): the copy is a different file, so the loader maps it as a second
  // library with its own state, and the shared one is not affected.
  TLibrary lib(copy);
  WriteSettings("");
  EXPECT_EQ(lib.QVCreateInterface(), -60109);
  EXPECT_EQ(lib.Last(), std::make_pair(-60109, std::string("Failed to create DataModule: WSQ not loaded")));
  // The failed creation leaves no half-made interface behind: later calls answer just as they do
  // before any creation.
  EXPECT_EQ(lib.QVSetDemoModeOn(), -60002);
  EXPECT_EQ(lib.QVDestroyInterface(), -60002);
}

}  // namespace

int main(int argc, char** argv) {
  // A returned value is the exit status to pass on, and this process then does nothing more.
  // Without one the program goes on here. The call comes first because the paths set below are
  // built from the program folder.
  if (const std::optional<int> status = qvtesting::RunFromTemporaryCopy(argv)) return *status;
  ::setenv("XDG_DATA_HOME", (qvtesting::ProgramFolder() + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (qvtesting::ProgramFolder() + "/config").c_str(), 1);
  // A calling application with forms of its own has its application object before it calls.
  QApplication application(argc, argv);
  // The application object keeps referring to argc and argv, which live until main returns.
  // GoogleTest takes its own flags out of them here.
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
