// Synthetic sets for the tests and benchmarks of the matcher: which impressions of which masters,
// a file that keeps their templates, and the error rates of genuine and impostor scores.
// Impression k of master m is turned, shifted, stretched and pressed a little differently for
// every k; impression 0 is the enrolled one.
//
// Set file: "QVMS", then masters, impressions and finger side as 16-bit little-endian numbers,
// then for every master and each of its impressions a 16-bit size and that many template bytes
// (size 0 where extraction refused the finger).
//
// Scores file, the scores of a set's pairs as a matcher gave them, kept so that a faster matcher
// can be held to the same scores: text lines "set <FNV-1a hash of the set file, hex>", then
// "genuine <n>" and "impostor <n>", each followed by n scores on one line, in the order of
// ScoreMatchTestSet.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/TemplateMatching.h"
#include "simulators/SyntheticFingerprint.h"

namespace testing_support {

inline simulators::FingerSpec MatchImpression(int master, int impression, int side) {
  simulators::FingerSpec spec;
  spec.width = spec.height = side;
  spec.seed = 5000 + static_cast<std::uint64_t>(master);
  spec.pattern = static_cast<simulators::FingerPattern>(master % 4);
  spec.ridge_period = 8.5 + (master % 3) * 0.5;
  spec.impression = static_cast<std::uint64_t>(impression);
  const int k = impression % 4;
  spec.rotation = impression == 0 ? 0 : (k % 2 ? 1 : -1) * (6.0 + 4 * k);
  spec.shift_x = impression == 0 ? 0 : (k % 2 ? -1 : 1) * (5.0 + 3 * k);
  spec.shift_y = impression == 0 ? 0 : (k % 2 ? 1 : -1) * (4.0 + 2 * k);
  spec.distortion = impression == 0 ? 0 : 0.2 + 0.1 * k;
  spec.pressure = 0.4 + 0.05 * k;
  spec.noise = 0.15 + 0.1 * k;
  return spec;
}

using Template = std::vector<std::uint8_t>;

struct MatchTestSet {
  int masters = 0;
  int impressions = 0;
  int side = 0;
  std::vector<Template> templates;  // [master * impressions + impression]
};

inline bool WriteMatchTestSet(const MatchTestSet& set, const std::string& path) {
  std::vector<std::uint8_t> out = {'Q', 'V', 'M', 'S'};
  const auto put16 = [&out](std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 255));
    out.push_back(static_cast<std::uint8_t>(v >> 8 & 255));
  };
  put16(static_cast<std::size_t>(set.masters));
  put16(static_cast<std::size_t>(set.impressions));
  put16(static_cast<std::size_t>(set.side));
  for (const Template& t : set.templates) {
    if (t.size() > 65535) return false;
    put16(t.size());
    out.insert(out.end(), t.begin(), t.end());
  }
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

inline std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// 64-bit FNV-1a, naming the set file a scores file was made from.
inline std::uint64_t HashOfBytes(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 1099511628211ull;
  return hash;
}

// An empty set when the file is missing, cut short or not a set file.
inline MatchTestSet ReadMatchTestSet(const std::string& path) {
  const std::vector<std::uint8_t> in = ReadWholeFile(path);
  std::size_t at = 0;
  const auto get16 = [&in, &at](int& v) {
    if (in.size() - at < 2) return false;
    v = in[at] | in[at + 1] << 8;
    at += 2;
    return true;
  };
  MatchTestSet set;
  if (in.size() < 4 || std::memcmp(in.data(), "QVMS", 4) != 0) return {};
  at = 4;
  if (!get16(set.masters) || !get16(set.impressions) || !get16(set.side)) return {};
  for (int i = 0; i < set.masters * set.impressions; ++i) {
    int size = 0;
    if (!get16(size) || in.size() - at < static_cast<std::size_t>(size)) return {};
    set.templates.emplace_back(in.begin() + static_cast<std::ptrdiff_t>(at),
                               in.begin() + static_cast<std::ptrdiff_t>(at + static_cast<std::size_t>(size)));
    at += static_cast<std::size_t>(size);
  }
  return set;
}

