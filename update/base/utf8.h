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

// The length of the well-formed multi-byte sequence at `p` (its lead byte at least 0x80),
// or 0 when it is not one: an overlong form, a surrogate, beyond U+10FFFF, a bad
// continuation byte or cut short by `end`. Inline: JSON readers call it per sequence.
inline std::size_t WellFormedSequenceLength(const char* p, const char* end) {
  const auto lead = static_cast<unsigned char>(*p);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < length) return 0;
  const auto second = static_cast<unsigned char>(p[1]);
  bool ok = second >= low && second <= high;
  for (std::size_t i = 2; i < length; ++i) {
    const auto next = static_cast<unsigned char>(p[i]);
    ok = ok && next >= 0x80 && next <= 0xBF;
  }
  return ok ? length : 0;
}

// Appends the UTF-8 form of `cp`.
void AppendUtf8(std::string& out, char32_t cp);

// Length in UTF-16 code units (a code point above U+FFFF counts two).
std::size_t Utf16Length(std::string_view utf8);

// How two code points order as UTF-16 code units: -1, 0 or 1.
int CompareUtf16Order(char32_t a, char32_t b);

// Ordinal comparison of UTF-16 code units: -1, 0 or 1.
int CompareOrdinalUtf16(std::string_view a, std::string_view b);

}  // namespace wn6::update
