// The bundle reader on bundles made by the builder, good and broken.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "sensor_kit/loader/QL_Loader.h"
#include "sensor_kit/loader/tests/BundleBuilder.h"
#include "testing/TempFolder.h"

namespace {

using kpt_loader::QL_Loader;
using loader_testing::BundleBuilder;
using loader_testing::Bytes;
using loader_testing::CoherenceText;
using loader_testing::MakePackage;
using loader_testing::PackageSpec;

constexpr const char* kHash = "00112233445566778899AABBCCDDEE";

int Read(const Bytes& bytes, QL_Loader* loader) {
  loader->Init(kpt_loader::QL_FLAG_REPORT, nullptr);
  return kpt_loader::QL_ReadBundle(bytes.data(), bytes.size(), loader);
}

BundleBuilder TwoPackages() {
  BundleBuilder b;
  PackageSpec first;
  first.identifier = 1;
  first.name = "BOOT";
  PackageSpec second;
  second.identifier = 7;
  second.kind = 3;
  second.erasable = 0;
  second.day = 3, second.month = 11, second.year = 9;
  second.flags = 0x02;
  second.codeSize = 0x12345;
  second.check[0] = 0xAB, second.check[1] = 0xCD;
  second.name = "Biometrics";
  second.stepA = 9;
  second.stepB = 6;
  second.content = Bytes(300, 0x5A);
  b.packages = {MakePackage(first), MakePackage(second)};
  return b;
}

TEST(BundleReader, TheCrcStandsHighByteFirstAfterEverythingInFront) {
  // "123456789" has the CRC 0x31C3; the reader gets past the CRC and only then finds no directory.
  Bytes golden = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0x31, 0xC3};
  QL_Loader loader;
  EXPECT_EQ(Read(golden, &loader), kpt_loader::QL_ERR_FORMAT);
  std::swap(golden[9], golden[10]);
  EXPECT_EQ(Read(golden, &loader), kpt_loader::QL_ERR_CRC);

  BundleBuilder lowFirst = TwoPackages();
  lowFirst.crcLowByteFirst = true;
  EXPECT_EQ(Read(lowFirst.Build(), &loader), kpt_loader::QL_ERR_CRC);
  EXPECT_TRUE(loader.tail.empty());

  // The same bundle behind another program needs a CRC of its own.
  BundleBuilder moved = TwoPackages();
  moved.prefix = {'X', 'Y', 'Z', '!'};
  Bytes bytes = moved.Build();
  EXPECT_EQ(Read(bytes, &loader), kpt_loader::QL_OK);
  bytes[0] = 'E';
  EXPECT_EQ(Read(bytes, &loader), kpt_loader::QL_ERR_CRC);
  for (const Bytes& tiny : {Bytes{}, Bytes{0}, Bytes{0, 0, 0, 0, 0}}) {
    EXPECT_EQ(Read(tiny, &loader), tiny.size() < 2 ? kpt_loader::QL_ERR_CRC : kpt_loader::QL_ERR_FORMAT);
  }
}

TEST(BundleReader, ReadsTheCoherenceValuesAndEveryPackageHeader) {
  const BundleBuilder b = TwoPackages();
  const Bytes bytes = b.Build();
  QL_Loader loader;
  ASSERT_EQ(Read(bytes, &loader), kpt_loader::QL_OK);
  EXPECT_STREQ(loader.softwareReference, "KPT");
  EXPECT_STREQ(loader.version, "1.2.3");
  EXPECT_STREQ(loader.codeHash, kHash);
  ASSERT_EQ(loader.recordCount, 2u);
  ASSERT_EQ(loader.records.size(), 2u);
  // The tail runs from the directory to the end of the file.
  EXPECT_EQ(loader.tail.size(), bytes.size() - b.prefix.size());

  const auto& boot = loader.records[0];
  EXPECT_EQ(boot.identifier, 1);
  EXPECT_STREQ(boot.name, "BOOT");
  EXPECT_EQ(Bytes(boot.data, boot.data + boot.size), b.packages[0]);

  const auto& bio = loader.records[1];
  EXPECT_EQ(bio.size, b.packages[1].size());
  EXPECT_EQ(Bytes(bio.data, bio.data + bio.size), b.packages[1]);
  EXPECT_EQ(bio.identifier, 7);
  EXPECT_EQ(bio.kind, 3);
  EXPECT_EQ(bio.erasable, 0);
  EXPECT_EQ(bio.day, 3);
  EXPECT_EQ(bio.month, 11);
  EXPECT_EQ(bio.year, 9);
  EXPECT_EQ(bio.flags, 0x02);
  EXPECT_EQ(bio.codeSize, 0x12345u);
  EXPECT_EQ(bio.check[0], 0xAB);
  EXPECT_EQ(bio.check[1], 0xCD);
  EXPECT_STREQ(bio.name, "Biometrics");

  kpt_loader::KPT_QL_CloseLoader(&loader);
  EXPECT_TRUE(loader.records.empty());
  EXPECT_TRUE(loader.tail.empty());
  EXPECT_EQ(loader.recordCount, 0u);
  kpt_loader::KPT_QL_CloseLoader(&loader);
}

