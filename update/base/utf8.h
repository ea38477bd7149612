#pragma once

// UTF-8 text as the release formats count and order it: code points decoded with malformed
// bytes as U+FFFD, lengths in UTF-16 code units and ordinal order of UTF-16 code units (the
// order the formats were defined in, which differs from code point order above U+FFFF).

#include <cstddef>
#include <string>
#include <string_view>

namespace wn6::update {

// Decodes one code point at `pos` and advances it; malformed bytes decode as U+FFFD, one
// byte at a time.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos);

// Appends the UTF-8 form of `cp`.
void AppendUtf8(std::string& out, char32_t cp);

// Length in UTF-16 code units (a code point above U+FFFF counts two).
std::size_t Utf16Length(std::string_view utf8);

// How two code points order as UTF-16 code units: -1, 0 or 1.
int CompareUtf16Order(char32_t a, char32_t b);

// Ordinal comparison of UTF-16 code units: -1, 0 or 1.
int CompareOrdinalUtf16(std::string_view a, std::string_view b);

}  // namespace wn6::update
