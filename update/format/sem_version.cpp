/*
 * Parses version texts into three numbers and a pre-release text, then orders, hashes and prints
 * them. TryParse narrows one view from the outside in: white space, a leading "v", build metadata,
 * the pre-release, and last the numbers. The pieces stay views into the caller's text until the
 * pre-release is copied at the end. CompareTo splits the stored pre-release again on every call
 * that gets that far, and the header's equality and ordering go through it, so Hash has to draw on
 * the same members that CompareTo reads.
 */
#include "update/format/sem_version.h"

#include <algorithm>
#include <vector>

#include "update/base/ascii.h"
#include "update/base/errors.h"
#include "update/base/utf8.h"
#include "update/base/white_space.h"

namespace wn6::update {
namespace {

bool IsIdentifierChar(char c) { return IsAsciiDigit(c) || IsAsciiLetter(c) || c == '-'; }

bool IsNumeric(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

// Keeps empty pieces and returns at least one: "" gives one empty piece, "1..3" gives "1", "" and
// "3". Callers refuse stray dots by finding those empty pieces. The pieces view `text`, which must
// outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// A dot-separated list of non-empty [0-9A-Za-z-] identifiers; pre-release identifiers also
// refuse numeric ones with a leading zero.
bool IsIdentifierList(std::string_view text, bool leading_zero_test) {
  if (text.empty()) return false;
  for (std::string_view id : Split(text, '.')) {
    if (id.empty()) return false;
    for (char c : id) {
      if (!IsIdentifierChar(c)) return false;
    }
    // "0" passes by its length and "0a" because it is not numeric; "01" is refused.
    if (leading_zero_test && id.size() > 1 && id[0] == '0' && IsNumeric(id)) return false;
  }
  return true;
}

// 1 to 9 ASCII digits without a leading zero, so the value always fits 32 bits.
std::optional<std::int32_t> ParseNumber(std::string_view piece) {
  if (piece.empty() || piece.size() > 9 || !IsNumeric(piece)) return std::nullopt;
  if (piece.size() > 1 && piece[0] == '0') return std::nullopt;
  std::int32_t value = 0;
  for (char c : piece) value = value * 10 + (c - '0');
  return value;
}

int Sign(int value) { return (value > 0) - (value < 0); }

int CompareNumbers(std::int32_t a, std::int32_t b) { return (a > b) - (a < b); }

// Ranking numbers by length holds only without leading zeros, which TryParse ensures: "9" is below
// "10" because it is shorter, but "010" would rank above "11".
int CompareIdentifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = IsNumeric(a);
  const bool b_numeric = IsNumeric(b);
  if (a_numeric && b_numeric) {
    // Equal-length digit strings order numerically as text, so no length limit applies.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return Sign(a.compare(b));
  }
  if (a_numeric) return -1;
  if (b_numeric) return 1;
  return CompareOrdinalUtf16(a, b);
}

}  // namespace

SemVersion::SemVersion(std::int32_t major, std::int32_t minor, std::int32_t patch,
                       std::string prerelease)
    : major_(major), minor_(minor), patch_(patch), prerelease_(std::move(prerelease)) {
  if (major < 0) throw ArgumentOutOfRangeException("major must not be negative");
  if (minor < 0) throw ArgumentOutOfRangeException("minor must not be negative");
  if (patch < 0) throw ArgumentOutOfRangeException("patch must not be negative");
}

std::optional<SemVersion> SemVersion::TryParse(std::string_view text) {
  if (IsNullOrWhiteSpace(text)) return std::nullopt;
  std::string_view rest = TrimWhiteSpace(text);
  // front() needs a non-empty view, so blank text is turned away before this. A lone "v" leaves
  // nothing, which Split returns as one piece, and the count test below refuses it.
  if (rest.front() == 'v' || rest.front() == 'V') rest.remove_prefix(1);

  // Build metadata is cut first, so a "-" inside it never starts a pre-release.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!IsIdentifierList(rest.substr(plus + 1), false)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  std::string_view prerelease;
  // The first dash decides, so later ones stay in the pre-release. "1.-2.3" is cut into "1." and
  // "2.3", then refused for the empty piece after the dot.
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    prerelease = rest.substr(dash + 1);
    if (!IsIdentifierList(prerelease, true)) return std::nullopt;
    rest = rest.substr(0, dash);
  }

  const std::vector<std::string_view> pieces = Split(rest, '.');
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
  // A missing patch keeps its 0, so "2.0" becomes 2.0.0.
  std::int32_t numbers[3] = {0, 0, 0};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::optional<std::int32_t> number = ParseNumber(pieces[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  return SemVersion(numbers[0], numbers[1], numbers[2], std::string(prerelease));
}

int SemVersion::CompareTo(const SemVersion& other) const {
  if (int c = CompareNumbers(major_, other.major_)) return c;
  if (int c = CompareNumbers(minor_, other.minor_)) return c;
  if (int c = CompareNumbers(patch_, other.patch_)) return c;

  // A release ranks above its pre-releases.
  if (prerelease_.empty() || other.prerelease_.empty()) {
    // The two flags compare as 0 and 1: a release (1) against a pre-release (0) gives 1, and two
    // releases give 0.
    return CompareNumbers(prerelease_.empty(), other.prerelease_.empty());
  }
  const std::vector<std::string_view> mine = Split(prerelease_, '.');
  const std::vector<std::string_view> theirs = Split(other.prerelease_, '.');
  const std::size_t common = std::min(mine.size(), theirs.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (int c = CompareIdentifiers(mine[i], theirs[i])) return c;
  }
  // All common identifiers are equal here, so the longer list ranks higher: "alpha.1" has 2
  // against 1 for "alpha", which gives 1.
  return (mine.size() > theirs.size()) - (mine.size() < theirs.size());
}

std::size_t SemVersion::Hash() const {
  std::size_t h = std::hash<std::string>()(prerelease_);
  for (std::int32_t n : {major_, minor_, patch_}) {
    // The running value is shifted into each step, so the order of the numbers matters and 1.2.3
    // is mixed differently from 3.2.1.
    h ^= std::hash<std::int32_t>()(n) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

std::string SemVersion::ToString() const {
  std::string text =
      std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(patch_);
  if (!prerelease_.empty()) text += "-" + prerelease_;
  return text;
}

}  // namespace wn6::update
