// Template extraction: one 8-bit grey finger at 500 ppi, at most 1024 x 1024 pixels, becomes the
// template of its minutiae and block orientation map (imaging/TemplateFormat.h). The pipeline
// smooths and normalises the contrast, measures the ridge orientation per block and per pixel,
// finds cores and deltas, masks the background, binarises along the ridge flow, thins the
// ridges, repairs gaps and false junctions, detects endings and bifurcations, filters them and
// accepts or refuses the finger by the number kept, the clarity of its ridge flow and the area
// of finger-like ridges it shows (imaging/RidgeStructure.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/GreyImage.h"
#include "imaging/MatchRecords.h"
#include "imaging/TemplateRecords.h"

namespace imaging {

inline constexpr int kLargestExtractedSide = 1024;

enum ExtractionResult : int {
  kExtractionDone = 0,
  // No image or one wider or taller than kLargestExtractedSide, too few minutiae, unclear ridges
  // or no finger's ridges.
  kExtractionRefused = -1,
  kExtractionNoContext = -10,
};

// The working context of one extraction or match call: its settings, the match workspace and two
// feature sets.
struct TemplateContext {
  ExtractionSettings settings;
  MatchSettings matchSettings;
  std::unique_ptr<MatchWorkspace> workspace;
  std::unique_ptr<FeatureSet> features[2];
  std::unique_ptr<SingularPointList> singularPoints[2];
};

// The acceptance rule: ridge unclarity (0..255) below the level's bound and enough minutiae.
bool fingerAccepted(std::uint32_t acceptanceLevel, int unclarity, int minutiae);

// A context with the default settings, a 4096-byte template limit and a match workspace for
// two sets of 200 minutiae.
std::unique_ptr<TemplateContext> createTemplateContext();

// Extracts the features of the width x height image (rows back to back) into the context's
// first feature set and singular points and writes the template into `buffer` (at most the
// context's limit and `capacity` bytes); `size`, when given, receives its size. An image wider or
// taller than kLargestExtractedSide is refused. The image is not changed: the extraction works on
// its own copy.
int extractTemplate(TemplateContext* context, const std::uint8_t* image, int width, int height, std::uint8_t* buffer,
                    std::size_t capacity, int* size);
int extractTemplate(TemplateContext* context, const GreyImage& image, std::uint8_t* buffer, std::size_t capacity,
                    int* size);

}  // namespace imaging
