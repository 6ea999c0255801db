#pragma once
// 8-bit text in the system's code page (Windows-1252) and its Unicode forms. Every byte has a code
// point (the five bytes 1252 leaves undefined keep their C1 control, as Windows maps them), so
// 8-bit text survives a round trip through UTF-8 or UTF-16 unchanged; a code point without a byte
// becomes '?', the system's default character.

#include <string>
#include <string_view>

namespace platform {

char32_t AnsiToCodePoint(unsigned char byte);
// The byte of `codePoint`, or '?' when the code page has none.
char AnsiFromCodePoint(char32_t codePoint);

std::string AnsiToUtf8(std::string_view ansi);
// Malformed UTF-8 sequences become '?' too.
std::string Utf8ToAnsi(std::string_view utf8);

// UTF-16 little-endian bytes (no byte-order mark) to UTF-8 and back. A lone surrogate becomes
// U+FFFD; an odd last byte is dropped.
std::string Utf16LeToUtf8(std::string_view bytes);
std::string Utf8ToUtf16Le(std::string_view utf8);

}  // namespace platform
