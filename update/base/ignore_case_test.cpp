#include "update/base/ignore_case.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace wn6::update {
namespace {

TEST(IgnoreCaseTest, IgnoreCaseEqualityAndHash) {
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
    if (c.equal) {
      EXPECT_EQ(HashIgnoreCaseOrdinal(c.a), HashIgnoreCaseOrdinal(c.b));
    }
  }
}

TEST(IgnoreCaseTest, OrderIsUtf16OfTheUpperCase) {
  EXPECT_EQ(CompareIgnoreCaseOrdinal("Data/A", "dATA/a"), 0);
  EXPECT_LT(CompareIgnoreCaseOrdinal("a", "B"), 0);  // "A" before "B", unlike ordinal order
  EXPECT_LT(CompareIgnoreCaseOrdinal("ab", "ABC"), 0);
  EXPECT_GT(CompareIgnoreCaseOrdinal("_", "a"), 0);  // "_" sorts after "A"
  // A surrogate pair sorts below U+FF01 here too.
  EXPECT_LT(CompareIgnoreCaseOrdinal("\xF0\x9F\x98\x80", "\xEF\xBC\x81"), 0);
}

TEST(IgnoreCaseTest, UpperCaseIsIcusSimpleMappingForEveryCodePoint) {
  int differences = 0;
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    const auto ours = static_cast<UChar32>(ToUpperSimple(static_cast<char32_t>(cp)));
    if (ours != u_toupper(cp) && ++differences <= 10) {
      ADD_FAILURE() << std::hex << "U+" << cp << ": " << ours << " vs ICU's " << u_toupper(cp);
    }
  }
  EXPECT_EQ(differences, 0) << "regenerate update/base/upper_case_table.inc";
}

}  // namespace
}  // namespace wn6::update