struct ErrorRates {
  double equal_error = 1;       // where the false match and false non-match rates meet
  double non_match_at_fmr = 1;  // false non-match rate at the lowest threshold with FMR <= fmr
};

// Thresholds run over every score; a pair with score >= threshold is a match.
inline ErrorRates MeasureErrorRates(std::vector<int> genuine, std::vector<int> impostor, double fmr) {
  ErrorRates rates;
  if (genuine.empty() || impostor.empty()) return rates;
  std::sort(genuine.begin(), genuine.end());
  std::sort(impostor.begin(), impostor.end());
  const int top = std::max(genuine.back(), impostor.back()) + 1;
  double best_gap = 2;
  bool fmr_reached = false;
  for (int threshold = 0; threshold <= top; ++threshold) {
    const auto below = [threshold](const std::vector<int>& v) {
      return static_cast<double>(std::lower_bound(v.begin(), v.end(), threshold) - v.begin()) / v.size();
    };
    const double false_match = 1 - below(impostor), false_non_match = below(genuine);
    if (!fmr_reached && false_match <= fmr) {
      rates.non_match_at_fmr = false_non_match;
      fmr_reached = true;
    }
    const double gap = false_match > false_non_match ? false_match - false_non_match : false_non_match - false_match;
    if (gap < best_gap) {
      best_gap = gap;
      rates.equal_error = (false_match + false_non_match) / 2;
    }
  }
  return rates;
}

struct SetScores {
  std::vector<int> genuine;   // impression 0 of each master against each of its other impressions
  std::vector<int> impostor;  // impression 0 of every two masters
  int refused = 0;            // fingers without a template
};

inline SetScores ScoreMatchTestSet(const MatchTestSet& set) {
  SetScores scores;
  auto context = imaging::createTemplateContext();
  const auto score = [&context](const Template& a, const Template& b) {
    int matched = 0, value = 0;
    imaging::matchTemplates(context.get(), a.data(), a.size(), b.data(), b.size(), imaging::kTemplateFormat,
                            imaging::kLowestSecurityLevel, &matched, &value);
    return value;
  };
  const auto at = [&set](int master, int impression) -> const Template& {
    return set.templates[static_cast<std::size_t>(master * set.impressions + impression)];
  };
  for (const Template& t : set.templates) scores.refused += t.empty();
  for (int m = 0; m < set.masters; ++m) {
    if (at(m, 0).empty()) continue;
    for (int k = 1; k < set.impressions; ++k)
      if (!at(m, k).empty()) scores.genuine.push_back(score(at(m, 0), at(m, k)));
    for (int other = m + 1; other < set.masters; ++other)
      if (!at(other, 0).empty()) scores.impostor.push_back(score(at(m, 0), at(other, 0)));
  }
  return scores;
}

struct StoredScores {
  std::uint64_t set_hash = 0;
  SetScores scores;
};

inline bool WriteStoredScores(const StoredScores& stored, const std::string& path) {
  std::ofstream file(path);
  file << "set " << std::hex << stored.set_hash << std::dec << "\n";
  for (const auto& [name, list] :
       {std::pair{"genuine", &stored.scores.genuine}, {"impostor", &stored.scores.impostor}}) {
    file << name << " " << list->size() << "\n";
    for (std::size_t i = 0; i < list->size(); ++i) file << (i ? " " : "") << (*list)[i];
    file << "\n";
  }
  return static_cast<bool>(file);
}

// Scores read back, with a set hash of 0 when the file is missing or malformed.
inline StoredScores ReadStoredScores(const std::string& path) {
  std::ifstream file(path);
  StoredScores stored;
  std::string word;
  if (!(file >> word) || word != "set" || !(file >> std::hex >> stored.set_hash >> std::dec)) return {};
  for (const auto& [name, list] :
       {std::pair{"genuine", &stored.scores.genuine}, {"impostor", &stored.scores.impostor}}) {
    std::size_t n = 0;
    if (!(file >> word) || word != name || !(file >> n)) return {};
    list->resize(n);
    for (int& score : *list)
      if (!(file >> score)) return {};
  }
  return stored;
}

}  // namespace testing_support
