#include "imaging/PatternClassification.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "imaging/TemplateExtraction.h"

namespace imaging {
namespace {

constexpr int kClearCodeLimit = 120;  // block codes below this carry a direction

struct Point {
  int x, y;
};

float Activate(int activation, double value) {
  return static_cast<float>(activation == kSigmoidActivation ? 1.0 / (1.0 + std::exp(-value)) : value);
}

PatternDecision Largest(const std::vector<double>& scores) {
  PatternDecision decision;
  double total = 0, best = -std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < scores.size(); ++k) {
    total += std::max(0.0, scores[k]);
    if (scores[k] > best) {
      best = scores[k];
      decision.classIndex = static_cast<int>(k);
    }
  }
  decision.confidence = total > 0 ? static_cast<float>(std::max(0.0, best) / total) : 0.0f;
  return decision;
}

}  // namespace

bool knownActivation(int code) { return code == kLinearActivation || code == kSigmoidActivation; }

PatternMeasure measurePattern(TemplateContext& context, const GreyImage& image, double unit) {
  PatternMeasure m;
  // Extraction fills the orientation map and the singular points also for a finger it refuses.
  std::vector<std::uint8_t> scratch(kTemplateLimit);
  extractTemplate(&context, image, scratch.data(), scratch.size(), nullptr);
  const SingularPointList& sp = *context.singularPoints[0];
  const FeatureSet& fs = *context.features[0];
  // The points and the block map lie in the template's frame, whose corner is this pixel.
  const int originX = context.settings.originX, originY = context.settings.originY;

  std::vector<Point> cores, deltas;
  int coreDirection = -1;
  for (int i = 0; i < sp.count && i < kSingularCapacity; ++i) {
    const Point p{originX + sp.x[i], originY + sp.y[i]};
    if (sp.kind[i] == 1) {
      if (cores.empty() || p.y < m.coreY) {
        m.coreX = p.x;
        m.coreY = p.y;
        coreDirection = sp.direction[i];
      }
      cores.push_back(p);
    } else {
      deltas.push_back(p);
    }
  }
  long clear = 0, sumX = 0, sumY = 0;
  for (int r = 0; r < fs.blockRows; ++r)
    for (int c = 0; c < fs.blockColumns; ++c)
      if (fs.blockMap[static_cast<std::size_t>(r) * kBlockMapSide + c] < kClearCodeLimit) {
        ++clear;
        sumX += originX + c * kBlockSize + kBlockSize / 2;
        sumY += originY + r * kBlockSize + kBlockSize / 2;
      }
  const long blocks = static_cast<long>(fs.blockRows) * fs.blockColumns;
  if (cores.empty() && clear > 0) {
    m.coreX = static_cast<int>(sumX / clear);
    m.coreY = static_cast<int>(sumY / clear);
  }
  m.cores = static_cast<int>(cores.size());
  m.deltas = static_cast<int>(deltas.size());

  float dx = 0, dy = 0;
  if (!cores.empty()) {
    double nearest = std::numeric_limits<double>::infinity();
    bool left = false, right = false;
    for (const Point& d : deltas) {
      if (d.y < m.coreY) continue;
      left = left || d.x < m.coreX;
      right = right || d.x > m.coreX;
      const double distance = std::hypot(d.x - m.coreX, d.y - m.coreY);
      if (distance < nearest) {
        nearest = distance;
        dx = static_cast<float>((d.x - m.coreX) / unit);
        dy = static_cast<float>((d.y - m.coreY) / unit);
      }
    }
    m.deltasBothSides = left && right;
  }
  m.raw = {static_cast<float>(std::min(m.cores, 2)),
           static_cast<float>(std::min(m.deltas, 2)),
           dx,
           dy,
           coreDirection < 0 ? 0.0f : static_cast<float>(std::cos(coreDirection * std::numbers::pi / 180)),
           blocks > 0 ? static_cast<float>(clear) / static_cast<float>(blocks) : 0.0f};
  return m;
}

void transformFeatures(const MatrixRows& transform, std::span<float> features,
                       const std::array<float, kRawPatternFeatures>& raw) {
  const int columns = std::min(transform.columns, kRawPatternFeatures);
  for (std::size_t r = 0; r < features.size(); ++r) {
    double sum = 0;
    if (r < static_cast<std::size_t>(std::max(transform.count, 0))) {
      for (int c = 0; c < columns; ++c) sum += transform.rows[r][c] * raw[static_cast<std::size_t>(c)];
    }
    features[r] = static_cast<float>(sum);
  }
}

PatternDecision classifyByPrototypes(std::span<const float> features, const MatrixRows& prototypes,
                                     std::span<const std::int32_t> classes, int classCount, double smoothing) {
  std::vector<double> sums(static_cast<std::size_t>(std::max(classCount, 1)), 0.0);
  const int columns = std::min<int>(prototypes.columns, static_cast<int>(features.size()));
  for (int p = 0; p < prototypes.count && p < static_cast<int>(classes.size()); ++p) {
    const int k = classes[static_cast<std::size_t>(p)];
    if (k < 0 || k >= classCount) continue;
    double squared = 0;
    for (int c = 0; c < columns; ++c) {
      const double d = features[static_cast<std::size_t>(c)] - prototypes.rows[p][c];
      squared += d * d;
    }
    sums[static_cast<std::size_t>(k)] += std::exp(-smoothing * squared);
  }
  return Largest(sums);
}

PatternDecision classifyByPerceptron(std::span<const float> features, const Perceptron& n) {
  std::vector<double> hidden(static_cast<std::size_t>(n.hidden));
  for (int h = 0; h < n.hidden; ++h) {
    const float* w = n.hiddenWeights.data() + static_cast<std::size_t>(h) * (n.inputs + 1);
    double sum = w[n.inputs];
    for (int i = 0; i < n.inputs && i < static_cast<int>(features.size()); ++i)
      sum += w[i] * features[static_cast<std::size_t>(i)];
    hidden[static_cast<std::size_t>(h)] = Activate(n.hiddenActivation, sum);
  }
  std::vector<double> outputs(static_cast<std::size_t>(n.outputs));
  for (int o = 0; o < n.outputs; ++o) {
    const float* w = n.outputWeights.data() + static_cast<std::size_t>(o) * (n.hidden + 1);
    double sum = w[n.hidden];
    for (int h = 0; h < n.hidden; ++h) sum += w[h] * hidden[static_cast<std::size_t>(h)];
    outputs[static_cast<std::size_t>(o)] = Activate(n.outputActivation, sum);
  }
  return Largest(outputs);
}

PatternDecision combineWithPseudoRidges(PatternDecision decision, const PatternMeasure& measure, int whorlIndex,
                                        double confidenceLimit) {
  const bool whorlFlow = measure.cores >= 2 || (measure.cores == 1 && measure.deltasBothSides);
  if (whorlIndex >= 0 && whorlFlow && decision.classIndex != whorlIndex && decision.confidence < confidenceLimit) {
    decision.classIndex = whorlIndex;
    decision.confidence = static_cast<float>(confidenceLimit);
  }
  return decision;
}

}  // namespace imaging
