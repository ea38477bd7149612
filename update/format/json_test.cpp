/*
 * Checks parsing, typed access, date handling and writing of JSON through the public calls. The
 * table-driven tests parse each text and compare the refusal message or a rendering of the parsed
 * tree, in which Render marks every kind so that a double cannot pass for an integer. The typed
 * tests go from Root to AsObject and ask for members by name, and the writer tests compare the
 * finished text exactly.
 */
#include "update/format/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>

namespace wn6::update {
namespace {

// Nested(2) gives [[]], valid JSON whose depth is exactly the argument, for probing both sides of
// kMaxDepth.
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
  for (const auto& text : refused) {
    EXPECT_THROW(JsonDocument::Parse(text), JsonException) << text;
  }
  EXPECT_NO_THROW(JsonDocument::Parse(Nested(JsonDocument::kMaxDepth)));
  EXPECT_NO_THROW(JsonDocument::Parse(" \n{}\t"));
}

// The value as text that tells every kind and bit apart: integers as they are, integers
// beyond the signed range as "u" and the double they keep, doubles as "d" and their
// shortest round-trip form, strings escaped the writer's way.
std::string Render(const JsonValue& v) {
  const auto shortest = [](double d) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
  };
  std::string out;
  switch (v.Kind()) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return v.AsBool() ? "true" : "false";
    case JsonKind::Integer:
      // AsInt64 throws for an integer above INT64_MAX, and that tells the two cases apart:
      // 9223372036854775808 comes out as u9223372036854775808, while 12 stays 12.
      try {
        return std::to_string(v.AsInt64());
      } catch (const JsonException&) {
        return "u" + shortest(v.AsDouble());
      }
    case JsonKind::Float:
      return "d" + shortest(v.AsDouble());
    case JsonKind::String:
      AppendJsonString(out, *v.AsText());
      return out;
    case JsonKind::Array:
      for (const JsonValue& e : v.AsArray().Elements()) out += (out.empty() ? "" : ",") + Render(e);
      return "[" + out + "]";
    case JsonKind::Object:
      for (const auto& [name, value] : v.AsObject().Members()) {
        if (!out.empty()) out += ',';
        AppendJsonString(out, name);
        out += ":" + Render(value);
      }
      return "{" + out + "}";
  }
  return "?";
}

std::string Printable(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

// Pins the borders between kinds and the rounding. A fraction or exponent makes a number a double,
// so 1E2 gives d100, while -0 is the integer 0. 18446744073709551615 is still an integer but
// renders one higher, because that is the nearest double. 2.4703282292062328e-324 lies just above
// half the smallest subnormal, so it rounds up to 5e-324 and not to zero. Repeated names all stay,
// in text order.
TEST(JsonTest, AcceptedEdgesGiveExactValues) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},  // an integer, not a negative zero
      {"-0.0", "d-0"},
      {"0e0", "d0"},
      {"1E2", "d100"},
      {"1e+2", "d100"},
      {"25e-1", "d2.5"},
      {"1e0000000000000000000002", "d100"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "u9223372036854775808"},
      {"18446744073709551615", "u18446744073709551616"},
      {"18446744073709551616", "d18446744073709551616"},  // beyond 64 bits: a double
      {"-9223372036854775809", "d-9223372036854775808"},
      {"123456789012345678901234567890", "d1.2345678901234568e+29"},
      {"0.1", "d0.1"},
      {"0.30000000000000000000000000000000000001", "d0.3"},
      {"2.2250738585072011e-308", "d2.225073858507201e-308"},
      {"1.7976931348623157e308", "d1.7976931348623157e+308"},
      {"4.9e-324", "d5e-324"},
      {"2.4703282292062328e-324", "d5e-324"},
      {"1e-400", "d0"},  // too small for a double: zero of its sign
      {"-1e-400", "d-0"},
      {R"("\"\\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
      {R"("\u0000\u001F\u007f")", R"("\u0000\u001f\u007f")"},
      {R"("\u00e9\u00C9\u20ac")", "\"\xC3\xA9\xC3\x89\xE2\x82\xAC\""},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\uDBFF\uDFFF")", "\"\xF4\x8F\xBF\xBF\""},
      {"\"\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"",
       "\"\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\""},
      {"\"a\\u0062c\xC3\xA9\\n\"", "\"abc\xC3\xA9\\n\""},
      {" \t\r\n[ 1 , { \"k\" : [ ] , \"\" : { } } ]\r\n", R"([1,{"k":[],"":{}}])"},
      {R"({"b":1,"a":2,"b":3,"\u0061":4})", R"({"b":1,"a":2,"b":3,"a":4})"},
      {"[true,false,null]", "[true,false,null]"},
  };
  for (const auto& c : cases) {
    // An unexpected refusal fails only its own case; uncaught, it would end the test and hide the
    // cases after it.
    try {
      EXPECT_EQ(Render(JsonDocument::Parse(c.text).Root()), c.value) << Printable(c.text);
    } catch (const JsonException& e) {
      ADD_FAILURE() << Printable(c.text) << ": " << e.what();
    }
  }
}

