#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/GreyImage.h"
#include "imaging/NfiqQuality.h"

namespace {

using imaging::GreyImage;

// A binary grey PGM, gzip-compressed.
GreyImage ReadPgmGz(const std::string& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return {};
  std::string data;
  char buffer[65536];
  for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
  gzclose(file);
  std::istringstream header(data);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  header >> magic >> width >> height >> maximum;
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;
  if (magic != "P5" || maximum != 255 || data.size() < start + static_cast<std::size_t>(width) * height) return {};
  return GreyImage(reinterpret_cast<const std::uint8_t*>(data.data() + start), width, height);
}

// A file of the conformance set.
std::string DataFile(const std::string& name) {
  std::string path = QV_NFIQ_DATA;
  path.append("/").append(name);
  return path;
}

struct Reference {
  std::string name;
  imaging::NfiqFeatures features;
  int nfiqClass = 0;
  double confidence = 0;
};

std::vector<Reference> ReadReferences() {
  std::ifstream in(DataFile("conformance.csv"));
  std::vector<Reference> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string cell;
    Reference r;
    std::getline(fields, r.name, ',');
    std::getline(fields, cell, ',');
    std::getline(fields, cell, ',');
    for (double& v : r.features.values) {
      std::getline(fields, cell, ',');
      v = std::stod(cell);
    }
    std::getline(fields, cell, ',');
    r.nfiqClass = std::stoi(cell);
    std::getline(fields, cell, ',');
    r.confidence = std::stod(cell);
    rows.push_back(r);
  }
  return rows;
}

TEST(Nfiq, TheNetworkGivesTheReferenceClassOfTheReferenceFeatures) {
  const std::vector<Reference> rows = ReadReferences();
  ASSERT_EQ(rows.size(), 163u);
  for (const Reference& r : rows) {
    if (r.features.values[1] <= 5) continue;
    const imaging::NfiqDecision d = imaging::classifyNfiqFeatures(r.features);
    EXPECT_EQ(d.nfiqClass, r.nfiqClass) << r.name;
    EXPECT_NEAR(d.confidence, r.confidence, 0.01) << r.name;
  }
}

TEST(Nfiq, ConformanceSet) {
  const std::vector<Reference> rows = ReadReferences();
  ASSERT_EQ(rows.size(), 163u);
  const bool verbose = std::getenv("NFIQ_VERBOSE") != nullptr;
  int same = 0, near = 0;
  double error[imaging::kNfiqFeatures] = {};
  for (const Reference& r : rows) {
    const GreyImage image = ReadPgmGz(DataFile("images/" + r.name + ".pgm.gz"));
    ASSERT_FALSE(image.Empty()) << r.name;
    imaging::NfiqResult got;
    ASSERT_EQ(imaging::computeNfiq(image.pixels.data(), image.width, image.height, &got), imaging::kNfiqDone);
    same += got.decision.nfiqClass == r.nfiqClass;
    near += std::abs(got.decision.nfiqClass - r.nfiqClass) <= 1;
    for (int i = 0; i < imaging::kNfiqFeatures; ++i) {
      const double scale = i == 0 ? r.features.values[0] : i < 7 ? std::max(10.0, r.features.values[i]) : 1.0;
      error[i] += std::abs(got.features.values[i] - r.features.values[i]) / scale;
    }
    if (verbose) {
      std::printf("%-22s %d %d |", r.name.c_str(), r.nfiqClass, got.decision.nfiqClass);
      for (int i = 0; i < imaging::kNfiqFeatures; ++i)
        std::printf(i < 7 ? " %5.0f/%-5.0f" : " %.2f/%.2f", r.features.values[i], got.features.values[i]);
      std::printf("\n");
    }
  }
  std::printf("same class %d / %zu, within one %d\n", same, rows.size(), near);
  for (double e : error) std::printf(" %.3f", e / static_cast<double>(rows.size()));
  std::printf("\n");
}

}  // namespace
