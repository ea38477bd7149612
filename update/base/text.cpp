/*
 * Reads UTF-8 text one code point at a time and builds lengths, comparisons, hashing and trimming
 * on that one decoder, with percent escaping and decimal formatting beside them. Callers loop on a
 * position that NextCodePoint moves forward by at least one byte, so malformed input cannot stall
 * them. The case-ignoring functions fold to upper case as ToUpperSimple does, through a constant
 * table; equality and hash must keep the same mapping, or equal keys would get different hashes.
 * Nothing here keeps state between calls.
 */
#include "update/base/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "update/base/hex.h"

namespace wn6::update {

// `pos` must lie inside `s`, since the lead byte is read unchecked. A failure uses up only that
// byte, so those after it are looked at afresh: E2 80 'a' gives U+FFFD twice, then 'a'. A good
// sequence adds six bits a byte: C3 A9 starts as 3 and becomes 3 << 6 | 0x29 = U+00E9.
char32_t NextCodePoint(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // The last claimed byte sits at pos + extra and must exist before the loop reads it.
  if (pos + extra >= s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` refuses overlong forms: C0 80 would give 0, below 0x80. Refusing surrogates too lets the
  // UTF-16 ordering below take a key in D800-DFFF as a supplementary code point.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += extra + 1;
  return cp;
}

// `cp` must already be a valid code point, as nothing here checks it. U+1F600 takes the last
// branch and gives F0 9F 98 80.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t Utf16Length(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    units += NextCodePoint(s, pos) > 0xFFFF ? 2 : 1;
  }
  return units;
}

namespace {

// UTF-16 code unit order differs from code point order only for supplementary planes,
// whose surrogates (D800-DFFF) sort below E000-FFFF.
std::uint32_t Utf16SortKey(char32_t cp) {
  // The high surrogate: U+1F600 gives 0xD800 + (0xF600 >> 10) = 0xD83D.
  if (cp > 0xFFFF) return 0xD800 + ((cp - 0x10000) >> 10);
  return cp;
}

// Walks both texts in step and decides at the first differing code point. The two positions are
// separate because equal characters may differ in byte length once folded.
int CompareCodePoints(std::string_view a, std::string_view b, bool fold) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t ca = NextCodePoint(a, i);
    char32_t cb = NextCodePoint(b, j);
    if (fold) ca = ToUpperSimple(ca), cb = ToUpperSimple(cb);
    if (ca == cb) continue;
    const auto ka = Utf16SortKey(ca), kb = Utf16SortKey(cb);
    if (ka != kb) return ka < kb ? -1 : 1;
    // Same high surrogate: compare the low surrogates.
    return (ca & 0x3FF) < (cb & 0x3FF) ? -1 : 1;
  }
  // One text is a prefix of the other here, and the shorter one sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

int CompareOrdinalUtf16(std::string_view a, std::string_view b) {
  return CompareCodePoints(a, b, false);
}

namespace {

// Code points first, first + step and so on up to last, each of which maps to itself plus delta.
struct UpperCaseRun {
  char32_t first;
  char32_t last;
  int step;
  int delta;
};

// Must be sorted by `first` with runs that do not overlap, because ToUpperSimple searches it by
// halves and looks at a single run.
constexpr UpperCaseRun kUpperCaseRuns[] = {
#include "update/base/upper_case_table.inc"
};

}  // namespace

char32_t ToUpperSimple(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
  // Finds the first run that starts after `cp`; the one before it is the only run that can hold
  // `cp`. If there is none before it, `cp` has no mapping.
  const auto* run = std::upper_bound(std::begin(kUpperCaseRuns), std::end(kUpperCaseRuns), cp,
                                     [](char32_t c, const UpperCaseRun& r) { return c < r.first; });
  if (run == std::begin(kUpperCaseRuns)) return cp;
  --run;
  // With a step of 2, the code points at odd distances from `first` lie between the mapped ones
  // and stay as they are.
  if (cp > run->last || (cp - run->first) % static_cast<char32_t>(run->step) != 0) return cp;
  return static_cast<char32_t>(static_cast<int>(cp) + run->delta);
}

bool EqualsIgnoreCaseOrdinal(std::string_view a, std::string_view b) {
  if (a == b) return true;  // the usual answer of a lookup, without decoding
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (ToUpperSimple(NextCodePoint(a, i)) != ToUpperSimple(NextCodePoint(b, j))) return false;
  }
  // Both must be used up, or "abc" would equal "abcd".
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
  // Multiplying carries bits only upward, so the shifts bring the high half down into the low
  // bits, which a table may use alone.
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return static_cast<std::size_t>(h);
}

// Folding to upper case also fixes where punctuation falls: '_' (5F) sorts after "a", which counts
// as 'A' (41).
int CompareIgnoreCaseOrdinal(std::string_view a, std::string_view b) {
  return CompareCodePoints(a, b, true);
}

bool IsUnicodeWhiteSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The run of typographic spaces; U+200B just after it does not count as white space.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimWhiteSpace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!IsUnicodeWhiteSpace(NextCodePoint(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // UTF-8 is decoded forwards only, so the end is found by scanning on and remembering where the
  // last non-white character stopped. In "a b " `end` goes to 1, then 3. Text of white space alone
  // leaves begin and end equal, so the result is empty.
  for (std::size_t pos = begin; pos < s.size();) {
    if (!IsUnicodeWhiteSpace(NextCodePoint(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

bool IsNullOrWhiteSpace(std::string_view s) { return TrimWhiteSpace(s).empty(); }

// Works on bytes, so a two-byte character becomes two escapes.
std::string PercentEncodeDataString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      AppendHexUpper(out, c);
    }
  }
  return out;
}

std::string FormatFixed(double value, int decimals, char decimal_point) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  if (decimals < 0) decimals = 0;
  // glibc prints the exact decimal expansion of a double when asked for enough digits
  // (at most 1074 after the point), so the rounding decision below is exact.
  std::vector<char> buf(1400);
  // The sign is left off here and put back at the end, so rounding up the digits is rounding away
  // from zero.
  std::snprintf(buf.data(), buf.size(), "%.1100f", std::fabs(value));
  std::string digits(buf.data());
  const std::size_t point = digits.find('.');
  std::string int_part = digits.substr(0, point);
  std::string frac = digits.substr(point + 1);
  // The digits are exact, so the first dropped one settles it: 5 or more means at least half.
  const bool round_up = frac[static_cast<std::size_t>(decimals)] >= '5';
  std::string kept = int_part + frac.substr(0, static_cast<std::size_t>(decimals));
  if (round_up) {
    // Carries through trailing nines. 9.96 with one decimal keeps "99" and drops a 6, so both turn
    // to 0, `i` runs to -1 and a leading 1 makes "100", printed as "10.0".
    int i = static_cast<int>(kept.size()) - 1;
    for (; i >= 0; --i) {
      if (kept[static_cast<std::size_t>(i)] == '9') {
        kept[static_cast<std::size_t>(i)] = '0';
      } else {
        ++kept[static_cast<std::size_t>(i)];
        break;
      }
    }
    if (i < 0) kept.insert(kept.begin(), '1');
  }
  // Measured after the carry, which may have made the integer part one digit longer.
  const std::size_t int_len = kept.size() - static_cast<std::size_t>(decimals);
  std::string out = kept.substr(0, int_len);
  if (decimals > 0) {
    out += decimal_point;
    out += kept.substr(int_len);
  }
  // A negative value that rounds to zero gets no sign: -0.04 with one decimal prints "0.0".
  const bool nonzero = kept.find_first_not_of('0') != std::string::npos;
  if (value < 0 && nonzero) out.insert(out.begin(), '-');
  return out;
}

}  // namespace wn6::update
