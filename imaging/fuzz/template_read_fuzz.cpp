// Any bytes given to the template reader are read within their length or refused; a template
// that reads is no longer than what was given and holds only values a matcher can use, and the
// matcher compares it with itself within its tables, with a score of 0..9999.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/TemplateFormat.h"
#include "imaging/TemplateMatching.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that any read past the end is caught.
  const auto bytes = std::make_unique<std::uint8_t[]>(size ? size : 1);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = data[i];
  imaging::checkTemplateHeader(bytes.get(), size);
  const int announced = imaging::templateSize(bytes.get(), size);
  imaging::FeatureSet features;
  imaging::SingularPointList points;
  if (!imaging::readTemplate(features, &points, bytes.get(), size)) return 0;
  if (announced <= 0 || static_cast<std::size_t>(announced) > size) std::abort();
  if (features.count < 0 || features.count > 255) std::abort();
  for (int i = 0; i < features.count; ++i)
    if (features.angle[i] >= 360 || features.x[i] < 0 || features.y[i] < 0) std::abort();
  static const auto context = imaging::createTemplateContext();
  int matched = 0, score = -1;
  const int result = imaging::matchTemplates(context.get(), bytes.get(), size, bytes.get(), size,
                                             imaging::kTemplateFormat, 1, &matched, &score);
  if (result == imaging::kMatchDone && (score < 0 || score > 9999)) std::abort();
  if (result != imaging::kMatchDone && result != imaging::kMatchBadTemplate) std::abort();
  return 0;
}
