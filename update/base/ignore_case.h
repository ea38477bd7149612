#pragma once

// Ordinal comparison ignoring case, the way the release formats compare paths: code point by
// code point after the simple (one-to-one) Unicode upper-case mapping, with no culture and no
// normalisation. The hash and the functors keep containers consistent with it.

#include <cstddef>
#include <string_view>

namespace wn6::update {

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

}  // namespace wn6::update
