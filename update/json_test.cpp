/*
 * Tests the JSON reader, the date-time conversions and the writer through their public interface.
 * The reader tests parse small literals and check both the typed results and the JsonException on
 * bad input. The date tests compare against Unix seconds and formatted text, and the writer tests
 * compare exact output or parse it again. The tests share no fixture, but the local-time test
 * changes the process-wide TZ variable while it runs.
 */
#include "update/json.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace wn6::update {
namespace {

// Builds depth arrays inside one another, for example [[]] for 2, to probe both sides of the
// nesting limit.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonTest, RefusesWhatTheWireRulesForbid) {
  const std::string refused[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",  // byte-order mark
      "{} {}",           // two root values
      "{\"a\":1,}",      // trailing comma
      "[1,]",
      "{\"a\":1 /* c */}",  // comment
      "// c\n{}",
      "{'a':1}",
      "{\"a\":\"\xFF\"}",     // invalid UTF-8
      "{\"a\":\"\\ud800\"}",  // lone surrogate
      "{\"a\":01}",
      "{\"a\":NaN}",
      Nested(JsonDocument::kMaxDepth + 1),
  };
  // Streaming the input into the assertion shows which case failed.
  for (const auto& text : refused) {
    EXPECT_THROW(JsonDocument::Parse(text), JsonException) << text;
  }
  // The limit itself is allowed; only one level more is refused. The line after it shows that
  // whitespace around the root value is fine.
  EXPECT_NO_THROW(JsonDocument::Parse(Nested(JsonDocument::kMaxDepth)));
  EXPECT_NO_THROW(JsonDocument::Parse(" \n{}\t"));
}

// Parse tells a null root from no value at all by the node it creates, so null must succeed where
// empty text throws.
TEST(JsonTest, RootNullIsNotAnError) { EXPECT_TRUE(JsonDocument::Parse("null").Root().IsNull()); }

// Covers both edges of int64. One past the maximum still arrives as an unsigned integer and fails
// the range check, while one below the minimum reaches the builder as a float and fails the kind
// check.
TEST(JsonTest, IntegersOnlyAsJsonIntegersInRange) {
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
    // Wraps the value in an object so that the lookup by name is tested along with the conversion.
    const auto doc = JsonDocument::Parse("{\"size\":" + c.value + "}");
    const auto o = doc.Root().AsObject();
    if (c.ok) {
      EXPECT_EQ(o.Int64("size"), c.expected) << c.value;
    } else {
      EXPECT_THROW(o.Int64("size"), JsonException) << c.value;
    }
  }
  // Steps just past each end of the 32-bit range; those values fit int64, so it is AsInt32 that
  // has to refuse them.
  const auto doc = JsonDocument::Parse(R"({"p":2147483647,"q":2147483648,"r":-2147483649})");
  EXPECT_EQ(doc.Root().AsObject().Int32("p"), 2147483647);
  EXPECT_THROW(doc.Root().AsObject().Int32("q"), JsonException);
  EXPECT_THROW(doc.Root().AsObject().Int32("r"), JsonException);
}

// Separates three situations: missing, null and the wrong kind. Text and Array take null as
// absent, but Bool throws on it, and the string "true" is not converted to a boolean.
TEST(JsonTest, TypedMembers) {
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
  EXPECT_THROW(o.Bool("n"), JsonException);
  EXPECT_THROW(o.Text("b"), JsonException);
  EXPECT_EQ(o.Text("schema"), std::nullopt);  // names are case-sensitive
  EXPECT_EQ(o.Object("o")->Array("k")->Size(), 2u);
  EXPECT_EQ(o.Array("n"), std::nullopt);
  EXPECT_THROW(o.Array("s"), JsonException);
}

// Parsing accepts the repeated name and Members returns both entries. Only asking for that name
// throws, so b can still be read.
TEST(JsonTest, DuplicateKnownMemberIsRefused) {
  const auto doc = JsonDocument::Parse(R"({"a":1,"a":2,"b":3})");
  EXPECT_THROW(doc.Root().AsObject().Find("a"), JsonException);
  EXPECT_EQ(doc.Root().AsObject().Int64("b"), 3);
  EXPECT_EQ(doc.Root().AsObject().Members().size(), 3u);
}

TEST(JsonTest, ErrorsNameThePath) {
  // The document stays in a named variable because the handles in files point to it.
  const auto doc = JsonDocument::Parse(R"({"files":[{"size":1},{"size":"2"}]})");
  const auto files = doc.Root().AsObject().Array("files")->Elements();
  try {
    files[1].AsObject().Int64("size");
    // Reached only if Int64 failed to throw for the string "2".
    FAIL();
  } catch (const JsonException& e) {
    EXPECT_NE(std::string(e.what()).find("$.files[1].size"), std::string::npos) << e.what();
  }
}

