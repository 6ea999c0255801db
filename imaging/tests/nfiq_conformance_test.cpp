// The NFIQ stages against a reference's, image by image, on the whole conformance set (the images
// of imaging/tests/data/nfiq and the later ones beside them, kept outside the repository): for each
// image the reference's block maps, binary image, minutiae and class. Each image is read once and
// rated once; the figures are given for the first set (the masters G00..G07 and the NIST prints)
// and for the later images apart. A figure of a stage that falls below what this implementation
// reaches, less a margin, fails here with the stage's name. The images whose class is more than one
// class from the reference's are listed, each with the first stage where it parts from the
// reference's, and more of them than today fail. NFIQ_VERBOSE=1 prints every image's figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/GreyImage.h"
#include "imaging/NfiqMaps.h"
#include "imaging/NfiqMinutiae.h"
#include "imaging/NfiqQuality.h"
#include "imaging/tests/NfiqImages.h"

namespace {

using imaging::GreyImage;

std::string SetFile(const std::string& name) { return (std::filesystem::path(QV_NFIQ_SET) / name).string(); }

// What the reference computed on one image.
struct ReferenceMaps {
  int columns = 0;
  std::map<std::string, std::vector<int>> maps;  // by section name, row after row
  std::vector<imaging::NfiqMinutia> minutiae;
  bool complete() const { return maps.size() == 5 && columns > 0; }
};

ReferenceMaps ReadReferenceMaps(const std::string& path) {
  ReferenceMaps r;
  std::istringstream in(nfiq_test_data::ReadGz(path));
  std::string line, section;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    if (section == "minutiae") {
      imaging::NfiqMinutia m;
      char type[4] = {};
      int index = 0;
      if (std::sscanf(line.c_str(), "%d : %d, %d : %d : %lf : %3s", &index, &m.x, &m.y, &m.direction, &m.reliability,
                      type) == 6) {
        m.ending = std::string(type) == "RIG";
        r.minutiae.push_back(m);
      }
      continue;
    }
    std::istringstream cells(line);
    std::vector<int>& map = r.maps[section];
    int columns = 0;
    for (int v; cells >> v; ++columns) map.push_back(v);
    r.columns = columns;
  }
  return r;
}

// One image's agreement with the reference, stage by stage, in the order the stages run.
enum Stage {
  kDirection,      // direction map: blocks of the same direction, or both without one
  kLowContrast,    // blocks marked alike
  kLowFlow,        //
  kHighCurvature,  //
  kQuality,        // blocks of the same level
  kBinary,         // pixels of the same colour
  kDetection,      // reference minutiae among those found before the false ones go
  kRemoval,        // minutiae kept, paired one to one: 2 pairs / (ours + the reference's)
  kReliability,    // 1 - the mean reliability error of the pairs
  kStages
};
constexpr const char* kStageNames[kStages] = {"direction map",      "low-contrast map",      "low-flow map",
                                              "high-curvature map", "quality map",           "binary image",
                                              "detection",          "false-minutia removal", "reliability"};
// Below these (somewhat under what the stage reaches on most images) an image's stage is said to
// part from the reference's: the first such stage is named for an image whose class is off.
constexpr double kPartsBelow[kStages] = {0.78, 0.99, 0.99, 0.99, 0.90, 0.93, 0.90, 0.60, 0.93};

struct Figures {
  double stage[kStages] = {};
  int nfiqClass = 0, referenceClass = 0;
  int firstParting() const {
    for (int s = 0; s < kStages; ++s)
      if (stage[s] < kPartsBelow[s]) return s;
    return -1;
  }
};

// A minutia of ours pairs with one of the reference's within 8 pixels and 2 direction units.
// (The test code runs unoptimised under the sanitizers: its loops over minutiae and pixels are
// kept plain.)
bool Pairs(const imaging::NfiqMinutia& a, const imaging::NfiqMinutia& r) {
  const int dx = a.x - r.x, dy = a.y - r.y;
  if (dx * dx + dy * dy > 64) return false;
  const int turn = (a.direction - r.direction + 64) % 32;
  return turn <= 2 || turn >= 30;
}

