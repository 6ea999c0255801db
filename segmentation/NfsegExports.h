// The bodies of the rotated-box slap exports, GetCore and GetNISTPattern, with the segmenter
// and the classifier they run on passed in. The exported functions (VQT_Segment.h) call them
// with the library's own; arguments and codes are theirs.
#pragma once

#include <cstdint>

#include "segmentation/ExportChecks.h"
#include "segmentation/FingerSegmenter.h"
#include "segmentation/PatternClassifier.h"

namespace vqt_segment {

inline constexpr std::uint32_t kPatternWidth = 512;
inline constexpr std::uint32_t kPatternHeight = 480;
// A finger image narrower or lower than this holds too little of a pattern to classify.
inline constexpr std::uint32_t kPatternMinSide = 128;

std::int32_t segmentSlapImage(const FingerSegmenter& segmenter, const std::uint8_t* slapImage, std::uint32_t slapWidth,
                              std::uint32_t slapHeight, std::uint32_t slapType, std::uint8_t* const* fingerImages,
                              std::uint32_t fingerWidth, std::uint32_t fingerHeight, const BoxOutputs& out);
std::int32_t segmentSlapImage2(const FingerSegmenter& segmenter, const std::uint8_t* slapImage, std::uint32_t slapWidth,
                               std::uint32_t slapHeight, std::uint32_t slapType, std::uint8_t* const* fingerImages,
                               std::uint32_t fingerWidth, std::uint32_t fingerHeight, const BoxOutputs& out);
std::int32_t segmentThumbs(const FingerSegmenter& segmenter, const std::uint8_t* slapImage, std::uint32_t slapWidth,
                           std::uint32_t slapHeight, std::uint8_t* const* fingerImages, std::uint32_t fingerWidth,
                           std::uint32_t fingerHeight);
std::int32_t getCore(const FingerSegmenter& segmenter, const std::uint8_t* fingerImage, std::uint32_t imageWidth,
                     std::uint32_t imageHeight, std::uint8_t* coreImage, std::uint32_t coreWidth,
                     std::uint32_t coreHeight);
std::int32_t getNistPattern(const PatternClassifier& classifier, const std::uint8_t* fingerImage,
                            std::uint32_t imageWidth, std::uint32_t imageHeight, char* patternClass,
                            float* patternConfidence, std::int32_t* coreX, std::int32_t* coreY,
                            const char* runtimeFolder);

}  // namespace vqt_segment