TEST(BundleReader, CoherenceTextsOfEveryShape) {
  struct Case {
    const char* what;
    std::string text;
    const char* reference;
    const char* version;
  };
  const std::string lines[] = {"Coherence Hash pour :\r\n", "SOFTWARE_REFERENCE=KPT_WSQ\r\n", "VERSION_RELEASE=4.0\r\n",
                               std::string("Hash=") + kHash + "\r\n"};
  const Case cases[] = {
      {"in order", lines[0] + lines[1] + lines[2] + lines[3], "KPT_WSQ", "4.0"},
      {"shuffled", lines[3] + lines[2] + lines[0] + lines[1], "KPT_WSQ", "4.0"},
      {"reference ended by a bare line feed", lines[0] + "SOFTWARE_REFERENCE=KPT_WSQ\n" + lines[2] + lines[3], "KPT_WS",
       "4.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BundleBuilder b;
    b.coherence = c.text;
    QL_Loader loader;
    ASSERT_EQ(Read(b.Build(), &loader), kpt_loader::QL_OK);
    EXPECT_EQ(loader.recordCount, 0u);
    EXPECT_STREQ(loader.softwareReference, c.reference);
    EXPECT_STREQ(loader.version, c.version);
    EXPECT_STREQ(loader.codeHash, kHash);
  }
}

TEST(BundleReader, LongTextsAreCutToTheirFields) {
  BundleBuilder b;
  b.coherence = CoherenceText(std::string(300, 'R'), std::string(300, 'V'), std::string(300, 'A'));
  PackageSpec spec;
  spec.name = std::string(200, 'N');
  b.packages = {MakePackage(spec)};
  QL_Loader loader;
  ASSERT_EQ(Read(b.Build(), &loader), kpt_loader::QL_OK);
  EXPECT_EQ(std::string(loader.softwareReference), std::string(255, 'R'));
  EXPECT_EQ(std::string(loader.version), std::string(255, 'V'));
  EXPECT_EQ(std::string(loader.codeHash), std::string(255, 'A'));
  EXPECT_EQ(std::string(loader.records[0].name), std::string(133, 'N'));
}

TEST(BundleReader, CraftedBundlesAreRefusedWithTheirCode) {
  struct Case {
    const char* what;
    void (*mutate)(BundleBuilder&);
    int code;
  };
  const Case cases[] = {
      {"package count past the file", [](BundleBuilder& b) { b.count = 0x40000000; }, kpt_loader::QL_ERR_FORMAT},
      {"one more package than sizes", [](BundleBuilder& b) { b.count = 3; }, kpt_loader::QL_ERR_FORMAT},
      {"package size past the file",
       [](BundleBuilder& b) {
         b.sizes = {std::nullopt, 0xFFFFFFF0u};
       },
       kpt_loader::QL_ERR_FORMAT},
      {"sizes that wrap round",
       [](BundleBuilder& b) {
         b.sizes = {0x80000000u, 0x80000000u};
       },
       kpt_loader::QL_ERR_FORMAT},
      {"coherence length past the file", [](BundleBuilder& b) { b.length = 0x7FFFFFFF; }, kpt_loader::QL_ERR_FORMAT},
      {"directory past the file", [](BundleBuilder& b) { b.directory = 0xFFFFFF00u; }, kpt_loader::QL_ERR_FORMAT},
      {"directory on the trailer",
       [](BundleBuilder& b) {
         b.directory = 0;
         b.prefix.clear();
         b.packages.clear();
         b.coherence.clear();
         b.count = 0xFFFFFFFF;
       },
       kpt_loader::QL_ERR_FORMAT},
      {"no coherence label",
       [](BundleBuilder& b) {
         b.coherence = "SOFTWARE_REFERENCE=K\r\nVERSION_RELEASE=1\r\nHash=" + std::string(kHash) + "\r\n";
       },
       kpt_loader::QL_ERR_FORMAT},
      {"no reference", [](BundleBuilder& b) { b.coherence.replace(b.coherence.find("SOFTWARE"), 8, "HARDWARE"); },
       kpt_loader::QL_ERR_FORMAT},
      {"reference without line end",
       [](BundleBuilder& b) {
         b.coherence =
             "Coherence Hash pour :\r\nVERSION_RELEASE=1\r\nHash=" + std::string(kHash) + "\r\nSOFTWARE_REFERENCE=KPT";
       },
       kpt_loader::QL_ERR_FORMAT},
      {"version without CR LF", [](BundleBuilder& b) { b.coherence = CoherenceText("KPT", "1", kHash, "\n"); },
       kpt_loader::QL_ERR_FORMAT},
      {"hash of 29 digits", [](BundleBuilder& b) { b.coherence = CoherenceText("KPT", "1", std::string(kHash, 29)); },
       kpt_loader::QL_ERR_FORMAT},
      {"empty reference", [](BundleBuilder& b) { b.coherence = CoherenceText("", "1", kHash); },
       kpt_loader::QL_ERR_FORMAT},
      {"reference emptied by a bare line feed",
       [](BundleBuilder& b) { b.coherence.replace(b.coherence.find("KPT\r\n"), 5, "K\n"); }, kpt_loader::QL_ERR_FORMAT},
      {"empty version", [](BundleBuilder& b) { b.coherence = CoherenceText("KPT", "", kHash); },
       kpt_loader::QL_ERR_FORMAT},
      {"a package named twice",
       [](BundleBuilder& b) {
         PackageSpec s;
         s.identifier = 7;
         s.name = "again";
         b.packages.push_back(MakePackage(s));
       },
       kpt_loader::QL_ERR_FORMAT},
      {"hash not hexadecimal",
       [](BundleBuilder& b) { b.coherence = CoherenceText("KPT", "1", "0011223344556677889XAABBCCDDEE"); },
       kpt_loader::QL_ERR_FORMAT},
      {"package shorter than its header", [](BundleBuilder& b) { b.packages[0].resize(20); },
       kpt_loader::QL_ERR_FORMAT},
      {"first offset step past the package",
       [](BundleBuilder& b) {
         b.packages[0][18] = 0xF0;
         b.packages[0][21] = 0x7F;
       },
       kpt_loader::QL_ERR_FORMAT},
      {"second offset step past the package",
       [](BundleBuilder& b) {
         PackageSpec s;
         s.stepB = 0xFFFFFFF0u;
         b.packages[0] = MakePackage(s);
       },
       kpt_loader::QL_ERR_FORMAT},
      {"name without its zero",
       [](BundleBuilder& b) {
         PackageSpec s;
         s.terminateName = false;
         s.content.clear();
         b.packages[1] = MakePackage(s);
       },
       kpt_loader::QL_ERR_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BundleBuilder b = TwoPackages();
    c.mutate(b);
    QL_Loader loader;
    EXPECT_EQ(Read(b.Build(), &loader), c.code);
    EXPECT_TRUE(loader.records.empty());
    kpt_loader::KPT_QL_CloseLoader(&loader);
  }
}

TEST(BundleReader, FilesAndFlags) {
  qvtesting::TempFolder folder;
  QL_Loader loader;
  EXPECT_EQ(kpt_loader::QL_SLib_InitLoader(folder.File("absent.bin").c_str(), &loader), kpt_loader::QL_ERR_OPEN);
  kpt_loader::KPT_QL_CloseLoader(&loader);

  const Bytes bytes = TwoPackages().Build();
  const std::string path = folder.File("bundle.bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ASSERT_EQ(kpt_loader::QL_SLib_InitLoader(path.c_str(), &loader), kpt_loader::QL_OK);
  EXPECT_EQ(loader.recordCount, 2u);

  ASSERT_EQ(loader.Init(0x31, "site"), kpt_loader::QL_OK);
  EXPECT_EQ(loader.recordCount, 0u);
  EXPECT_EQ(loader.report, 1);
  EXPECT_EQ(loader.noGarbageCollector, 1);
  EXPECT_EQ(loader.flag20, 1);
  EXPECT_STREQ(loader.reportSuffix, "site");
  for (const uint32_t bad : {0x02u, 0x33u, 0x80000000u}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(loader.Init(bad, "other"), kpt_loader::QL_ERR_FLAGS);
    EXPECT_STREQ(loader.reportSuffix, "site");
    EXPECT_EQ(loader.noGarbageCollector, 1);
  }
  ASSERT_EQ(loader.Init(kpt_loader::QL_FLAG_REPORT, std::string(300, 's').c_str()), kpt_loader::QL_OK);
  EXPECT_EQ(std::strlen(loader.reportSuffix), 255u);
  EXPECT_EQ(loader.noGarbageCollector, 0);
}

}  // namespace