// The pairs of the two lists, nearest first, each minutia in one pair at most.
std::vector<std::pair<int, int>> PairUp(const std::vector<imaging::NfiqMinutia>& ours,
                                        const std::vector<imaging::NfiqMinutia>& reference) {
  struct Candidate {
    double distance;
    int o, r;
  };
  std::vector<Candidate> candidates;
  for (std::size_t o = 0; o < ours.size(); ++o)
    for (std::size_t r = 0; r < reference.size(); ++r)
      if (Pairs(ours[o], reference[r]))
        candidates.push_back({std::hypot(ours[o].x - reference[r].x, ours[o].y - reference[r].y), static_cast<int>(o),
                              static_cast<int>(r)});
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
  std::vector<bool> used_o(ours.size()), used_r(reference.size());
  std::vector<std::pair<int, int>> pairs;
  for (const Candidate& c : candidates)
    if (!used_o[static_cast<std::size_t>(c.o)] && !used_r[static_cast<std::size_t>(c.r)]) {
      used_o[static_cast<std::size_t>(c.o)] = used_r[static_cast<std::size_t>(c.r)] = true;
      pairs.push_back({c.o, c.r});
    }
  return pairs;
}

template <typename T>
double ShareAlike(const std::vector<T>& ours, const std::vector<int>& reference) {
  if (ours.size() != reference.size() || ours.empty()) return 0;
  const T* o = ours.data();
  const int* r = reference.data();
  std::size_t same = 0;
  for (std::size_t i = 0, n = ours.size(); i < n; ++i) same += o[i] == r[i];
  return static_cast<double>(same) / static_cast<double>(ours.size());
}

// The reference's maps and binary image in our form, for the detection to run on.
imaging::NfiqBlockMaps MapsOf(const ReferenceMaps& ref) {
  imaging::NfiqBlockMaps maps;
  maps.columns = ref.columns;
  maps.rows = static_cast<int>(ref.maps.at("direction").size()) / ref.columns;
  auto copy = [&](const char* section, auto& out) {
    out.assign(ref.maps.at(section).begin(), ref.maps.at(section).end());
  };
  copy("direction", maps.direction);
  copy("low_contrast", maps.lowContrast);
  copy("low_flow", maps.lowFlow);
  copy("high_curvature", maps.highCurvature);
  copy("quality", maps.quality);
  return maps;
}

imaging::NfiqBinary BinaryOf(const GreyImage& refBinary) {
  imaging::NfiqBinary b{refBinary.width, refBinary.height, {}};
  b.pixels.reserve(refBinary.pixels.size());
  for (const std::uint8_t p : refBinary.pixels) b.pixels.push_back(p == 0 ? 1 : 0);
  return b;
}

