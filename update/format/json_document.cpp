/*
 * Gives typed, read-only access to a parsed JSON tree. Parse has the reader fill one tree of nodes
 * linked by index, and the handles for values, objects and arrays carry just a document pointer
 * and a node index into it. An accessor first reads its node through the tree, which refuses a
 * fault kept there, then checks the kind and converts. Objects and arrays are walked along
 * first_child and next_sibling, and error messages find their path by climbing the parent links.
 */
#include "update/format/json_document.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "update/base/ascii.h"
#include "update/format/json_reader.h"
#include "update/format/json_tree.h"

namespace wn6::update {

// The header only forward-declares JsonTree, so the constructor, moves and destructor stand here,
// where unique_ptr can see the whole type.
JsonDocument::JsonDocument() : tree_(std::make_unique<JsonTree>()) {}
// Handles point at the JsonDocument object, not at its tree, so those taken before a move do not
// follow the tree to the new object.
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

JsonDocument JsonDocument::Parse(std::string_view utf8) {
  JsonDocument doc;
  ReadJsonTree(utf8, *doc.tree_);
  return doc;
}

namespace {

std::string_view KindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Bool:
      return "a boolean";
    case JsonKind::Integer:
      return "an integer";
    case JsonKind::Float:
      return "a number with a fraction or exponent";
    case JsonKind::String:
      return "a string";
    case JsonKind::Array:
      return "an array";
    case JsonKind::Object:
      return "an object";
  }
  return "a value";
}

// An empty name is not plain, so Path shows it as [''] rather than as a bare dot.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; });
}

}  // namespace

// Accessors reach the private storage through the document's friendship. A value is read
// through WN6_READ, which refuses a fault the reader kept for it.
#define WN6_NODE() (doc_->tree_->nodes[index_])
// Skips no fault check, unlike WN6_NODE, which is for objects and arrays whose kind was already
// read when their handle was made.
#define WN6_READ() (doc_->tree_->Read(index_))

JsonKind JsonValue::Kind() const { return WN6_READ().kind; }

// Climbs from the node to the root, so the parts come innermost first: for $.files[3].size they
// are .size, [3], .files, and the last loop reverses them.
std::string JsonValue::Path() const {
  const auto& s = *doc_->tree_;
  std::vector<std::string> parts;
  for (std::uint32_t i = index_; s.nodes[i].parent != kNoJsonNode; i = s.nodes[i].parent) {
    const auto& n = s.nodes[i];
    const auto& p = s.nodes[n.parent];
    std::string& part = parts.emplace_back();
    if (p.kind == JsonKind::Object) {
      const std::string_view key = s.Key(n);
      const bool plain = IsPlainName(key);
      part.append(plain ? "." : "['").append(key).append(plain ? "" : "']");
    } else {
      std::size_t position = 0;
      // Nodes store no position, so it is counted from the first sibling; the cost grows with the
      // index.
      for (std::uint32_t c = p.first_child; c != i; c = s.nodes[c].next_sibling) ++position;
      part.append("[").append(std::to_string(position)).append("]");
    }
  }
  std::string path = "$";
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += *it;
  return path;
}

void JsonValue::Mismatch(std::string_view wanted) const {
  throw JsonException("the value at " + Path() + " must be " + std::string(wanted) + ", not " +
                      std::string(KindName(Kind())));
}

std::optional<std::string> JsonValue::AsText() const {
  const auto& n = WN6_READ();
  // Null must be tested before the kind check, which would refuse it.
  if (n.kind == JsonKind::Null) return std::nullopt;
  if (n.kind != JsonKind::String) Mismatch("a string");
  return std::string(doc_->tree_->Str(n.v.s.off, n.v.s.len));
}

std::int64_t JsonValue::AsInt64() const {
  const auto& n = WN6_READ();
  if (n.kind != JsonKind::Integer) Mismatch("an integer");
  // Must come before v.i is used: for an integer marked out of range the number is in v.d, where
  // AsDouble reads it.
  if (n.out_of_range) throw JsonException("the integer at " + Path() + " is out of range");
  return n.v.i;
}

std::int32_t JsonValue::AsInt32() const {
  // AsInt64 refuses wrong kinds and 64-bit overflow first; 2147483648 passes there and is refused
  // below.
  const std::int64_t value = AsInt64();
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw JsonException("the integer at " + Path() + " is out of the 32-bit range");
  }
  return static_cast<std::int32_t>(value);
}

double JsonValue::AsDouble() const {
  const auto& n = WN6_READ();
  if (n.kind == JsonKind::Float || (n.kind == JsonKind::Integer && n.out_of_range)) return n.v.d;
  // Large integers may round: 9007199254740993 becomes 9007199254740992.
  if (n.kind == JsonKind::Integer) return static_cast<double>(n.v.i);
  Mismatch("a number");
}

