#include "update/base/ascii.h"

#include <gtest/gtest.h>

namespace wn6::update {
namespace {

TEST(AsciiTest, CaseBlindComparisonFoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"a", "", false},
      {"Location", "Locations", false},
      {"@[`{", "@[`{", true},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: UTF-8 bytes are left alone
      {"\xC3\x89", "\xE3\x89", false},  // a lead byte does not fold by the case bit
      {"\xC5\xBF", "S", false},         // long s is no ASCII S
      {"caf\xC3\xA9", "CAF\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EqualsIgnoreCaseAscii(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoreCaseAscii(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(StartsWithIgnoreCaseAscii("BYTES 0-1/2", "bytes "));
  EXPECT_FALSE(StartsWithIgnoreCaseAscii("byte", "bytes "));
}

TEST(AsciiTest, LowerCaseChangesNoOtherByte) {
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const char expected = i >= 'A' && i <= 'Z' ? static_cast<char>(i + 32) : c;
    EXPECT_EQ(ToLowerAscii(c), expected) << i;
    EXPECT_EQ(IsAsciiLetter(c), (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z')) << i;
    EXPECT_EQ(IsAsciiDigit(c), i >= '0' && i <= '9') << i;
  }
  EXPECT_EQ(ToLowerAscii("HTTP://\xC3\x89X.Example"), "http://\xC3\x89x.example");
}

}  // namespace
}  // namespace wn6::update
