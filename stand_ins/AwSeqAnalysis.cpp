// The sequence object's questions about its images: quality, minutiae, cores and deltas,
// pattern class, encodings and matching, all from one extraction per image.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "imaging/QualityClass.h"
#include "imaging/RidgeOrientation.h"
#include "imaging/TemplateFormat.h"
#include "stand_ins/AwSeqEncoding.h"
#include "stand_ins/AwSeqObject.h"
#include "stand_ins/AwSequence.h"

namespace awsequence {
namespace {

constexpr int kAgreeingCodes = 10;  // 15 degrees in orientation codes
constexpr int kFairCodes = 20;
constexpr int kPrintNeighbours = 4;  // of a block's eight
constexpr std::uint8_t kCoreKind = 1, kDeltaKind = 255;
constexpr double kScarShare = 0.25;  // of the foreground without a measurable ridge direction
// A delta this close under its core (against their vertical distance) makes a tented arch.
constexpr double kTentedShare = 0.3;
// Flat positions of fingers 1..10.
constexpr int kFlatOf[kFingers] = {11, 15, 16, 17, 18, 12, 19, 20, 21, 22};

bool foreground(std::uint8_t code) { return code != imaging::kBlockBackground && code != imaging::kNotMeasurable; }

// The quality level of each block of the extractor's map.
void levelsOf(const imaging::FeatureSet& fs, Analysis& a) {
  a.columns = fs.blockColumns;
  a.rows = fs.blockRows;
  a.levels.assign(static_cast<std::size_t>(a.columns) * a.rows, AWSEQ_QUALITY_BACKGROUND);
  auto code = [&](int r, int c) { return fs.blockMap[static_cast<std::size_t>(r) * imaging::kBlockMapSide + c]; };
  for (int r = 0; r < a.rows; ++r)
    for (int c = 0; c < a.columns; ++c) {
      const std::uint8_t v = code(r, c);
      std::uint8_t& level = a.levels[static_cast<std::size_t>(r) * a.columns + c];
      if (v == imaging::kBlockBackground) continue;
      if (v == imaging::kNotMeasurable) {
        level = AWSEQ_QUALITY_POOR;
        continue;
      }
      int worst = 0;
      for (int rr = std::max(0, r - 1); rr <= std::min(a.rows - 1, r + 1); ++rr)
        for (int cc = std::max(0, c - 1); cc <= std::min(a.columns - 1, c + 1); ++cc)
          if (foreground(code(rr, cc))) worst = std::max(worst, imaging::foldedCodeDifference(v, code(rr, cc)));
      level = worst <= kAgreeingCodes ? AWSEQ_QUALITY_BEST
              : worst <= kFairCodes   ? AWSEQ_QUALITY_GOOD
                                      : AWSEQ_QUALITY_FAIR;
    }
}

// The print's extent from its blocks with a measured ridge flow among others; the whole image when there
// are none.
void extentOf(const imaging::GreyImage& image, Analysis& a) {
  auto flow = [&](int r, int c) {
    return r >= 0 && c >= 0 && r < a.rows && c < a.columns &&
           a.levels[static_cast<std::size_t>(r) * a.columns + c] >= AWSEQ_QUALITY_FAIR;
  };
  // Small specks of flow on the platen are no part of the print.
  auto inPrint = [&](int r, int c) {
    if (!flow(r, c)) return false;
    int around = 0;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) around += (dr || dc) && flow(r + dr, c + dc);
    return around >= kPrintNeighbours;
  };
  int x0 = a.columns, y0 = a.rows, x1 = -1, y1 = -1;
  long sx = 0, sy = 0, n = 0;
  for (int r = 0; r < a.rows; ++r)
    for (int c = 0; c < a.columns; ++c) {
      if (!inPrint(r, c)) continue;
      x0 = std::min(x0, c);
      x1 = std::max(x1, c);
      y0 = std::min(y0, r);
      y1 = std::max(y1, r);
      sx += c;
      sy += r;
      ++n;
    }
  if (n == 0) {
    a.boxX0 = a.boxY0 = 0;
    a.boxX1 = image.width;
    a.boxY1 = image.height;
    a.centreX = image.width / 2;
    a.centreY = image.height / 2;
    return;
  }
  const int b = imaging::kBlockSize;
  a.boxX0 = std::clamp(a.originX + x0 * b, 0, image.width);
  a.boxY0 = std::clamp(a.originY + y0 * b, 0, image.height);
  a.boxX1 = std::clamp(a.originX + (x1 + 1) * b, 0, image.width);
  a.boxY1 = std::clamp(a.originY + (y1 + 1) * b, 0, image.height);
  a.centreX = std::clamp(static_cast<int>(a.originX + (sx * b) / n + b / 2), 0, image.width - 1);
  a.centreY = std::clamp(static_cast<int>(a.originY + (sy * b) / n + b / 2), 0, image.height - 1);
}

LevelCounts countLevels(const Analysis& a) {
  LevelCounts counts{};
  for (std::uint8_t v : a.levels) ++counts[v];
  return counts;
}

struct PatternAnswer {
  int code = AWSEQ_OK;
  int pattern = AWSEQ_PATTERN_UNKNOWN;
  float confidence = 0;
};

// Henry's rules on the cores and deltas found; method 1 first calls a print whose ridge flow is
// lost over much of it a scar.
PatternAnswer classify(const Analysis& a, int method) {
  const LevelCounts counts = countLevels(a);
  const int fore = counts[1] + counts[2] + counts[3] + counts[4];
  if (fore == 0) return {AWSEQ_ERR_NO_CORE_DELTA};
  if (method == 1 && counts[AWSEQ_QUALITY_POOR] > kScarShare * fore)
    return {AWSEQ_OK, AWSEQ_PATTERN_SCAR, static_cast<float>(counts[AWSEQ_QUALITY_POOR]) / fore};
  const std::size_t cores = a.coreAt.size(), deltas = a.deltaAt.size();
  if (cores == 0 && deltas == 0) return {AWSEQ_OK, AWSEQ_PATTERN_ARCH, 0.8f};
  if (cores >= 2 || deltas >= 2) return {AWSEQ_OK, AWSEQ_PATTERN_WHORL, cores >= 2 && deltas >= 2 ? 0.9f : 0.6f};
  if (cores == 1 && deltas == 1) {
    const int dx = a.deltaAt[0].x - a.coreAt[0].x, dy = a.deltaAt[0].y - a.coreAt[0].y;
    if (std::abs(dx) < kTentedShare * std::abs(dy)) return {AWSEQ_OK, AWSEQ_PATTERN_TENTED_ARCH, 0.6f};
    // The delta lies on the side the ridges do not open to.
    return {AWSEQ_OK, dx > 0 ? AWSEQ_PATTERN_LEFT_LOOP : AWSEQ_PATTERN_RIGHT_LOOP, 0.8f};
  }
  return {AWSEQ_OK, AWSEQ_PATTERN_UNKNOWN, 0.3f};
}

}  // namespace