// The offset depends on the fault. Broken number syntax points at the byte where the grammar
// fails, as with -01 at byte 2, but a number too large for a double points at its start. A bad
// escape is reported at its backslash, bad UTF-8 at the first byte of the sequence, and an
// unclosed string at its opening quote. Texts holding a NUL are built with an explicit length,
// since conversion from a plain literal stops at the NUL.
TEST(JsonTest, RefusalsNameTheByteAtFault) {
  const struct {
    std::string text;
    std::size_t offset;
  } cases[] = {
      {"", 0},
      {"  ", 2},
      {"+1", 0},
      {".5", 0},
      {"1.", 2},
      {"1.e5", 2},
      {"1e", 2},
      {"1e+", 3},
      {"01", 1},
      {"-01", 2},
      {"-", 1},
      {"--1", 1},
      {"0x1", 1},
      {"1e309", 0},  // beyond a double
      {"-1e309", 0},
      {"Infinity", 0},
      {"tru", 0},
      {"True", 0},
      {"truex", 4},
      {"[1 2]", 3},
      {"[1,]", 3},
      {"[", 1},
      {"[]]", 2},
      {"{\"a\" 1}", 5},
      {"{\"a\":}", 5},
      {"{1:2}", 1},
      {"{\"a\":1", 6},
      {"{}}", 2},
      {"\"abc", 0},
      {R"("\x")", 1},
      {R"("\u12")", 1},
      {R"("\u12G4")", 1},
      {R"("\udc00")", 1},  // a low surrogate first
      {R"("\ud800")", 1},  // a high one alone
      {R"("\ud800x")", 1},
      {R"("\ud800\u0041")", 1},
      {R"("\ud800\ud800")", 1},
      {"\"\x01\"", 1},  // control bytes must be escaped
      {"\"\t\"", 1},
      {"\"\x1F\"", 1},
      {std::string("\"\0\"", 3), 1},
      {"\"\x80\"", 1},      // a continuation byte first
      {"\"\xC0\x80\"", 1},  // overlong forms
      {"\"\xC1\xBF\"", 1},
      {"\"\xE0\x9F\xBF\"", 1},
      {"\"\xF0\x8F\xBF\xBF\"", 1},
      {"\"\xED\xA0\x80\"", 1},      // an encoded surrogate
      {"\"\xF4\x90\x80\x80\"", 1},  // beyond U+10FFFF
      {"\"\xF5\x80\x80\x80\"", 1},
      {"\"\xC3\"", 1},  // cut short
      {"\"\xE2\x82\"", 1},
      {"\"\xC3\x28\"", 1},
      {"\v1", 0},  // white space is only blank, tab, CR and LF
      {"\f1", 0},
      {"\xC2\xA0"
       "1",
       0},
      {std::string("{}\0", 3), 2},  // nothing after the value, not even a NUL
      {std::string("1\0garbage", 9), 1},
      {"\xEF\xBB{}", 0},
      {Nested(JsonDocument::kMaxDepth + 1), JsonDocument::kMaxDepth},
  };
  for (const auto& c : cases) {
    try {
      JsonDocument::Parse(c.text);
      ADD_FAILURE() << Printable(c.text) << " was accepted";
    } catch (const JsonException& e) {
      // Only the position is compared, not the wording after it; the colon keeps byte 1 from
      // matching byte 12.
      EXPECT_TRUE(
          e.Message().starts_with("invalid JSON at byte " + std::to_string(c.offset) + ": "))
          << Printable(c.text) << ": " << e.what();
    }
  }
  // A complete byte-order mark has a message of its own without an offset, while the two-byte
  // start of one in the table is an ordinary fault at byte 0.
  try {
    JsonDocument::Parse("\xEF\xBB\xBF{}");
    ADD_FAILURE() << "a byte-order mark was accepted";
  } catch (const JsonException& e) {
    EXPECT_EQ(e.Message(), "a byte-order mark is not allowed before the JSON value");
  }
}

TEST(JsonTest, RootNullIsNotAnError) { EXPECT_TRUE(JsonDocument::Parse("null").Root().IsNull()); }

// The spelling decides, not the numeric value: 12.0 and 1e3 are whole but parse as doubles, so
// Int64 refuses them. Strings, booleans and null are not converted either. The values one past
// each signed 64-bit limit must throw, not wrap or saturate.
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
    const auto doc = JsonDocument::Parse("{\"size\":" + c.value + "}");
    const auto o = doc.Root().AsObject();
    if (c.ok) {
      EXPECT_EQ(o.Int64("size"), c.expected) << c.value;
    } else {
      EXPECT_THROW(o.Int64("size"), JsonException) << c.value;
    }
  }
  // q and r fit in 64 bits but lie one past each 32-bit limit, where a plain cast would wrap
  // instead of throwing.
  const auto doc = JsonDocument::Parse(R"({"p":2147483647,"q":2147483648,"r":-2147483649})");
  EXPECT_EQ(doc.Root().AsObject().Int32("p"), 2147483647);
  EXPECT_THROW(doc.Root().AsObject().Int32("q"), JsonException);
  EXPECT_THROW(doc.Root().AsObject().Int32("r"), JsonException);
}

