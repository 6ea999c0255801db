// The images of the NFIQ conformance set (imaging/tests/data/nfiq, and the whole set in the shared
// folder): binary grey PGM files, gzip-compressed, beside the reference's features and class for
// each in conformance.csv.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/GreyImage.h"
#include "imaging/NfiqNetwork.h"

namespace nfiq_test_data {

// A file of the set.
inline std::string DataFile(const std::string& name) {
  std::string path = QV_NFIQ_DATA;
  path.append("/").append(name);
  return path;
}

// The content of a gzip-compressed file; empty when it cannot be read.
inline std::string ReadGz(const std::string& path) {
  std::string data;
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return data;
  char buffer[65536];
  for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;) data.append(buffer, static_cast<std::size_t>(n));
  gzclose(file);
  return data;
}

// A binary grey PGM, gzip-compressed; an empty image when it cannot be read.
inline imaging::GreyImage ReadPgmGz(const std::string& path) {
  const std::string data = ReadGz(path);
  std::istringstream header(data);
  std::string magic;
  int width = 0, height = 0, maximum = 0;
  header >> magic >> width >> height >> maximum;
  const auto start = static_cast<std::size_t>(header.tellg()) + 1;
  if (magic != "P5" || maximum != 255 || data.size() < start + static_cast<std::size_t>(width) * height) return {};
  return imaging::GreyImage(reinterpret_cast<const std::uint8_t*>(data.data() + start), width, height);
}

// A row of conformance.csv: an image and the reference's features, class and confidence.
struct Reference {
  std::string name;
  imaging::NfiqFeatures features;
  int nfiqClass = 0;
  double confidence = 0;
};

inline std::vector<Reference> ReadReferences(const std::string& path) {
  std::ifstream in(path);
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

// The image of the set by its name in conformance.csv.
inline imaging::GreyImage SetImage(const std::string& name) {
  return ReadPgmGz(DataFile("images/" + name + ".pgm.gz"));
}

}  // namespace nfiq_test_data
