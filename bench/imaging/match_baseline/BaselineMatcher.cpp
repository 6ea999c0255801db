#include "bench/imaging/match_baseline/BaselineMatcher.h"

#include <algorithm>
#include <cstring>

#include "bench/imaging/match_baseline/BaselineMatchRecords.h"
#include "imaging/TemplateFormat.h"

namespace match_baseline {
namespace {

// The relations kept, as matchTemplates kept them: at most this many templates, and tables of at
// most this many entries in all.
constexpr std::size_t kMostRelatedTemplates = 64;
constexpr std::size_t kMostRelatedEntries = 64 * 128 * 128;

std::size_t EntriesOf(const RelatedTemplate& t) {
  return static_cast<std::size_t>(t.relations.capacity) * static_cast<std::size_t>(t.relations.capacity);
}

const RelatedTemplate& RelatedOf(MatchWorkspace& w, const std::uint8_t* bytes, std::size_t size,
                                 const FeatureSet& features, const MatchSettings& settings,
                                 const RelatedTemplate* kept) {
  const auto found = std::find_if(w.related.begin(), w.related.end(), [&](const std::unique_ptr<RelatedTemplate>& t) {
    return t->bytes.size() == size && std::memcmp(t->bytes.data(), bytes, size) == 0;
  });
  if (found != w.related.end()) {
    (*found)->lastUse = ++w.relatedUses;
    return **found;
  }
  const std::size_t wanted = static_cast<std::size_t>(std::clamp<int>(features.count, 0, kMatchMinutiae));
  std::size_t entries = wanted * wanted;
  for (const std::unique_ptr<RelatedTemplate>& t : w.related) entries += EntriesOf(*t);
  std::unique_ptr<RelatedTemplate> made;
  while (!w.related.empty() && (w.related.size() >= kMostRelatedTemplates || entries > kMostRelatedEntries)) {
    const auto oldest = std::min_element(w.related.begin(), w.related.end(), [kept](const auto& l, const auto& r) {
      return l.get() != kept && (r.get() == kept || l->lastUse < r->lastUse);
    });
    if (oldest->get() == kept) break;
    entries -= EntriesOf(**oldest);
    if (made == nullptr) made = std::move(*oldest);
    w.related.erase(oldest);
  }
  if (made == nullptr) made = std::make_unique<RelatedTemplate>();
  made->bytes.assign(bytes, bytes + size);
  made->lastUse = ++w.relatedUses;
  sizeMatchRelations(made->relations, features.count, features.blockColumns, features.blockRows);
  relateFeatureSet(features, settings, made->relations);
  w.related.push_back(std::move(made));
  return *w.related.back();
}

}  // namespace

struct BaselineMatcher::State {
  MatchSettings settings;
  std::unique_ptr<MatchWorkspace> workspace;
  FeatureSet features[2];
};

BaselineMatcher::BaselineMatcher() : state_(std::make_unique<State>()) {
  state_->settings.distanceTolerance = 10;
  state_->settings.angleTolerance = 20;
  createMatchWorkspace(kMatchMinutiae, kMatchMinutiae, state_->settings, state_->workspace);
}

BaselineMatcher::~BaselineMatcher() = default;

int BaselineMatcher::score(const std::uint8_t* first, std::size_t firstSize, const std::uint8_t* second,
                           std::size_t secondSize) {
  State& s = *state_;
  if (!imaging::checkTemplateHeader(first, firstSize) || !imaging::checkTemplateHeader(second, secondSize) ||
      !imaging::readTemplate(s.features[0], nullptr, first, firstSize) ||
      !imaging::readTemplate(s.features[1], nullptr, second, secondSize))
    return -1;
  MatchWorkspace& w = *s.workspace;
  const auto used = [](const std::uint8_t* t, std::size_t size) {
    return static_cast<std::size_t>(imaging::templateSize(t, size));
  };
  const RelatedTemplate& a = RelatedOf(w, first, used(first, firstSize), s.features[0], s.settings, nullptr);
  const RelatedTemplate& b = RelatedOf(w, second, used(second, secondSize), s.features[1], s.settings, &a);
  return scoreRelatedSets(a.relations, b.relations, s.settings, w);
}

}  // namespace match_baseline
