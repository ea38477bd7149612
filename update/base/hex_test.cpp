/*
 * Checks the hex writers against the digit reader and the lower-case check, over all 256 byte
 * values and at the edges of the digit ranges.
 */
#include "update/base/hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace wn6::update {
namespace {

TEST(HexTest, EveryByteRoundTripsThroughBothCases) {
  for (int i = 0; i < 256; ++i) {
    const auto byte = static_cast<unsigned char>(i);
    std::string lower, upper;
    AppendHexLower(lower, byte);
    AppendHexUpper(upper, byte);
    ASSERT_EQ(lower.size(), 2u);
    ASSERT_EQ(upper.size(), 2u);
    EXPECT_EQ(HexDigitValue(lower[0]) * 16 + HexDigitValue(lower[1]), i) << lower;
    EXPECT_EQ(HexDigitValue(upper[0]) * 16 + HexDigitValue(upper[1]), i) << upper;
    EXPECT_TRUE(IsLowerHex(lower)) << lower;
    // Both texts agree only when neither nibble exceeds 9: 0x42 gives "42" either way, while 0x4a
    // gives "4A", which must be refused.
    EXPECT_EQ(IsLowerHex(upper), upper == lower) << upper;
    EXPECT_EQ(ToHexLower(&byte, 1), lower);
  }
  // Covers a kept leading zero and the step from 9 to a in the high nibble.
  const unsigned char bytes[] = {0x00, 0x9f, 0xa0, 0xff};
  EXPECT_EQ(ToHexLower(bytes, sizeof bytes), "009fa0ff");
  EXPECT_EQ(ToHexLower(bytes, 0), "");
}

// The refused ASCII cases sit directly beside the accepted ranges: "/" and ":" around 0-9, "@" and
// "G" around A-F, "`" and "g" around a-f.
TEST(HexTest, DigitValues) {
  struct Case {
    char32_t c;
    int value;
  } cases[] = {
      {'0', 0},
      {'9', 9},
      {'a', 10},
      {'f', 15},
      {'A', 10},
      {'F', 15},
      {'g', -1},
      {'G', -1},
      {'/', -1},
      {':', -1},
      {'@', -1},
      {'`', -1},
      {U'\uFF10', -1},                                       // full-width zero is no digit here
      {U'\uFF41', -1},                                       // full-width a
      {static_cast<char32_t>(static_cast<char>(0xE6)), -1},  // a UTF-8 byte read as char
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexDigitValue(c.c), c.value) << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(IsHexDigit(c.c), c.value >= 0) << static_cast<std::uint32_t>(c.c);
  }
}

TEST(HexTest, LowerHexRefusesEveryOtherCharacter) {
  EXPECT_TRUE(IsLowerHex(""));
  EXPECT_TRUE(IsLowerHex("0123456789abcdef"));
  EXPECT_FALSE(IsLowerHex("0123456789ABCDEF"));
  EXPECT_FALSE(IsLowerHex("abcdefg"));
  // The explicit length keeps the NUL and what follows it; from the bare literal just "ab" would
  // be checked, and that passes.
  EXPECT_FALSE(IsLowerHex(std::string("ab\0cd", 5)));
  EXPECT_FALSE(IsLowerHex("ab\xC3\xA9"));
}

}  // namespace
}  // namespace wn6::update
