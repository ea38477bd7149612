/*
 * Checks that unreserved characters pass unchanged and that others are escaped in upper-case hex.
 */
#include "update/base/percent_encoding.h"

#include <gtest/gtest.h>

namespace wn6::update {
namespace {

TEST(PercentEncodingTest, PercentEncodesDataStrings) {
  EXPECT_EQ(PercentEncodeDataString("live"), "live");
  EXPECT_EQ(PercentEncodeDataString("a b/c?d"), "a%20b%2Fc%3Fd");
  EXPECT_EQ(PercentEncodeDataString("-._~"), "-._~");
  // One character of two bytes gives two escapes.
  EXPECT_EQ(PercentEncodeDataString("\xC3\xA9"), "%C3%A9");
}

}  // namespace
}  // namespace wn6::update
