#include "imaging/TemplateMatching.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/MatchScore.h"
#include "imaging/RidgeStructure.h"
#include "imaging/TemplateFormat.h"

namespace imaging {
namespace {

constexpr std::array<int, kHighestSecurityLevel> kThresholds = {40, 85, 150, 240, 350, 480, 640};
constexpr int kDistanceToleranceInForce = 10;
constexpr int kAngleToleranceInForce = 20;

// Every match works with these tolerances, whatever the context held before.
const MatchSettings& SettingsInForce(TemplateContext& context) {
  context.matchSettings.distanceTolerance = kDistanceToleranceInForce;
  context.matchSettings.angleTolerance = kAngleToleranceInForce;
  return context.matchSettings;
}

// The relations matchTemplates keeps: at most this many templates, and tables of at most this
// many entries in all (64 templates of 100 minutiae, about 50 bytes an entry with the pair groups;
// templates of more minutiae are fewer).
constexpr std::size_t kMostRelatedTemplates = 64;
constexpr std::size_t kMostRelatedEntries = 64 * 100 * 100;

std::size_t EntriesOf(const RelatedTemplate& t) {
  return static_cast<std::size_t>(t.relations.capacity) * static_cast<std::size_t>(t.relations.capacity);
}

// The relations of the template `bytes` (read into `features`) as the workspace keeps them: those
// of an earlier match when its bytes and settings were the same, else made now, in place of the
// least recently used ones when the workspace holds its most. `kept` is not dropped.
const RelatedTemplate& RelatedOf(MatchWorkspace& w, const std::uint8_t* bytes, std::size_t size,
                                 const FeatureSet& features, const MatchSettings& settings,
                                 const RelatedTemplate* kept) {
  const auto same = [&](const RelatedTemplate& t) {
    return t.bytes.size() == size && t.minPairDistance == settings.minPairDistance &&
           t.neighbourRadius == settings.neighbourRadius && std::memcmp(t.bytes.data(), bytes, size) == 0;
  };
  const auto found = std::find_if(w.related.begin(), w.related.end(),
                                  [&](const std::unique_ptr<RelatedTemplate>& t) { return same(*t); });
  if (found != w.related.end()) {
    (*found)->lastUse = ++w.relatedUses;
    return **found;
  }
  const std::size_t wanted = static_cast<std::size_t>(std::clamp<int>(features.count, 0, kMatchMinutiae));
  std::size_t entries = wanted * wanted;
  for (const std::unique_ptr<RelatedTemplate>& t : w.related) entries += EntriesOf(*t);
  std::unique_ptr<RelatedTemplate> made;
  while (!w.related.empty() && (w.related.size() >= kMostRelatedTemplates || entries > kMostRelatedEntries)) {
    // `kept` counts as the most recently used.
    const auto oldest = std::min_element(w.related.begin(), w.related.end(), [kept](const auto& l, const auto& r) {
      return l.get() != kept && (r.get() == kept || l->lastUse < r->lastUse);
    });
    if (oldest->get() == kept) break;
    entries -= EntriesOf(**oldest);
    if (made == nullptr) made = std::move(*oldest);  // its tables serve the new one
    w.related.erase(oldest);
  }
  if (made == nullptr) made = std::make_unique<RelatedTemplate>();
  made->bytes.assign(bytes, bytes + size);
  made->minPairDistance = settings.minPairDistance;
  made->neighbourRadius = settings.neighbourRadius;
  made->lastUse = ++w.relatedUses;
  sizeMatchRelations(made->relations, features.count, features.blockColumns, features.blockRows);
  relateFeatureSet(features, settings, made->relations);
  w.related.push_back(std::move(made));
  return *w.related.back();
}

}  // namespace

int securityThreshold(int level) {
  return kThresholds[static_cast<std::size_t>(std::clamp(level, kLowestSecurityLevel, kHighestSecurityLevel) - 1)];
}

int matchTemplates(TemplateContext* context, const std::uint8_t* template1, std::size_t size1,
                   const std::uint8_t* template2, std::size_t size2, int format, int securityLevel, int* matched,
                   int* score) {
  if (matched) *matched = 0;
  if (score) *score = 0;
  if (!context || !context->workspace || !context->features[0] || !context->features[1] || !template1 || !template2 ||
      !matched)
    return kMatchNullArgument;
  if (format != kTemplateFormat || !checkTemplateHeader(template1, size1) || !checkTemplateHeader(template2, size2))
    return kMatchBadTemplate;
  if (!readTemplate(*context->features[0], context->singularPoints[0].get(), template1, size1) ||
      !readTemplate(*context->features[1], context->singularPoints[1].get(), template2, size2))
    return kMatchBadTemplate;
  const MatchSettings& settings = SettingsInForce(*context);
  MatchWorkspace& w = *context->workspace;
  const std::size_t used1 = static_cast<std::size_t>(templateSize(template1, size1));
  const std::size_t used2 = static_cast<std::size_t>(templateSize(template2, size2));
  const RelatedTemplate& first = RelatedOf(w, template1, used1, *context->features[0], settings, nullptr);
  const RelatedTemplate& second = RelatedOf(w, template2, used2, *context->features[1], settings, &first);
  const int value = scoreRelatedSets(first.relations, second.relations, settings, w);
  *matched = reachesLevel(value, securityLevel) ? 1 : 0;
  if (score) *score = value;
  return kMatchDone;
}

int prepareTemplate(const TemplateContext* context, const std::uint8_t* data, std::size_t size, int format,
                    PreparedTemplate& prepared) {
  if (!context || !data) return kMatchNullArgument;
  if (format != kTemplateFormat || !checkTemplateHeader(data, size) ||
      !readTemplate(prepared.features, nullptr, data, size))
    return kMatchBadTemplate;
  sizeMatchRelations(prepared.relations, prepared.features.count, prepared.features.blockColumns,
                     prepared.features.blockRows);
  relateFeatureSet(prepared.features, context->matchSettings, prepared.relations);
  return kMatchDone;
}

int matchPreparedTemplates(TemplateContext* context, const PreparedTemplate& first, const PreparedTemplate& second,
                           int securityLevel, int* matched, int* score) {
  if (matched) *matched = 0;
  if (score) *score = 0;
  if (!context || !context->workspace || !matched) return kMatchNullArgument;
  const int value = scoreRelatedSets(first.relations, second.relations, SettingsInForce(*context), *context->workspace);
  *matched = reachesLevel(value, securityLevel) ? 1 : 0;
  if (score) *score = value;
  return kMatchDone;
}

void prepareFingerTemplate(const std::uint8_t* image, int width, int height, FingerTemplate& finger) {
  finger.readable = false;
  try {
    // Printed forms show minutiae and the ridge area of a finger too, but not over a finger's
    // share of what stands out from their background.
    if (!showsFingerRidgeFlow(image, width, height)) {
      finger.result = kPairNotExtracted;
      return;
    }
    const std::unique_ptr<TemplateContext> context = createTemplateContext();
    std::vector<std::uint8_t> buffer(kTemplateLimit);
    int size = 0;
    if (extractTemplate(context.get(), image, width, height, buffer.data(), buffer.size(), &size) != kExtractionDone) {
      finger.result = kPairNotExtracted;
      return;
    }
    finger.result = kPairMatched;
    finger.readable = prepareTemplate(context.get(), buffer.data(), static_cast<std::size_t>(size), kTemplateFormat,
                                      finger.prepared) == kMatchDone;
  } catch (const std::bad_alloc&) {
    finger.result = kPairNoMemory;
  }
}

int matchFingerTemplates(TemplateContext& context, const FingerTemplate& first, const FingerTemplate& second,
                         int securityLevel, int* score) {
  if (score) *score = 0;
  if (first.result != kPairMatched) return first.result;
  if (second.result != kPairMatched) return second.result;
  if (securityLevel < kLowestSecurityLevel || securityLevel > kHighestSecurityLevel)
    securityLevel = kDefaultSecurityLevel;
  int matched = 0;
  const bool compared =
      first.readable && second.readable &&
      matchPreparedTemplates(&context, first.prepared, second.prepared, securityLevel, &matched, score) == kMatchDone;
  return compared && matched ? kPairMatched : kPairNoMatch;
}

int verifyFingerPair(const std::uint8_t* image1, int width1, int height1, const std::uint8_t* image2, int width2,
                     int height2, int securityLevel) {
  std::unique_ptr<TemplateContext> context;
  try {
    context = createTemplateContext();
  } catch (const std::bad_alloc&) {
    return kPairNoMemory;
  }
  FingerTemplate first, second;
  prepareFingerTemplate(image1, width1, height1, first);
  if (first.result != kPairMatched) return first.result;
  prepareFingerTemplate(image2, width2, height2, second);
  return matchFingerTemplates(*context, first, second, securityLevel);
}

}  // namespace imaging
