#pragma once

// Text rules that must count and compare the way the release formats define them: lengths
// in UTF-16 code units, ordinal comparison ignoring case with simple Unicode case mapping,
// Unicode white space, RFC 3986 data-string escaping and decimal rounding half away from
// zero. Every layer uses these instead of ad-hoc ASCII versions.

#include <cstddef>
#include <cstdint>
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

// Ordinal comparison of UTF-16 code units: -1, 0 or 1.
int CompareOrdinalUtf16(std::string_view a, std::string_view b);

// Simple (one-to-one) Unicode upper-case mapping of one code point.
char32_t ToUpperSimple(char32_t cp);

// Ordinal equality ignoring case: both sides upper-cased code point by code point.
bool EqualsIgnoreCaseOrdinal(std::string_view a, std::string_view b);

// A hash consistent with EqualsIgnoreCaseOrdinal.
std::size_t HashIgnoreCaseOrdinal(std::string_view s);

// Ordinal ordering ignoring case (upper-cased code units compared as UTF-16): -1, 0 or 1.
int CompareIgnoreCaseOrdinal(std::string_view a, std::string_view b);

// Functors for containers keyed ignoring case.
struct IgnoreCaseHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return HashIgnoreCaseOrdinal(s); }
};
struct IgnoreCaseEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    return EqualsIgnoreCaseOrdinal(a, b);
  }
};

bool IsUnicodeWhiteSpace(char32_t cp);

// Removes Unicode white space at both ends.
std::string_view TrimWhiteSpace(std::string_view s);

// True for an empty text or one made only of white space.
bool IsNullOrWhiteSpace(std::string_view s);

// RFC 3986 escaping of a data string: every byte outside the unreserved set
// (ALPHA / DIGIT / "-" / "." / "_" / "~") becomes %XX of its UTF-8 byte, upper-case hex.
std::string PercentEncodeDataString(std::string_view s);

// Fixed-point formatting rounded half away from zero on the exact binary value
// (1.25 with one decimal gives "1.3"; glibc's printf would give "1.2").
std::string FormatFixed(double value, int decimals, char decimal_point = '.');

}  // namespace wn6::update
