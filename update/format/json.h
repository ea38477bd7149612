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

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/base/errors.h"

namespace wn6::update {

class JsonDocument;
class JsonObject;
class JsonArray;

enum class JsonKind : std::uint8_t { Null, Bool, Integer, Float, String, Array, Object };

// Instants in 100-nanosecond ticks: the range covers the years 1 to 9999 that documents may
// name (system_clock's nanoseconds overflow before 1678). Compare with UtcNow(), never with
// system_clock::now() directly, whose common type with this one is nanoseconds again.
using UtcTicks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
using UtcTime = std::chrono::time_point<std::chrono::system_clock, UtcTicks>;

UtcTime UtcNow();

// A point in time read from ISO 8601 text, with the offset it was written in.
struct JsonDateTime {
  UtcTime utc{};
  std::chrono::minutes offset{0};
  bool operator==(const JsonDateTime&) const = default;

  // 0001-01-01T00:00:00+00:00, the value of a date member a document leaves out.
  static JsonDateTime Min();
};

// Parses the ISO 8601 extended form: a calendar date, optionally "T" and hh:mm[:ss[.f]],
// optionally "Z" or +hh:mm / -hh:mm. Without an offset the local time zone applies.
std::optional<JsonDateTime> ParseIso8601(std::string_view text);

// Writes "yyyy-MM-ddTHH:mm:ss[.fffffff]+hh:mm" (the fraction only when non-zero).
std::string FormatIso8601(const JsonDateTime& value);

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

  struct Node;  // internal

 private:
  friend class JsonValue;
  friend class JsonObject;
  friend class JsonArray;
  friend class JsonTreeBuilder;
  JsonDocument();
  struct Storage;
  std::unique_ptr<Storage> storage_;
};

// Writes JSON with members in the order the caller emits them (never sorted). Compact by
// default; indented by two blanks per level with a chosen line ending when asked.
class JsonWriter {
 public:
  JsonWriter() = default;
  JsonWriter(int indent, std::string newline) : indent_(indent), newline_(std::move(newline)) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view name);
  JsonWriter& String(std::string_view text);
  JsonWriter& String(const char* text) { return String(std::string_view(text)); }
  JsonWriter& String(const std::string& text) { return String(std::string_view(text)); }
  JsonWriter& String(const std::optional<std::string>& text);  // nullopt writes null
  JsonWriter& Int(std::int64_t value);
  JsonWriter& Double(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();

  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void NewLine();
  std::string out_;
  int indent_ = 0;
  std::string newline_;
  struct Level {
    bool is_object;
    bool empty = true;
  };
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string literal (quotes included).
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace wn6::update
