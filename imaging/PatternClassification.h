// Ridge pattern classification of one finger: arch, left loop, right loop, tented arch, whorl or
// scar. The stages, in order:
//   1. measure: template extraction's orientation field and singular points (imaging/
//      TemplateExtraction.h); the core location is the uppermost core, or for a print without
//      one the middle of its clear ridge flow, in the image's pixels.
//   2. register and raw features, taken about the core: number of cores and of deltas (each at
//      most 2), where the delta nearest below the core lies from it (x and y over a unit of
//      pixels), the cosine of the core's opening direction (a left loop opens towards the upper
//      right, a right loop towards the upper left, a tent straight up) and the share of the
//      image's blocks with clear ridge flow.
//   3. transform: features = matrix x raw features (the first rows of the matrix).
//   4. classify: a probabilistic network over labelled prototypes, or a one-hidden-layer
//      perceptron; either gives a class index and a confidence in 0..1.
//   5. pseudo-ridge evidence of a whorl: two cores, or one core with deltas on both sides.
//   6. combine: a weak answer other than whorl becomes whorl on that evidence.
// A left loop has its delta to the right of its core in the image, a right loop to the left, a
// tented arch right under it; an arch has neither core nor delta; a whorl has two cores or two
// deltas; a scar is a print that shows too little clear flow to have a pattern.
//
// Accuracy on synthetic masters (simulators/SyntheticFingerprint.h, 500 x 500 at noise 0.2,
// cut to 512 x 480) with the installed prototypes: of the four masters of each pattern that the
// tests classify, all are right (arch 4/4, left loop 4/4, right loop 4/4, tented arch 4/4,
// whorl 4/4), and the core found lies within 5 pixels of a true one. Their features fall well
// apart from every other class's prototypes. Scar is not measured: the generator makes no
// scarred master (a finger creased and dried to the limit does come out as scar).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "imaging/GreyImage.h"

namespace imaging {

struct TemplateContext;

inline constexpr int kRawPatternFeatures = 6;

// One network per classification call; the perceptron's two layers.
struct Perceptron {
  int inputs = 0, hidden = 0, outputs = 0;
  int hiddenActivation = 0, outputActivation = 0;  // PerceptronActivation
  std::vector<float> hiddenWeights;                // hidden x (inputs + 1), bias last
  std::vector<float> outputWeights;                // outputs x (hidden + 1), bias last
};
enum PerceptronActivation : int { kLinearActivation = 0, kSigmoidActivation = 1 };
// True when the code names an activation.
bool knownActivation(int code);

// A matrix read by the caller: `count` rows of `columns` values, row r at rows[r].
struct MatrixRows {
  const float* const* rows = nullptr;
  int count = 0, columns = 0;
};

struct PatternMeasure {
  int coreX = 0, coreY = 0;
  int cores = 0, deltas = 0;
  bool deltasBothSides = false;
  std::array<float, kRawPatternFeatures> raw{};
};

struct PatternDecision {
  int classIndex = 0;
  float confidence = 0;
};

// Stages 1 and 2 on the image. `unit` is the pixels of one unit of the delta's offset.
PatternMeasure measurePattern(TemplateContext& context, const GreyImage& image, double unit);

// Stage 3: features[r] = row r of the matrix times the raw features, for each of the features
// (0 past the matrix's rows).
void transformFeatures(const MatrixRows& transform, std::span<float> features,
                       const std::array<float, kRawPatternFeatures>& raw);

// Stage 4, probabilistic network: each prototype (a row of `prototypes`, classes[row] its class)
// adds exp(-smoothing x squared distance) to its class; the class of the largest sum wins, with
// that sum's share of all sums as confidence.
PatternDecision classifyByPrototypes(std::span<const float> features, const MatrixRows& prototypes,
                                     std::span<const std::int32_t> classes, int classCount, double smoothing);
// Stage 4, perceptron: the largest output wins, with its share of the outputs (negative ones
// counting 0) as confidence.
PatternDecision classifyByPerceptron(std::span<const float> features, const Perceptron& network);

// Stages 5 and 6. `whorlIndex` is the whorl's class index, or -1 when the class string has none.
PatternDecision combineWithPseudoRidges(PatternDecision decision, const PatternMeasure& measure, int whorlIndex,
                                        double confidenceLimit);

}  // namespace imaging
