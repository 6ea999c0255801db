#pragma once
// The loader's fixed text fields: zero-filled, cut to leave room for the terminator.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kpt_loader {

void QL_CopyText(char* field, size_t fieldSize, std::string_view text);

template <size_t N>
void QL_CopyText(char (&field)[N], std::string_view text) {
  QL_CopyText(field, N, text);
}

// A text that may be null, or run on without its terminator past what the field holds.
template <size_t N>
void QL_CopyText(char (&field)[N], const char* text) {
  QL_CopyText(field, N, text != nullptr ? std::string_view(text, ::strnlen(text, N - 1)) : std::string_view());
}

}  // namespace kpt_loader
