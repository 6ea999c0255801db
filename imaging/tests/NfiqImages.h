// The images of the NFIQ conformance set (imaging/tests/data/nfiq): binary grey PGM files,
// gzip-compressed, beside the reference's features and class for each in conformance.csv.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "imaging/GreyImage.h"

namespace nfiq_test_data {

// A file of the set.
inline std::string DataFile(const std::string& name) {
  std::string path = QV_NFIQ_DATA;
  path.append("/").append(name);
  return path;
}

// A binary grey PGM, gzip-compressed; an empty image when it cannot be read.
inline imaging::GreyImage ReadPgmGz(const std::string& path) {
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
  return imaging::GreyImage(reinterpret_cast<const std::uint8_t*>(data.data() + start), width, height);
}

// The image of the set by its name in conformance.csv.
inline imaging::GreyImage SetImage(const std::string& name) {
  return ReadPgmGz(DataFile("images/" + name + ".pgm.gz"));
}

}  // namespace nfiq_test_data