int Sequence::flatOf(int finger) const { return kFlatOf[finger - 1]; }

const Analysis& Sequence::analysed(Slot& s) {
  if (s.analysis) return *s.analysis;
  auto a = std::make_unique<Analysis>();
  const imaging::GreyImage& image = s.image;
  // The central part the extractor takes.
  const int w = std::min(image.width, imaging::kLargestExtractedSide);
  const int h = std::min(image.height, imaging::kLargestExtractedSide);
  const int x0 = (image.width - w) / 2, y0 = (image.height - h) / 2;
  std::vector<std::uint8_t> part(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) std::memcpy(part.data() + static_cast<std::size_t>(y) * w, image.Row(y0 + y) + x0, w);

  int score = 0;
  if (imaging::computeQualityScore(part.data(), w, h, &score) == imaging::kQualityDone) {
    a->nfiq = imaging::scoreToQualityClass(score);
    a->qualityScore = score;
  }
  imaging::TemplateContext& c = context();
  std::vector<std::uint8_t> full(imaging::kTemplateLimit);
  const int extracted = imaging::extractTemplate(&c, part.data(), w, h, full.data(), full.size(), nullptr);
  imaging::FeatureSet& fs = *c.features[0];
  imaging::SingularPointList& sp = *c.singularPoints[0];
  a->minutiae = fs.count;
  a->originX = x0 + c.settings.originX;
  a->originY = y0 + c.settings.originY;
  for (int i = 0; i < std::min(sp.count, imaging::kSingularCapacity); ++i) {
    const Point p{a->originX + sp.x[static_cast<std::size_t>(i)], a->originY + sp.y[static_cast<std::size_t>(i)]};
    if (sp.kind[static_cast<std::size_t>(i)] == kCoreKind) a->coreAt.push_back(p);
    if (sp.kind[static_cast<std::size_t>(i)] == kDeltaKind) a->deltaAt.push_back(p);
  }
  levelsOf(fs, *a);
  extentOf(image, *a);
  if (extracted == imaging::kExtractionDone && fs.count > 0) {
    // The encoding's template: the same features fitted into the encoding's room.
    imaging::ExtractionSettings settings = c.settings;
    const int room = static_cast<int>(encodingTemplateRoom());
    imaging::fitTemplate(settings, fs, &sp, room);
    a->templ.assign(static_cast<std::size_t>(room), 0);
    imaging::writeTemplate(settings, fs, sp.ridgeValue, a->templ.data(), room);
    a->templ.resize(static_cast<std::size_t>(imaging::templateSize(a->templ.data(), a->templ.size())));
    a->extracted = fs.count > 0 && !a->templ.empty();
  }
  s.analysis = std::move(a);
  return *s.analysis;
}