// With `onReferenceInputs` the detection runs on the reference's maps and binary image, so that its
// later steps are judged apart from the errors of the earlier ones.
Figures Compare(const GreyImage& image, const ReferenceMaps& ref, const GreyImage& refBinary, bool onReferenceInputs) {
  Figures f;
  const imaging::NfiqPadded padded = imaging::padNfiqImage(image.pixels.data(), image.width, image.height);
  const imaging::NfiqBlockMaps maps = onReferenceInputs ? MapsOf(ref) : imaging::nfiqBlockMapsOf(padded);
  f.stage[kDirection] = ShareAlike(maps.direction, ref.maps.at("direction"));
  f.stage[kLowContrast] = ShareAlike(maps.lowContrast, ref.maps.at("low_contrast"));
  f.stage[kLowFlow] = ShareAlike(maps.lowFlow, ref.maps.at("low_flow"));
  f.stage[kHighCurvature] = ShareAlike(maps.highCurvature, ref.maps.at("high_curvature"));
  f.stage[kQuality] = ShareAlike(maps.quality, ref.maps.at("quality"));
  const imaging::NfiqBinary given = onReferenceInputs ? BinaryOf(refBinary) : imaging::NfiqBinary{};
  const imaging::NfiqDetectionSteps steps =
      imaging::nfiqDetectionSteps(padded, maps, onReferenceInputs ? &given : nullptr);
  if (refBinary.width == steps.binary.width && refBinary.height == steps.binary.height) {
    // The reference's ridges are 0 and its valleys 255, ours 1 and 0: eight pixels at a time, the
    // low bit of the reference's inverse against ours is 1 where they differ.
    const std::size_t n = refBinary.pixels.size(), words = (n + 7) / 8;
    std::vector<std::uint64_t> r(words, ~std::uint64_t{0}), o(words, 0);
    std::memcpy(r.data(), refBinary.pixels.data(), n);
    std::memcpy(o.data(), steps.binary.pixels.data(), n);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < words; ++i)
      differ += static_cast<std::size_t>(std::popcount((~r[i] & 0x0101010101010101u) ^ o[i]));
    f.stage[kBinary] = 1 - static_cast<double>(differ) / static_cast<double>(n);
  }
  const std::vector<imaging::NfiqMinutia>& want = ref.minutiae;
  // The minutiae found, by row, so that each of the reference's is sought among those within reach.
  std::vector<imaging::NfiqMinutia> by_row = steps.found;
  auto row_before = [](const imaging::NfiqMinutia& a, const imaging::NfiqMinutia& b) { return a.y < b.y; };
  std::sort(by_row.begin(), by_row.end(), row_before);
  int found = 0;
  for (const imaging::NfiqMinutia& r : want) {
    imaging::NfiqMinutia top = r;
    top.y -= 8;
    const imaging::NfiqMinutia* o =
        by_row.data() + (std::lower_bound(by_row.begin(), by_row.end(), top, row_before) - by_row.begin());
    const imaging::NfiqMinutia* end = by_row.data() + by_row.size();
    for (; o != end && o->y <= r.y + 8; ++o)
      if (Pairs(*o, r)) {
        ++found;
        break;
      }
  }
  f.stage[kDetection] = want.empty() ? 1 : static_cast<double>(found) / static_cast<double>(want.size());
  const auto pairs = PairUp(steps.kept, want);
  const std::size_t both = steps.kept.size() + want.size();
  f.stage[kRemoval] = both == 0 ? 1 : 2.0 * static_cast<double>(pairs.size()) / static_cast<double>(both);
  double error = 0;
  for (const auto& [o, r] : pairs)
    error +=
        std::abs(steps.kept[static_cast<std::size_t>(o)].reliability - want[static_cast<std::size_t>(r)].reliability);
  f.stage[kReliability] = pairs.empty() ? 1 : 1 - error / static_cast<double>(pairs.size());
  f.nfiqClass = imaging::nfiqResultOf(maps, steps.kept).decision.nfiqClass;
  return f;
}

bool InFirstSet(const std::string& name) {
  return name.rfind("nist_", 0) == 0 || (name.size() > 3 && name[0] == 'G' && name[1] == '0' && name[2] <= '7');
}

struct SetFigures {
  int images = 0, same = 0, near = 0;
  double stage[kStages] = {};
  void add(const Figures& f) {
    ++images;
    same += f.nfiqClass == f.referenceClass;
    near += std::abs(f.nfiqClass - f.referenceClass) <= 1;
    for (int s = 0; s < kStages; ++s) stage[s] += f.stage[s];
  }
  double mean(int s) const { return images ? stage[s] / images : 0; }
};

// What this implementation reaches on each set, each stage's mean agreement and the images of the
// same class and within one class, less a margin: a change that moves a stage away from the
// reference fails here.
struct Bounds {
  double stage[kStages];
  int same, near;
};
constexpr Bounds kFirstSetBounds{{0.861, 0.996, 0.994, 0.992, 0.948, 0.959, 0.938, 0.704, 0.977}, 129, 160};
constexpr Bounds kNewSetBounds{{0.861, 0.996, 0.994, 0.992, 0.947, 0.958, 0.939, 0.700, 0.978}, 527, 590};
// Images more than one class from the reference's, at most.
constexpr int kMostFarOff = 11;

