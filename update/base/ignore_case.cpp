#include "update/base/ignore_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "update/base/utf8.h"

namespace wn6::update {

namespace {

struct UpperCaseRun {
  char32_t first;
  char32_t last;
  int step;
  int delta;
};

constexpr UpperCaseRun kUpperCaseRuns[] = {
#include "update/base/upper_case_table.inc"
};

}  // namespace

char32_t ToUpperSimple(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  const auto* run = std::upper_bound(std::begin(kUpperCaseRuns), std::end(kUpperCaseRuns), cp,
                                     [](char32_t c, const UpperCaseRun& r) { return c < r.first; });
  if (run == std::begin(kUpperCaseRuns)) return cp;
  --run;
  if (cp > run->last || (cp - run->first) % static_cast<char32_t>(run->step) != 0) return cp;
  return static_cast<char32_t>(static_cast<int>(cp) + run->delta);
}

bool EqualsIgnoreCaseOrdinal(std::string_view a, std::string_view b) {
  if (a == b) return true;  // the usual answer of a lookup, without decoding
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (ToUpperSimple(NextCodePoint(a, i)) != ToUpperSimple(NextCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

std::size_t HashIgnoreCaseOrdinal(std::string_view s) {
  // FNV-1a over the upper-cased code points, one round a code point (never per byte: case
  // mapping can change a character's UTF-8 length, "\u017F" is "S"), then a final mix so
  // that every bit depends on every code point. ASCII is upper-cased without decoding.
  std::uint64_t h = 1469598103934665603ull;
  for (std::size_t pos = 0; pos < s.size();) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    std::uint32_t cp = byte;
    if (byte < 0x80) {
      if (byte >= 'a' && byte <= 'z') cp -= 'a' - 'A';
      ++pos;
    } else {
      cp = ToUpperSimple(NextCodePoint(s, pos));
    }
    h = (h ^ cp) * 1099511628211ull;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

int CompareIgnoreCaseOrdinal(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t ca = ToUpperSimple(NextCodePoint(a, i));
    const char32_t cb = ToUpperSimple(NextCodePoint(b, j));
    if (const int order = CompareUtf16Order(ca, cb)) return order;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace wn6::update
