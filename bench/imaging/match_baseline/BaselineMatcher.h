// The matcher from template bytes as it was before its pair tables were grouped by turn alone
// and its pairing read partners in blocks, with the same scores: imaging_match_bench measures
// today's matcher beside it in the same run. Not used by the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace match_baseline {

class BaselineMatcher {
 public:
  BaselineMatcher();
  ~BaselineMatcher();
  BaselineMatcher(const BaselineMatcher&) = delete;
  BaselineMatcher& operator=(const BaselineMatcher&) = delete;

  // The score 0..9999 of two templates of format 0, as matchTemplates gives it; -1 for a
  // template it refuses.
  int score(const std::uint8_t* first, std::size_t firstSize, const std::uint8_t* second, std::size_t secondSize);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace match_baseline
