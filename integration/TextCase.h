#pragma once
// Upper case as the library compares identifiers and passwords: the letters a to z only, every
// other byte of the 8-bit text unchanged.

#include <string>
#include <string_view>

namespace qvi {

inline std::string UpperCaseText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace qvi
