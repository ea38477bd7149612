#include "update/base/fixed_decimal.h"

#include <gtest/gtest.h>

#include "testing/comma_locale.h"

namespace wn6::update {
namespace {

TEST(FixedDecimalTest, FormatFixedRoundsHalfAwayFromZero) {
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

// A launcher started by a German user runs in a locale with a decimal comma; the text is the
// same, its decimal point the one asked for.
TEST(FixedDecimalTest, TheProcesssLocaleDoesNotChangeTheText) {
  const testing::ScopedCommaLocale comma;
  EXPECT_EQ(FormatFixed(14.06, 1), "14.1");
  EXPECT_EQ(FormatFixed(0.5, 0), "1");
  EXPECT_EQ(FormatFixed(1.25, 1, ','), "1,3");
  EXPECT_EQ(FormatFixed(1e308, 0).size(), 309u);
}

}  // namespace
}  // namespace wn6::update