// The rows of the set; a failure that says where the set was looked for when it is not there.
std::vector<nfiq_test_data::Reference> ReadSet() {
  EXPECT_TRUE(std::filesystem::exists(SetFile("conformance.csv")))
      << "the NFIQ conformance set is not at " << QV_NFIQ_SET
      << ": it is the shared folder's nfiq/ beside the repository (configure with QV_NFIQ_SET to name another)";
  return nfiq_test_data::ReadReferences(SetFile("conformance.csv"));
}

TEST(NfiqConformance, TheNetworkGivesTheReferenceClassOfTheReferenceFeatures) {
  const std::vector<nfiq_test_data::Reference> rows = ReadSet();
  ASSERT_EQ(rows.size(), 763u);
  for (const nfiq_test_data::Reference& r : rows) {
    if (r.features.values[1] <= 5) continue;
    const imaging::NfiqDecision d = imaging::classifyNfiqFeatures(r.features);
    EXPECT_EQ(d.nfiqClass, r.nfiqClass) << r.name;
    EXPECT_NEAR(d.confidence, r.confidence, 0.01) << r.name;
  }
}

TEST(NfiqConformance, EachStageAgreesWithTheReference) {
  const std::vector<nfiq_test_data::Reference> rows = ReadSet();
  ASSERT_EQ(rows.size(), 763u);
  const bool verbose = std::getenv("NFIQ_VERBOSE") != nullptr;
  // NFIQ_REFERENCE_INPUTS=1: the detection on the reference's maps and binary image; the figures
  // are printed, not judged.
  const bool on_reference_inputs = std::getenv("NFIQ_REFERENCE_INPUTS") != nullptr;
  SetFigures first, later;
  std::vector<std::string> far_off;
  for (const nfiq_test_data::Reference& row : rows) {
    const GreyImage image = nfiq_test_data::ReadPgmGz(SetFile("images/" + row.name + ".pgm.gz"));
    const GreyImage binary = nfiq_test_data::ReadPgmGz(SetFile("maps/" + row.name + ".binary.pgm.gz"));
    const ReferenceMaps ref = ReadReferenceMaps(SetFile("maps/" + row.name + ".maps.gz"));
    ASSERT_FALSE(image.Empty()) << row.name;
    ASSERT_FALSE(binary.Empty()) << row.name;
    ASSERT_TRUE(ref.complete()) << row.name;
    Figures f = Compare(image, ref, binary, on_reference_inputs);
    f.referenceClass = row.nfiqClass;
    (InFirstSet(row.name) ? first : later).add(f);
    const int parting = f.firstParting();
    if (std::abs(f.nfiqClass - f.referenceClass) > 1)
      far_off.push_back(row.name + " (class " + std::to_string(f.nfiqClass) + ", the reference's " +
                        std::to_string(f.referenceClass) + "; parts first at the " +
                        (parting < 0 ? "network's input" : kStageNames[parting]) + ")");
    if (verbose) {
      std::printf("%-24s %d %d |", row.name.c_str(), f.referenceClass, f.nfiqClass);
      for (int s = 0; s < kStages; ++s) std::printf(" %.3f", f.stage[s]);
      std::printf(" | %s\n", parting < 0 ? "-" : kStageNames[parting]);
    }
  }
  auto report = [&](const char* what, const SetFigures& s, const Bounds& bounds) {
    std::printf("%s (%d images): same class %d, within one class %d\n", what, s.images, s.same, s.near);
    for (int st = 0; st < kStages; ++st) std::printf("  %-22s %.4f\n", kStageNames[st], s.mean(st));
    if (on_reference_inputs) return;
    for (int st = 0; st < kStages; ++st) EXPECT_GE(s.mean(st), bounds.stage[st]) << what << ": " << kStageNames[st];
    EXPECT_GE(s.same, bounds.same) << what;
    EXPECT_GE(s.near, bounds.near) << what;
  };
  report("first set", first, kFirstSetBounds);
  report("later set", later, kNewSetBounds);
  for (const std::string& f : far_off) std::printf("more than one class off: %s\n", f.c_str());
  if (!on_reference_inputs) EXPECT_LE(static_cast<int>(far_off.size()), kMostFarOff);
}

}  // namespace
