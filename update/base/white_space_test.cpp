/*
 * Checks trimming at both ends with ASCII and multi-byte spaces, that inner spaces stay, and that
 * U+2003 between blanks counts as blank.
 */
#include "update/base/white_space.h"

#include <gtest/gtest.h>

namespace wn6::update {
namespace {

TEST(WhiteSpaceTest, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(TrimWhiteSpace("  v1.2 \t\r\n"), "v1.2");
  EXPECT_EQ(TrimWhiteSpace("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
  EXPECT_EQ(TrimWhiteSpace("a b"), "a b");
  EXPECT_TRUE(IsNullOrWhiteSpace(" \xE2\x80\x83 "));
  EXPECT_FALSE(IsNullOrWhiteSpace(" x "));
}

}  // namespace
}  // namespace wn6::update
