/*
 * Runs one table through both decoders: the lenient result is compared for each text, the strict
 * one where the text is not refused.
 */
#include "update/base/percent_decode.h"

#include <gtest/gtest.h>

namespace wn6::update {
namespace {

TEST(PercentDecodeTest, EscapesAndStrayPercentSigns) {
  struct Case {
    std::string_view text;
    std::string decoded;
    // True where a "%" starts no escape: in "%%41" the first sign is followed by "%", so the
    // lenient result is "%A" and the strict one is nullopt.
    bool strict_refuses;
  } cases[] = {
      {"", "", false},
      {"a%20b", "a b", false},
      {"%4a%4A", "JJ", false},  // either case
      {"%2541", "%41", false},  // one round only
      {"%C3%A9", "\xC3\xA9", false},
      {"%00", std::string(1, '\0'), false},
      {"%", "%", true},
      {"%4", "%4", true},  // too short at the end
      {"%4g", "%4g", true},
      {"%-1", "%-1", true},  // a sign is no digit
      {"%+1", "%+1", true},
      {"% 1", "% 1", true},
      {"100%", "100%", true},
      {"%%41", "%A", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentDecode(c.text), c.decoded) << c.text;
    const std::optional<std::string> strict = PercentDecodeStrict(c.text);
    EXPECT_EQ(!strict.has_value(), c.strict_refuses) << c.text;
    if (strict) {
      EXPECT_EQ(*strict, c.decoded) << c.text;
    }
  }
}

}  // namespace
}  // namespace wn6::update
