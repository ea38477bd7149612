#pragma once

// The one strict JSON layer of the program. Every document parser reads through it, so the
// wire rules hold everywhere: one root value, no byte-order mark, no comments or trailing
// commas, nesting at most 64 deep, names matched exactly, integers only as JSON integers in
// range, flags only true/false, a known member given twice refused. Reading builds a
// compact tree (a fraction of the size of a general-purpose DOM) so a 256 MiB manifest
// stays affordable; typed accessors raise JsonException naming the path of the bad value.
//
//   JsonDocument doc = JsonDocument::Parse(bytes);        // JsonException on bad text
//   if (doc.Root().IsNull()) ...                           // the literal null
//   JsonObject o = doc.Root().AsObject();                  // JsonException if not an object
//   std::optional<std::string> schema = o.Text("schema");  // absent or null: nullopt
//   std::int64_t size = o.Int64("size");                   // absent: 0; null, 1.0, "1": error
//   for (JsonValue v : o.Array("files")->Elements()) ...   // absent or null list: nullopt

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/base/errors.h"
#include "update/format/date_time.h"

namespace wn6::update {

class JsonDocument;
class JsonObject;
class JsonArray;
struct JsonTree;

enum class JsonKind : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object };

// A handle to one value inside a JsonDocument; valid while the document lives.
class JsonValue {
 public:
  JsonKind Kind() const;
  bool IsNull() const { return Kind() == JsonKind::Null; }

  // Each accessor refuses another JSON kind with a JsonException.
  std::optional<std::string> AsText() const;  // string, or nullopt for null
  std::int64_t AsInt64() const;               // integer in the signed 64-bit range
  std::int32_t AsInt32() const;               // integer in the signed 32-bit range
  double AsDouble() const;                    // any number
  bool AsBool() const;                        // true or false
  JsonDateTime AsDateTime() const;            // ISO 8601 string
  JsonObject AsObject() const;                // object
  JsonArray AsArray() const;                  // array

  // "$.files[3].size": where the value sits, for messages.
  std::string Path() const;

 private:
  friend class JsonDocument;
  friend class JsonObject;
  friend class JsonArray;
  JsonValue(const JsonDocument* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  [[noreturn]] void Mismatch(std::string_view wanted) const;
  const JsonDocument* doc_;
  std::uint32_t index_;
};

class JsonObject {
 public:
  struct Member {
    std::string_view name;
    JsonValue value;
  };

  // The member of this exact name, or nullopt. A name given twice is a JsonException.
  std::optional<JsonValue> Find(std::string_view name) const;

  // Every member in document order (duplicates included: for maps keyed by text).
  std::vector<Member> Members() const;
  std::size_t Size() const;

  // Typed member reads for records "made whole": an absent member gives the empty value of
  // its kind; a present one must have the right JSON kind.
  std::optional<std::string> Text(std::string_view name) const;   // absent/null: nullopt
  std::string TextOrEmpty(std::string_view name) const;           // absent/null: ""
  std::int64_t Int64(std::string_view name) const;                // absent: 0
  std::int32_t Int32(std::string_view name) const;                // absent: 0
  bool Bool(std::string_view name) const;                         // absent: false
  std::optional<JsonObject> Object(std::string_view name) const;  // absent/null: nullopt
  std::optional<JsonArray> Array(std::string_view name) const;    // absent/null: nullopt

  JsonValue AsValue() const { return JsonValue(doc_, index_); }

 private:
  friend class JsonValue;
  JsonObject(const JsonDocument* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  const JsonDocument* doc_;
  std::uint32_t index_;
};

class JsonArray {
 public:
  std::vector<JsonValue> Elements() const;
  std::size_t Size() const;
  JsonValue AsValue() const { return JsonValue(doc_, index_); }

 private:
  friend class JsonValue;
  JsonArray(const JsonDocument* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  const JsonDocument* doc_;
  std::uint32_t index_;
};

class JsonDocument {
 public:
  static constexpr int kMaxDepth = 64;

  // Parses UTF-8 text held whole in memory. Throws JsonException with the reader's message.
  static JsonDocument Parse(std::string_view utf8);

  JsonDocument(JsonDocument&&) noexcept;
  JsonDocument& operator=(JsonDocument&&) noexcept;
  ~JsonDocument();

  JsonValue Root() const { return JsonValue(this, 0); }

 private:
  friend class JsonValue;
  friend class JsonObject;
  friend class JsonArray;
  JsonDocument();
  std::unique_ptr<JsonTree> tree_;
};

}  // namespace wn6::update