int Sequence::finger(int number, Slot** found) {
  if (number < 1 || number > kSlots || isSlap(number)) return AWSEQ_ERR_INVALID_FINGER;
  Slot& s = slot(number);
  if (!s.present) return AWSEQ_ERR_NO_IMAGE;
  *found = &s;
  return AWSEQ_OK;
}

int Sequence::analyses(int number, std::vector<const Analysis*>& found) {
  found.clear();
  if (number < 1 || number > kSlots) return AWSEQ_ERR_INVALID_FINGER;
  Slot& s = slot(number);
  if (!s.present) return AWSEQ_ERR_NO_IMAGE;
  if (!isSlap(number)) {
    found.push_back(&analysed(s));
    return AWSEQ_OK;
  }
  // A slap answers for its fingertip cuts (15-22, 32, 33), not the wide ones.
  for (int n = 1; n <= kSlots; ++n)
    if (slot(n).present && slot(n).parent == number && isFingertipCut(n)) found.push_back(&analysed(slot(n)));
  return found.empty() ? AWSEQ_ERR_NO_IMAGE : AWSEQ_OK;
}

int Sequence::qualityDataSize(int number, int* size) {
  std::vector<const Analysis*> found;
  const int code = analyses(number, found);
  if (code != AWSEQ_OK) return code;
  int total = 0;
  for (const Analysis* a : found) total += a->columns * a->rows;
  *size = total;
  return AWSEQ_OK;
}

int Sequence::qualityScore(int number, int* score) {
  std::vector<const Analysis*> found;
  const int code = analyses(number, found);
  if (code != AWSEQ_OK) return code;
  int total = 0;
  for (const Analysis* a : found) total += a->qualityScore;
  *score = total / static_cast<int>(found.size());
  return AWSEQ_OK;
}

int Sequence::nfiq(int number, int* value) {
  std::vector<const Analysis*> found;
  const int code = analyses(number, found);
  if (code != AWSEQ_OK) return code;
  // A slap is as good as its worst finger.
  int worst = 1;
  for (const Analysis* a : found) worst = std::max(worst, a->nfiq);
  *value = worst;
  return AWSEQ_OK;
}

int Sequence::minutiae(int number, int* count) {
  std::vector<const Analysis*> found;
  const int code = analyses(number, found);
  if (code != AWSEQ_OK) return code;
  int total = 0;
  bool print = false;
  for (const Analysis* a : found) {
    total += a->minutiae;
    const LevelCounts c = countLevels(*a);
    print = print || c[0] != static_cast<int>(a->levels.size());
  }
  if (!print) return AWSEQ_ERR_NO_MINUTIA;
  *count = total;
  return AWSEQ_OK;
}

int Sequence::coreDelta(int number, int* count) {
  std::vector<const Analysis*> found;
  const int code = analyses(number, found);
  if (code != AWSEQ_OK) return code;
  int total = 0;
  bool flow = false;
  for (const Analysis* a : found) {
    total += static_cast<int>(a->coreAt.size() + a->deltaAt.size());
    const LevelCounts c = countLevels(*a);
    flow = flow || c[2] + c[3] + c[4] > 0;
  }
  if (!flow) return AWSEQ_ERR_NO_CORE_DELTA;
  *count = total;
  return AWSEQ_OK;
}

