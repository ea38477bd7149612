#include "update/format/json_reader.h"

#include <gtest/gtest.h>

#include <charconv>

#include "update/format/json_document.h"
#include "update/format/json_writer.h"

namespace wn6::update {
namespace {

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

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

// Parses the text and reads every value and name in it, the way a parser that knows every
// member would.
std::string ReadWhole(std::string_view text) { return Render(JsonDocument::Parse(text).Root()); }

TEST(JsonReaderTest, RefusesWhatTheWireRulesForbid) {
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
    EXPECT_THROW(ReadWhole(text), JsonException) << text;
  }
  EXPECT_NO_THROW(JsonDocument::Parse(Nested(JsonDocument::kMaxDepth)));
  EXPECT_NO_THROW(JsonDocument::Parse(" \n{}\t"));
}

TEST(JsonReaderTest, AcceptedEdgesGiveExactValues) {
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
    try {
      EXPECT_EQ(Render(JsonDocument::Parse(c.text).Root()), c.value) << Printable(c.text);
    } catch (const JsonException& e) {
      ADD_FAILURE() << Printable(c.text) << ": " << e.what();
    }
  }
}

TEST(JsonReaderTest, RefusalsNameTheByteAtFault) {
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
      {"[0,1e309]", 3},  // faults kept on a value inside the document
      {R"({"a":"x\udc00"})", 7},
      {R"({"\ud800":1})", 2},  // and on a member name
  };
  for (const auto& c : cases) {
    try {
      ReadWhole(c.text);
      ADD_FAILURE() << Printable(c.text) << " was accepted";
    } catch (const JsonException& e) {
      EXPECT_TRUE(
          e.Message().starts_with("invalid JSON at byte " + std::to_string(c.offset) + ": "))
          << Printable(c.text) << ": " << e.what();
    }
  }
  try {
    JsonDocument::Parse("\xEF\xBB\xBF{}");
    ADD_FAILURE() << "a byte-order mark was accepted";
  } catch (const JsonException& e) {
    EXPECT_EQ(e.Message(), "a byte-order mark is not allowed before the JSON value");
  }
}

// A value the grammar allows but no reader takes (a number beyond a double, an unpaired
// surrogate escape) refuses only when it is read, so a member nobody asks for cannot make a
// document unreadable. Syntax is checked everywhere.
TEST(JsonReaderTest, ValueFaultsRefuseOnlyWhenRead) {
  const JsonDocument doc = JsonDocument::Parse(
      R"({"known":1,"future":[1e400,"\ud800",{"\udc00":2},"\ud800\u0041"],"\udbff":{}})");
  const JsonObject root = doc.Root().AsObject();
  EXPECT_EQ(root.Int64("known"), 1);
  EXPECT_EQ(root.Find("\xED\xAF\xBF"), std::nullopt);  // a faulty name matches no name
  EXPECT_EQ(root.Find(""), std::nullopt);
  const auto future = root.Array("future")->Elements();
  ASSERT_EQ(future.size(), 4u);
  const auto refusal = [](auto read) {
    try {
      read();
    } catch (const JsonException& e) {
      return e.Message();
    }
    return std::string("accepted");
  };
  EXPECT_EQ(refusal([&] { future[0].AsDouble(); }),
            "invalid JSON at byte 21: number out of the range of a double");
  EXPECT_EQ(refusal([&] { future[0].AsInt64(); }),
            "invalid JSON at byte 21: number out of the range of a double");
  EXPECT_EQ(refusal([&] { future[1].Kind(); }),
            "invalid JSON at byte 28: a high surrogate escape must be followed by a low one");
  EXPECT_EQ(refusal([&] { future[2].AsObject().Members(); }),
            "invalid JSON at byte 38: a low surrogate escape without a high one before it");
  EXPECT_EQ(refusal([&] { future[2].AsObject().Find("x"); }), "accepted");
  EXPECT_EQ(refusal([&] { future[3].AsText(); }),
            "invalid JSON at byte 50: a high surrogate escape must be followed by a low one");
  EXPECT_THROW(root.Members(), JsonException);

  // Faults never hide a fault of syntax after them, nor the nesting limit.
  const std::string syntax[] = {
      R"({"future":"\ud800\uZZZZ"})",
      R"({"future":[1e400,]})",
      R"({"future":"\ud800)"
      "\x01\"}",  // a control byte after the fault
      "{\"future\":" + Nested(JsonDocument::kMaxDepth) + "}",
  };
  for (const auto& text : syntax) EXPECT_THROW(JsonDocument::Parse(text), JsonException) << text;
  EXPECT_NO_THROW(JsonDocument::Parse("{\"future\":" + Nested(JsonDocument::kMaxDepth - 1) + "}"));

  // The root is always read.
  EXPECT_THROW(JsonDocument::Parse("1e400"), JsonException);
  EXPECT_THROW(JsonDocument::Parse(R"("\ud800")"), JsonException);
}

TEST(JsonReaderTest, RootNullIsNotAnError) {
  EXPECT_TRUE(JsonDocument::Parse("null").Root().IsNull());
}

}  // namespace
}  // namespace wn6::update
