#pragma once

// The JSON writer: members in the order the caller emits them (never sorted), text escaped as
// JSON requires. Compact by default; indented by a chosen number of blanks per level with a
// chosen line ending when asked.
//
//   JsonWriter w;
//   w.BeginObject().Key("schema").String("s").Key("files").BeginArray().EndArray().EndObject();
//   std::string bytes = w.Take();  // {"schema":"s","files":[]}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wn6::update {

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
  // Forgets the text written so far (the caller has taken it) and goes on after it, so a
  // long text can leave in pieces.
  void ClearText() { out_.clear(); }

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