int Sequence::qualityAnalysis(int number, int* value) {
  std::vector<const Analysis*> found;
  const int code = analyses(number, found);
  if (code != AWSEQ_OK) return code;
  LevelCounts sum{};
  for (const Analysis* a : found) {
    const LevelCounts c = countLevels(*a);
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += c[i];
  }
  const int fore = sum[1] + sum[2] + sum[3] + sum[4];
  if (fore == 0) return AWSEQ_ERR_NO_QUALITY;
  *value = (sum[AWSEQ_QUALITY_GOOD] + sum[AWSEQ_QUALITY_BEST]) * 100 / fore;
  return AWSEQ_OK;
}

int Sequence::initPattern(int method, const char* folder) {
  if (method != 0 && method != 1) return AWSEQ_ERR_PATTERN_BAD_USAGE;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return AWSEQ_ERR_PATTERN_OPEN;
  patternMethod_ = method;
  return AWSEQ_OK;
}

int Sequence::pattern(int number, int* code, float* value) {
  if (patternMethod_ < 0) return AWSEQ_ERR_PATTERN_BAD_USAGE;
  Slot* s = nullptr;
  const int found = finger(number, &s);
  if (found != AWSEQ_OK) return found;
  const PatternAnswer answer = classify(analysed(*s), patternMethod_);
  if (answer.code != AWSEQ_OK) return answer.code;
  *code = answer.pattern;
  *value = answer.confidence;
  return AWSEQ_OK;
}

int Sequence::encoding(int number, std::uint8_t* out) {
  Slot* s = nullptr;
  const int found = finger(number, &s);
  if (found != AWSEQ_OK) return found;
  const Analysis& a = analysed(*s);
  if (!a.extracted) return AWSEQ_ERR_NO_MINUTIA;
  EncodingFields f;
  f.nfiq = a.nfiq;
  f.width = s->image.width;
  f.height = s->image.height;
  f.qualityScore = a.qualityScore;
  f.cores = static_cast<int>(a.coreAt.size());
  f.deltas = static_cast<int>(a.deltaAt.size());
  f.pattern = classify(a, 0).pattern;
  f.templ = a.templ.data();
  f.templSize = a.templ.size();
  writeEncoding(f, out);
  return AWSEQ_OK;
}

int Sequence::matchFingers(int first, int second, int* score, int* orientation) {
  Slot *a = nullptr, *b = nullptr;
  int code = finger(first, &a);
  if (code == AWSEQ_OK) code = finger(second, &b);
  if (code != AWSEQ_OK) return code;
  const Analysis& ta = analysed(*a);
  const Analysis& tb = analysed(*b);
  if (!ta.extracted || !tb.extracted) return AWSEQ_ERR_NO_MINUTIA;
  code = compareTemplates(context(), ta.templ.data(), ta.templ.size(), tb.templ.data(), tb.templ.size(), score,
                          orientation);
  // Our own templates always read; one that does not is a fault of the comparison.
  return code == AWSEQ_ERR_INVALID_MINUTIA ? AWSEQ_ERR_MATCH_SCORE : code;
}

int Sequence::matchScore(int finger, int* score, int* orientation) {
  if (finger < 1 || finger > kFingers) return AWSEQ_ERR_INVALID_FINGER;
  if (missing_[static_cast<std::size_t>(finger - 1)] == AWSEQ_FINGER_MISSING) return AWSEQ_ERR_FINGER_NOT_USED;
  return matchFingers(finger, flatOf(finger), score, orientation);
}

int Sequence::matchStatus(int finger, int* status) {
  int score = 0;
  const int code = matchScore(finger, &score, nullptr);
  if (code != AWSEQ_OK) return code;
  *status = score >= cutoff_ ? 1 : 0;
  return AWSEQ_OK;
}

int Sequence::matchEncodings(const std::uint8_t* first, const std::uint8_t* second, int* score, int* orientation) {
  EncodingFields a, b;
  if (!readEncoding(first, AWSEQ_ENCODING_SIZE, a) || !readEncoding(second, AWSEQ_ENCODING_SIZE, b))
    return AWSEQ_ERR_NO_ENCODING;
  return compareTemplates(context(), a.templ, a.templSize, b.templ, b.templSize, score, orientation);
}

}  // namespace awsequence
