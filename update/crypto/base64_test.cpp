#include "update/crypto/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wn6::update {
namespace {

TEST(Base64Test, RoundTripsEveryRemainder) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    bytes += static_cast<char>(i * 37);
    EXPECT_EQ(DecodeBase64Strict(EncodeBase64(bytes)), bytes) << i;
  }
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("f"), "Zg==");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
  EXPECT_EQ(EncodeBase64("\xFB\xFF"), "+/8=");
}

TEST(Base64Test, StrictDecoderRefusesWhatLenientOnesRepair) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", std::string()},
      {"Zm9vYg==", std::string("foob")},
      {"Zm9vYmE=", std::string("fooba")},
      {"+/8=", std::string("\xFB\xFF")},
      {"Zm9vYg", std::nullopt},      // padding missing
      {"Zm9vYg=", std::nullopt},     // padding short
      {"Zm9v Yg==", std::nullopt},   // inner white space
      {"Zm9v\nYg==", std::nullopt},  // inner line break
      {"Zm9vYg==\n", std::nullopt},  // white space is the caller's to trim
      {"Zg==Zg==", std::nullopt},    // padding before the end
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zm9-", std::nullopt},  // URL-safe alphabet
      {"Zm9_", std::nullopt},
      {"Zh==", std::nullopt},  // non-zero bits after the last byte
      {"Zm9=", std::nullopt},
      {"Zm\x80v", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64Strict(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace wn6::update