// For Text, null and missing both give nullopt, but Bool tells them apart: a missing flag is false
// and a null one is refused. A value of the wrong kind throws, so the string "true" does not pass
// for a boolean. The member u is not asked for and must not disturb the others.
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

// A repeated name is refused when that name is looked up, not while parsing, so b stays readable
// and Members still lists all three entries.
TEST(JsonTest, DuplicateKnownMemberIsRefused) {
  const auto doc = JsonDocument::Parse(R"({"a":1,"a":2,"b":3})");
  EXPECT_THROW(doc.Root().AsObject().Find("a"), JsonException);
  EXPECT_EQ(doc.Root().AsObject().Int64("b"), 3);
  EXPECT_EQ(doc.Root().AsObject().Members().size(), 3u);
}

// The path follows the steps taken to the value: member files, element 1, member size, which holds
// a string where an integer is asked for.
TEST(JsonTest, ErrorsNameThePath) {
  const auto doc = JsonDocument::Parse(R"({"files":[{"size":1},{"size":"2"}]})");
  const auto files = doc.Root().AsObject().Array("files")->Elements();
  try {
    files[1].AsObject().Int64("size");
    FAIL();
  } catch (const JsonException& e) {
    EXPECT_NE(std::string(e.what()).find("$.files[1].size"), std::string::npos) << e.what();
  }
}

// Different spellings of one moment must give the same UTC seconds, with the written offset kept
// apart: 14:30 at +02:00 is 12:30 UTC with offset 120. The year limits apply to the instant, not
// to the written date, so 00:30 on the first day of year 1 at +01:00 is refused, while 23:30 on
// the last day of 9999 at +01:00 is accepted.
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
    // Fatal on a mismatch, because the checks below dereference parsed.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(floor<seconds>(parsed->utc.time_since_epoch()).count(), c.unix_seconds) << c.text;
    EXPECT_EQ(parsed->offset.count(), c.offset_minutes) << c.text;
  }
  // The whole range documents may name, beyond what nanosecond clocks hold.
  EXPECT_EQ(FormatIso8601(*ParseIso8601("0001-01-01T00:00:00Z")), "0001-01-01T00:00:00+00:00");
  EXPECT_EQ(*ParseIso8601("0001-01-01T00:00:00Z"), JsonDateTime::Min());
  EXPECT_EQ(FormatIso8601(*ParseIso8601("9999-12-31T23:59:59.9999999Z")),
            "9999-12-31T23:59:59.9999999+00:00");
  // Signed 64-bit nanoseconds from 1970 end in the year 2262, so these comparisons would overflow
  // if either side were converted to them.
  EXPECT_LT(JsonDateTime::Min().utc, UtcNow());
  EXPECT_LT(UtcNow(), ParseIso8601("9999-01-01")->utc);
  EXPECT_EQ(FormatIso8601(*ParseIso8601("2026-10-01T14:30:00.25+02:00")),
            "2026-10-01T14:30:00.25+02:00");
  EXPECT_EQ(FormatIso8601(*ParseIso8601("2026-10-01T07:30:00-05:30")), "2026-10-01T07:30:00-05:30");
}

// Tokyo is nine hours ahead of UTC, so 21:30 there is 12:30 UTC, the same moment as in the table
// above.
TEST(JsonTest, DateWithoutOffsetIsLocalTime) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  const auto parsed = ParseIso8601("2026-10-01T21:30:00");
  // TZ is shared by the whole process, so it is cleared before an assertion can leave the test.
  unsetenv("TZ");
  tzset();
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->offset.count(), 9 * 60);
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(parsed->utc.time_since_epoch()).count(),
            1790857800);
}

// Members come out in call order, not sorted: z stands before a. An empty optional is written as
// null with its name kept, and names are escaped just as strings are.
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

// Expects two spaces per open level, the caller's own line break and a blank after each colon. An
// object without members stays {} on one line, and no line break follows the last brace.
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

// Quote, backslash and tab go out as escapes and come back as single characters, while the two
// bytes of the accented letter pass through unchanged.
TEST(JsonTest, WrittenTextReadsBack) {
  JsonWriter w;
  w.BeginObject().Key("t").String("quote \" backslash \\ tab \t \xC3\xA9").EndObject();
  const auto doc = JsonDocument::Parse(w.Text());
  EXPECT_EQ(doc.Root().AsObject().Text("t"), "quote \" backslash \\ tab \t \xC3\xA9");
}

}  // namespace
}  // namespace wn6::update
