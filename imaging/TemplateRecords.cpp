#include "imaging/TemplateRecords.h"

#include <algorithm>

namespace imaging {

void setDefaultExtractionSettings(ExtractionSettings& settings) {
  const std::int32_t limit = settings.templateLimit;
  settings = ExtractionSettings{};
  settings.templateLimit = limit;
}

void normalizeExtractionSettings(ExtractionSettings& s) {
  s.repairLevel = std::clamp(s.repairLevel, -1, 3);
  switch (s.repairLevel) {
    case 0:
    case 1:
    case 2:
      s.smoothingMode = static_cast<std::uint32_t>(s.repairLevel);
      s.repairStart = 0;
      s.repairSpan = 0;
      break;
    case 3:
      s.smoothingMode = 2;
      s.repairStart = 0;
      s.repairSpan = 4;
      break;
    default:  // -1: the switches are kept as set, only brought into range
      s.repairStart = std::clamp(s.repairStart, 0, 7);
      s.repairSpan = std::min(s.repairSpan, 7 - s.repairStart);
      break;
  }
}

void createFeatureSet(std::unique_ptr<FeatureSet>& featureSet, std::unique_ptr<SingularPointList>& singularPoints) {
  featureSet = std::make_unique<FeatureSet>();
  singularPoints = std::make_unique<SingularPointList>();
}

void freeFeatureSet(std::unique_ptr<FeatureSet>& featureSet, std::unique_ptr<SingularPointList>& singularPoints) {
  singularPoints.reset();
  featureSet.reset();
}

}  // namespace imaging
