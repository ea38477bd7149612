#include "update/base/utf8.h"

#include <gtest/gtest.h>

namespace wn6::update {
namespace {

TEST(Utf8Test, Utf16Length) {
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

TEST(Utf8Test, OrdinalUtf16Order) {
  EXPECT_LT(CompareOrdinalUtf16("Z", "a"), 0);
  EXPECT_EQ(CompareOrdinalUtf16("same", "same"), 0);
  EXPECT_LT(CompareOrdinalUtf16("ab", "abc"), 0);
  // U+1F600 is a surrogate pair (D83D ...), which sorts below U+FF01 in UTF-16.
  EXPECT_LT(CompareOrdinalUtf16("\xF0\x9F\x98\x80", "\xEF\xBC\x81"), 0);
}

}  // namespace
}  // namespace wn6::update
