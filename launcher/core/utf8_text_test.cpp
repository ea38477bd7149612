/*
 * Runs Utf8Text over a table of byte strings and compares each result whole, from empty input to
 * an embedded NUL.
 */
#include "launcher/core/utf8_text.h"

#include <gtest/gtest.h>

namespace wn6::launcher {
namespace {

TEST(Utf8TextTest, DropsTheByteOrderMarkAndReplacesMalformedBytes) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // A hex escape takes in every hex digit after it, so literals are split where an "a" or "e"
  // follows one.
  const std::vector<Case> cases{
      {"", ""},
      {"{\"a\": 1}", "{\"a\": 1}"},
      {"\xEF\xBB\xBF{}", "{}"},
      {"\xEF\xBB\xBF", ""},
      {"{}\xEF\xBB\xBF", "{}\xEF\xBB\xBF"},  // only a leading mark is one
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"Gr\xF6\xDF"
       "e",
       "Gr\xEF\xBF\xBD\xEF\xBF\xBD"
       "e"},  // Latin-1 bytes
      {"\xEF\xBB\xBF"
       "a\xFF",
       "a\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8Text(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace wn6::launcher
