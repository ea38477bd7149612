#include "update/net/punycode.h"

#include <gtest/gtest.h>

namespace wn6::update::net {
namespace {

TEST(PunycodeTest, DecodesLabelsAndRefusesWhatIsNoPunycode) {
  struct Case {
    const char* encoded;
    std::optional<std::string> decoded;
  };
  const Case cases[] = {
      {"bcher-kva", "bücher"},
      {"zca", "ß"},
      {"e1afmkfd", "пример"},
      // RFC 3492 section 7.1, (A) Arabic and (L) a mixed Japanese label.
      {"egbpdaj6bu4bxfgehfvwxn", "ليهمابتكلموشعربي؟"},
      {"3B-ww4c5e180e575a65lsy2b", "3年B組金八先生"},
      {"abc-", "abc"},
      {"", ""},
      {"bcher-kv", std::nullopt},     // ends inside a number
      {"bcher-k!a", std::nullopt},    // not a base-36 digit
      {"99999999999", std::nullopt},  // past every code point
      {"ü-kva", std::nullopt},        // a basic code point that is not ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(DecodePunycode(c.encoded), c.decoded) << c.encoded;
}

}  // namespace
}  // namespace wn6::update::net
