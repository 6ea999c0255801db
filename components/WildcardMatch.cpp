#include "components/WildcardMatch.h"

#include <vector>

namespace components {

namespace {

// The mask as the Windows enumeration reads it: plain characters and five kinds of wildcard.
enum class Token { Literal, Star, StarBeforeDot, QuestionMark, DotOrEnd };

struct Element {
  Token token;
  char literal;
};

std::vector<Element> ReadMask(std::string_view mask) {
  std::vector<Element> elements;
  elements.reserve(mask.size());
  for (size_t i = 0; i < mask.size(); ++i) {
    const char c = mask[i];
    const char next = i + 1 < mask.size() ? mask[i + 1] : '\0';
    if (c == '?') {
      elements.push_back({Token::QuestionMark, c});
    } else if (c == '*') {
      elements.push_back({next == '.' ? Token::StarBeforeDot : Token::Star, c});
    } else if (c == '.' && (next == '?' || next == '*' || i + 1 == mask.size())) {
      elements.push_back({Token::DotOrEnd, c});
    } else {
      elements.push_back({Token::Literal, c});
    }
  }
  return elements;
}

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// The mask is run as a set of positions reached so far, one name character at a time, so that
// no mask makes the match take more than (mask length x name length) steps.
bool MatchesWildcard(std::string_view Name, std::string_view Mask) {
  const std::vector<Element> mask = ReadMask(Mask);
  const size_t accept = mask.size();
  std::vector<bool> reached(accept + 1, false);
  std::vector<bool> next(accept + 1, false);
  reached[0] = true;

  // Moves that take no character; `c` is the name's next character, or '\0' at its end.
  auto close = [&](bool atEnd, char c) {
    for (size_t p = 0; p < accept; ++p) {
      if (!reached[p]) continue;
      const Token token = mask[p].token;
      const bool skips = token == Token::Star || token == Token::StarBeforeDot ||
                         (token == Token::QuestionMark && (atEnd || c == '.')) || (token == Token::DotOrEnd && atEnd);
      if (skips) reached[p + 1] = true;
    }
  };

  size_t lastDot = Name.rfind('.');
  for (size_t i = 0; i < Name.size(); ++i) {
    const char c = Name[i];
    close(false, c);
    std::fill(next.begin(), next.end(), false);
    bool any = false;
    for (size_t p = 0; p < accept; ++p) {
      if (!reached[p]) continue;
      const Element& e = mask[p];
      switch (e.token) {
        case Token::Literal:
          if (Fold(c) == Fold(e.literal)) next[p + 1] = any = true;
          break;
        case Token::Star:
          next[p] = any = true;
          break;
        case Token::StarBeforeDot:
          // Not past the last dot: that one belongs to the mask's ".".
          if (c != '.' || i != lastDot) next[p] = any = true;
          break;
        case Token::QuestionMark:
          if (c != '.') next[p + 1] = any = true;
          break;
        case Token::DotOrEnd:
          if (c == '.') next[p + 1] = any = true;
          break;
      }
    }
    if (!any) return false;
    reached.swap(next);
  }
  close(true, '\0');
  return reached[accept];
}

}  // namespace components
