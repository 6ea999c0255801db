// Work records of template extraction: its settings, the feature set of one finger (minutiae and
// block orientation map) and the singular points that go with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace imaging {

inline constexpr int kFeatureCapacity = 1000;
inline constexpr int kSingularCapacity = 100;
inline constexpr int kBlockMapSide = 64;
inline constexpr int kBlockSize = 16;  // pixels per side of a block of the orientation map
inline constexpr std::uint8_t kBlockBackground = 255;
inline constexpr std::uint8_t kNotMeasurable = 127;
inline constexpr int kTemplateLimit = 4096;

// Values in force are the defaults; only the origin and the template form change per extraction.
struct ExtractionSettings {
  std::uint8_t spare1 = 8;
  std::uint8_t spare2 = 150;
  std::uint32_t adaptiveBinarization = 1;
  std::uint32_t prefilterEnabled = 0;
  std::uint32_t spare3 = 16;
  std::int32_t repairLevel = 3;
  std::uint32_t cropMode = 0;
  std::uint32_t binarizeRadiusSmall = 3;
  std::uint32_t binarizeRadiusMedium = 5;
  std::uint32_t binarizeRadiusLarge = 7;
  std::uint8_t densityHigh = 130;
  std::uint8_t densityLow = 115;
  std::uint8_t pixelContrastFactor = 19;
  std::uint8_t blockContrastFactor = 17;
  std::uint8_t clearPixelLimit = 196;
  std::uint8_t blockStrengthLimit = 207;
  std::uint32_t smoothingMode = 2;
  std::uint8_t repairHigh = 30;
  std::uint8_t repairLow = 20;
  std::int32_t repairStart = 0;
  std::int32_t repairSpan = 4;
  std::uint32_t thinningPasses = 12;
  std::uint32_t pairFilter = 1;
  std::uint32_t keepSourceCopy = 0;
  std::uint32_t spare4 = 0;
  std::uint32_t debugCopy = 0;
  std::uint8_t* debugImage = nullptr;
  std::uint32_t acceptanceLevel = 1;
  std::int32_t sourceResolution = 500;
  std::int32_t templateResolution = 500;
  std::int32_t originX = 0;
  std::int32_t originY = 0;
  std::uint8_t headerCodeHigh = 0;
  std::uint8_t headerCodeLow = 0;
  std::array<std::uint8_t, 2> headerTag = {'Q', 'Z'};
  std::uint8_t minutiaRecordSize = 4;
  std::uint8_t packedBlockMap = 1;
  std::int32_t templateLimit = kTemplateLimit;
};

struct FeatureSet {
  std::int32_t count = 0;
  std::vector<std::int16_t> x = std::vector<std::int16_t>(kFeatureCapacity);
  std::vector<std::int16_t> y = std::vector<std::int16_t>(kFeatureCapacity);
  std::vector<std::uint16_t> angle = std::vector<std::uint16_t>(kFeatureCapacity);  // degrees 0..359
  std::vector<std::uint8_t> quality = std::vector<std::uint8_t>(kFeatureCapacity);  // flow deviation
  std::vector<std::uint8_t> type = std::vector<std::uint8_t>(kFeatureCapacity);     // 0 ending, 1 fork
  std::uint8_t blockColumns = 0;
  std::uint8_t blockRows = 0;
  std::array<std::uint8_t, kBlockMapSide * kBlockMapSide> blockMap{};  // row stride 64
};

struct SingularPointList {
  std::uint8_t ridgeValue = 0;
  std::uint8_t unused = 0;
  std::int32_t count = 0;
  std::array<std::int16_t, kSingularCapacity> x{};
  std::array<std::int16_t, kSingularCapacity> y{};
  std::array<std::int16_t, kSingularCapacity> direction{};  // -1 (65535) when unknown
  std::array<std::uint8_t, kSingularCapacity> kind{};       // 1 core, 255 delta
};

// Everything but templateLimit.
void setDefaultExtractionSettings(ExtractionSettings& settings);
// Derives smoothingMode, repairStart and repairSpan from repairLevel (clamped to -1..3).
void normalizeExtractionSettings(ExtractionSettings& settings);
void createFeatureSet(std::unique_ptr<FeatureSet>& featureSet, std::unique_ptr<SingularPointList>& singularPoints);
void freeFeatureSet(std::unique_ptr<FeatureSet>& featureSet, std::unique_ptr<SingularPointList>& singularPoints);

}  // namespace imaging