bool JsonValue::AsBool() const {
  const auto& n = WN6_READ();
  if (n.kind != JsonKind::Bool) Mismatch("true or false");
  return n.v.b;
}

JsonDateTime JsonValue::AsDateTime() const {
  const auto& n = WN6_READ();
  if (n.kind != JsonKind::String) Mismatch("an ISO 8601 date-time string");
  const auto parsed = ParseIso8601(doc_->tree_->Str(n.v.s.off, n.v.s.len));
  if (!parsed) throw JsonException("the value at " + Path() + " is not an ISO 8601 date-time");
  return *parsed;
}

JsonObject JsonValue::AsObject() const {
  // Kind() also raises a fault kept for this node, so the object's own methods can use the node
  // directly.
  if (Kind() != JsonKind::Object) Mismatch("an object");
  return JsonObject(doc_, index_);
}

JsonArray JsonValue::AsArray() const {
  if (Kind() != JsonKind::Array) Mismatch("an array");
  return JsonArray(doc_, index_);
}

// ---- JsonObject ----

std::optional<JsonValue> JsonObject::Find(std::string_view name) const {
  const auto& s = *doc_->tree_;
  std::optional<JsonValue> found;
  const char* arena = s.arena.data();
  for (std::uint32_t c = WN6_NODE().first_child; c != kNoJsonNode; c = s.nodes[c].next_sibling) {
    const JsonNode& member = s.nodes[c];
    // A name with a fault matches no name asked for, like any other unknown name.
    if ((member.faults & kJsonNameFault) || member.key_len != name.size() ||
        std::memcmp(arena + member.key_off, name.data(), name.size()) != 0) {
      continue;
    }
    // The walk goes on after a match to catch a repeat: with {"a":1,"a":2}, asking for a throws,
    // while asking for b gives nullopt.
    if (found) {
      throw JsonException("member '" + std::string(name) + "' appears twice in " +
                          JsonValue(doc_, index_).Path());
    }
    found = JsonValue(doc_, c);
  }
  return found;
}

std::vector<JsonObject::Member> JsonObject::Members() const {
  const auto& s = *doc_->tree_;
  std::vector<Member> members;
  members.reserve(WN6_NODE().count);
  for (std::uint32_t c = WN6_NODE().first_child; c != kNoJsonNode; c = s.nodes[c].next_sibling) {
    // Every name is read here (the keys of a map): a fault in one is refused.
    if (s.nodes[c].faults & kJsonNameFault) s.ThrowFault(c, kJsonNameFault);
    // Only the name is checked here; a fault in the value waits until its handle is read.
    members.push_back({s.Key(s.nodes[c]), JsonValue(doc_, c)});
  }
  return members;
}

std::size_t JsonObject::Size() const { return WN6_NODE().count; }

std::optional<std::string> JsonObject::Text(std::string_view name) const {
  const auto v = Find(name);
  return v ? v->AsText() : std::nullopt;
}

std::string JsonObject::TextOrEmpty(std::string_view name) const {
  return Text(name).value_or(std::string());
}

std::int64_t JsonObject::Int64(std::string_view name) const {
  const auto v = Find(name);
  return v ? v->AsInt64() : 0;
}

std::int32_t JsonObject::Int32(std::string_view name) const {
  const auto v = Find(name);
  return v ? v->AsInt32() : 0;
}

bool JsonObject::Bool(std::string_view name) const {
  const auto v = Find(name);
  return v ? v->AsBool() : false;
}

std::optional<JsonObject> JsonObject::Object(std::string_view name) const {
  const auto v = Find(name);
  // AsObject refuses null, so null is turned into nullopt first.
  if (!v || v->IsNull()) return std::nullopt;
  return v->AsObject();
}

std::optional<JsonArray> JsonObject::Array(std::string_view name) const {
  const auto v = Find(name);
  if (!v || v->IsNull()) return std::nullopt;
  return v->AsArray();
}

// ---- JsonArray ----

std::vector<JsonValue> JsonArray::Elements() const {
  // Elements are handed out unread, so one bad element does not stop the caller from reading those
  // before it.
  const auto& s = *doc_->tree_;
  std::vector<JsonValue> elements;
  elements.reserve(WN6_NODE().count);
  for (std::uint32_t c = WN6_NODE().first_child; c != kNoJsonNode; c = s.nodes[c].next_sibling) {
    elements.push_back(JsonValue(doc_, c));
  }
  return elements;
}

std::size_t JsonArray::Size() const { return WN6_NODE().count; }

#undef WN6_NODE
#undef WN6_READ

}  // namespace wn6::update