// Most accepted cases name the same instant, 1790857800, through different offsets and precisions,
// so a sign error in the offset would show at once.
TEST(JsonTest, DateTimes) {
  using namespace std::chrono;
  struct Case {
    std::string text;
    bool ok;
    std::int64_t unix_seconds;
    int offset_minutes;
  } cases[] = {
      {"2026-10-01T12:30:00Z", true, 1790857800, 0},
      {"2026-10-01T14:30:00+02:00", true, 1790857800, 120},
      {"2026-10-01T12:30Z", true, 1790857800, 0},
      {"2026-10-01T12:30:00.5Z", true, 1790857800, 0},
      {"2026-10-01T07:30:00-05:00", true, 1790857800, -300},
      {"2024-02-29T00:00:00Z", true, 1709164800, 0},
      {"2025-02-29T00:00:00Z", false, 0, 0},
      {"2026-13-01T00:00:00Z", false, 0, 0},
      {"2026-10-01T24:00:00Z", false, 0, 0},
      {"2026-10-01 12:30:00Z", false, 0, 0},
      {"2026-10-01T12:30:00+0200", false, 0, 0},
      {"26-10-01", false, 0, 0},
      {"2026-10-01T12:30:00+14:01", false, 0, 0},  // offsets end at 14 hours
      {"2026-10-01T12:30:00-15:00", false, 0, 0},
      {"2026-10-02T02:30:00+14:00", true, 1790857800, 840},
      {"0001-01-01T00:30:00+01:00", false, 0, 0},  // the instant falls before the year 1
      {"9999-12-31T23:30:00-01:00", false, 0, 0},  // and after the year 9999
      {"9999-12-31T23:30:00+01:00", true, 253402295400, 60},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseIso8601(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    // Rounds down to whole seconds, which is why the case with .5 expects the same number as the
    // one without a fraction.
    EXPECT_EQ(floor<seconds>(parsed->utc.time_since_epoch()).count(), c.unix_seconds) << c.text;
    EXPECT_EQ(parsed->offset.count(), c.offset_minutes) << c.text;
  }
  // The whole range documents may name, beyond what nanosecond clocks hold.
  EXPECT_EQ(FormatIso8601(*ParseIso8601("0001-01-01T00:00:00Z")), "0001-01-01T00:00:00+00:00");
  EXPECT_EQ(*ParseIso8601("0001-01-01T00:00:00Z"), JsonDateTime::Min());
  // Seven fraction digits are the finest the type holds, so this last tick of the year 9999 must
  // survive the round trip.
  EXPECT_EQ(FormatIso8601(*ParseIso8601("9999-12-31T23:59:59.9999999Z")),
            "9999-12-31T23:59:59.9999999+00:00");
  EXPECT_LT(JsonDateTime::Min().utc, UtcNow());
  // A date alone means local midnight, so the exact instant depends on the machine's time zone;
  // the comparison holds in any of them.
  EXPECT_LT(UtcNow(), ParseIso8601("9999-01-01")->utc);
  EXPECT_EQ(FormatIso8601(*ParseIso8601("2026-10-01T14:30:00.25+02:00")),
            "2026-10-01T14:30:00.25+02:00");
  // A negative offset with a half hour checks that the sign is written once and applies to the
  // minutes too.
  EXPECT_EQ(FormatIso8601(*ParseIso8601("2026-10-01T07:30:00-05:30")), "2026-10-01T07:30:00-05:30");
}

TEST(JsonTest, DateWithoutOffsetIsLocalTime) {
  // A zone without daylight saving time gives a fixed offset of nine hours, so 21:30 local is
  // 12:30 UTC. The tzset call makes the C library pick up the changed variable.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  const auto parsed = ParseIso8601("2026-10-01T21:30:00");
  unsetenv("TZ");
  tzset();
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->offset.count(), 9 * 60);
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(parsed->utc.time_since_epoch()).count(),
            1790857800);
}

// Members must come out in call order, not sorted. It also covers an empty optional written as
// null, and escaping in both a name and a value.
TEST(JsonTest, WriterKeepsMemberOrder) {
  JsonWriter w;
  w.BeginObject()
      .Key("schema")
      .String("s")
      .Key("channel")
      .String(std::optional<std::string>())
      .Key("b")
      .Bool(false)
      .Key("z")
      .Int(-3)
      .Key("a")
      .BeginArray()
      .EndArray()
      .Key("m")
      .BeginObject()
      .Key("x\"y")
      .String("line\nbreak\x01")
      .EndObject()
      .EndObject();
  EXPECT_EQ(
      w.Text(),
      R"({"schema":"s","channel":null,"b":false,"z":-3,"a":[],"m":{"x\"y":"line\nbreak\u0001"}})");
}

// Passes its own line break to show that the writer uses it as given. The empty object must stay
// on one line as {}.
TEST(JsonTest, IndentedWriter) {
  JsonWriter w(2, "\r\n");
  w.BeginObject()
      .Key("a")
      .Int(1)
      .Key("l")
      .BeginArray()
      .String("x")
      .Double(1.5)
      .EndArray()
      .Key("e")
      .BeginObject()
      .EndObject()
      .EndObject();
  EXPECT_EQ(w.Text(),
            "{\r\n  \"a\": 1,\r\n  \"l\": [\r\n    \"x\",\r\n    1.5\r\n  ],\r\n  \"e\": {}\r\n}");
}

// Checks that the writer's escapes and the parser's decoding cancel out. The last two bytes are
// one UTF-8 character, which must pass through unescaped.
TEST(JsonTest, WrittenTextReadsBack) {
  JsonWriter w;
  w.BeginObject().Key("t").String("quote \" backslash \\ tab \t \xC3\xA9").EndObject();
  const auto doc = JsonDocument::Parse(w.Text());
  EXPECT_EQ(doc.Root().AsObject().Text("t"), "quote \" backslash \\ tab \t \xC3\xA9");
}

}  // namespace
}  // namespace wn6::update
