/*
 * Builds small documents through the chained calls of JsonWriter and compares the text byte for
 * byte, in compact and indented form. A last test parses the written text again with JsonDocument.
 */
#include "update/format/json_writer.h"

#include <gtest/gtest.h>

#include "update/format/json_document.h"

namespace wn6::update {
namespace {

TEST(JsonWriterTest, WriterKeepsMemberOrder) {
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

TEST(JsonWriterTest, IndentedWriter) {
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
  // The empty object stays {} on one line, while the filled array breaks before each element and
  // its closing bracket.
  EXPECT_EQ(w.Text(),
            "{\r\n  \"a\": 1,\r\n  \"l\": [\r\n    \"x\",\r\n    1.5\r\n  ],\r\n  \"e\": {}\r\n}");
}

TEST(JsonWriterTest, WrittenTextReadsBack) {
  JsonWriter w;
  w.BeginObject().Key("t").String("quote \" backslash \\ tab \t \xC3\xA9").EndObject();
  const auto doc = JsonDocument::Parse(w.Text());
  EXPECT_EQ(doc.Root().AsObject().Text("t"), "quote \" backslash \\ tab \t \xC3\xA9");
}

}  // namespace
}  // namespace wn6::update
