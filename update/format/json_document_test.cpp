/*
 * Parses small JSON texts and checks how typed reads of their members behave. Each text is parsed
 * outside the throw checks, so an expected refusal has to come from reading a member, not from
 * parsing. The tests cover integer ranges, null and missing members, duplicate names and the path
 * an error carries.
 */
#include "update/format/json_document.h"

#include <gtest/gtest.h>

namespace wn6::update {
namespace {

TEST(JsonDocumentTest, IntegersOnlyAsJsonIntegersInRange) {
  struct Case {
    std::string value;
    bool ok;
    std::int64_t expected;
  } cases[] = {
      {"12", true, 12},
      {"-7", true, -7},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"-9223372036854775809", false, 0},
      {"12.0", false, 0},
      {"1e3", false, 0},
      {"\"12\"", false, 0},
      {"null", false, 0},
      {"true", false, 0},
  };
  for (const auto& c : cases) {
    // One past either 64-bit limit still parses: the reader keeps 9223372036854775808 as an
    // integer marked out of range and -9223372036854775809 as a double.
    const auto doc = JsonDocument::Parse("{\"size\":" + c.value + "}");
    const auto o = doc.Root().AsObject();
    if (c.ok) {
      EXPECT_EQ(o.Int64("size"), c.expected) << c.value;
    } else {
      EXPECT_THROW(o.Int64("size"), JsonException) << c.value;
    }
  }
  const auto doc = JsonDocument::Parse(R"({"p":2147483647,"q":2147483648,"r":-2147483649})");
  EXPECT_EQ(doc.Root().AsObject().Int32("p"), 2147483647);
  // One past the 32-bit maximum, though it would fit Int64.
  EXPECT_THROW(doc.Root().AsObject().Int32("q"), JsonException);
  EXPECT_THROW(doc.Root().AsObject().Int32("r"), JsonException);
}

TEST(JsonDocumentTest, TypedMembers) {
  const auto doc = JsonDocument::Parse(
      R"({"s":"x","n":null,"b":true,"f":"true","o":{"k":[1,2]},"Schema":"skip","u":{"deep":[[{}]]}})");
  const auto o = doc.Root().AsObject();
  EXPECT_EQ(o.Text("s"), "x");
  EXPECT_EQ(o.Text("n"), std::nullopt);
  EXPECT_EQ(o.Text("missing"), std::nullopt);
  EXPECT_EQ(o.TextOrEmpty("n"), "");
  EXPECT_TRUE(o.Bool("b"));
  EXPECT_FALSE(o.Bool("missing"));
  EXPECT_THROW(o.Bool("f"), JsonException);
  // A missing boolean reads as false but a null one throws, whereas Text and Array give nullopt
  // for null.
  EXPECT_THROW(o.Bool("n"), JsonException);
  EXPECT_THROW(o.Text("b"), JsonException);
  EXPECT_EQ(o.Text("schema"), std::nullopt);  // names are case-sensitive
  EXPECT_EQ(o.Object("o")->Array("k")->Size(), 2u);
  EXPECT_EQ(o.Array("n"), std::nullopt);
  EXPECT_THROW(o.Array("s"), JsonException);
}

TEST(JsonDocumentTest, DuplicateKnownMemberIsRefused) {
  const auto doc = JsonDocument::Parse(R"({"a":1,"a":2,"b":3})");
  EXPECT_THROW(doc.Root().AsObject().Find("a"), JsonException);
  // The repeated "a" spoils only its own lookup; Members still lists both copies.
  EXPECT_EQ(doc.Root().AsObject().Int64("b"), 3);
  EXPECT_EQ(doc.Root().AsObject().Members().size(), 3u);
}

TEST(JsonDocumentTest, ErrorsNameThePath) {
  const auto doc = JsonDocument::Parse(R"({"files":[{"size":1},{"size":"2"}]})");
  const auto files = doc.Root().AsObject().Array("files")->Elements();
  try {
    files[1].AsObject().Int64("size");
    // Without this, a read that threw nothing would let the test pass.
    FAIL();
  } catch (const JsonException& e) {
    EXPECT_NE(std::string(e.what()).find("$.files[1].size"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace wn6::update
