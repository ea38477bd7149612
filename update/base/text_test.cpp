/*
 * Checks the text rules against small tables of inputs, mostly at the points where UTF-8 bytes,
 * UTF-16 units and code points give different answers. The case mapping is instead compared with
 * ICU over the whole code point range, which covers the generated table that equality, hash and
 * ordering share.
 */
#include "update/base/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace wn6::update {
namespace {

TEST(TextTest, Utf16Length) {
  struct Case {
    std::string text;
    std::size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},                  // é
      {"\xE6\x97\xA5\xE6\x9C\xAC", 2},  // two CJK characters
      {"\xF0\x9F\x98\x80", 2},          // emoji: a surrogate pair
      {"\xFF", 1},                      // malformed byte counts as one replacement character
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
}

// The long s row pairs a two-byte character with a one-byte one, so it fails if equality or the
// hash works by bytes.
TEST(TextTest, IgnoreCaseEqualityAndHash) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Data/File.BIN", "data/file.bin", true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},  // Été vs éTÉ: beyond ASCII
      {"\xCE\xA3", "\xCF\x83", true},                    // Greek sigma
      {"\xC5\xBF"
       "a/b",
       "SA/B", true},  // long s: its upper case is ASCII
      {"abc", "abd", false},
      {"abc", "abcd", false},
      {"stra\xC3\x9F"
       "e",
       "STRASSE", false},  // simple mapping only: ß has no one-to-one upper
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCaseOrdinal(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Only equal pairs are checked, as different texts may share a hash.
    if (c.equal) {
      EXPECT_EQ(HashIgnoreCaseOrdinal(c.a), HashIgnoreCaseOrdinal(c.b));
    }
  }
}

// The answer depends on the Unicode data of the ICU library linked in, so the table has to match
// that data.
TEST(TextTest, UpperCaseIsIcusSimpleMappingForEveryCodePoint) {
  int differences = 0;
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    const auto ours = static_cast<UChar32>(ToUpperSimple(static_cast<char32_t>(cp)));
    // The count goes on past ten, but only the first ten differences are printed, so an outdated
    // table does not flood the log.
    if (ours != u_toupper(cp) && ++differences <= 10) {
      ADD_FAILURE() << std::hex << "U+" << cp << ": " << ours << " vs ICU's " << u_toupper(cp);
    }
  }
  EXPECT_EQ(differences, 0) << "regenerate update/base/upper_case_table.inc";
}

TEST(TextTest, OrdinalUtf16Order) {
  // Without folding, 'Z' (5A) comes before 'a' (61).
  EXPECT_LT(CompareOrdinalUtf16("Z", "a"), 0);
  EXPECT_EQ(CompareOrdinalUtf16("same", "same"), 0);
  EXPECT_LT(CompareOrdinalUtf16("ab", "abc"), 0);
  // U+1F600 is a surrogate pair (D83D ...), which sorts below U+FF01 in UTF-16.
  EXPECT_LT(CompareOrdinalUtf16("\xF0\x9F\x98\x80", "\xEF\xBC\x81"), 0);
}

TEST(TextTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(TrimWhiteSpace("  v1.2 \t\r\n"), "v1.2");
  EXPECT_EQ(TrimWhiteSpace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  // White space inside the text has to stay.
  EXPECT_EQ(TrimWhiteSpace("a b"), "a b");
  EXPECT_TRUE(IsNullOrWhiteSpace(" \xE2\x80\x83 "));
  EXPECT_FALSE(IsNullOrWhiteSpace(" x "));
}

TEST(TextTest, PercentEncodesDataStrings) {
  EXPECT_EQ(PercentEncodeDataString("live"), "live");
  // The slash and question mark are escaped too, because the text is a single piece of data and
  // not a whole address.
  EXPECT_EQ(PercentEncodeDataString("a b/c?d"), "a%20b%2Fc%3Fd");
  EXPECT_EQ(PercentEncodeDataString("-._~"), "-._~");
  EXPECT_EQ(PercentEncodeDataString("\xC3\xA9"), "%C3%A9");
}

TEST(TextTest, FormatFixedRoundsHalfAwayFromZero) {
  struct Case {
    double value;
    int decimals;
    std::string text;
  } cases[] = {
      {1280.0 / 1024, 1, "1.3"},
      {1.5, 0, "2"},
      {2.5, 0, "3"},
      {0.125, 2, "0.13"},
      {1.005, 2, "1.00"},  // 1.005 is 1.00499999... in binary
      {-2.5, 0, "-3"},
      {9.95, 1, "9.9"},
      {9.96, 1, "10.0"},
      {1024.0, 0, "1024"},
      {0.0, 2, "0.00"},
      {-0.04, 1, "0.0"},
      {1e15 + 0.5, 0, "1000000000000001"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << c.value;
  EXPECT_EQ(FormatFixed(1.25, 1, ','), "1,3");
}

}  // namespace
}  // namespace wn6::update
