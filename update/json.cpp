/*
 * Parses JSON text into a compact read-only tree, and also holds the ISO 8601 conversions and a
 * streaming JSON writer. JsonDocument::Parse drives nlohmann's event parser, whose callbacks in
 * JsonTreeBuilder append nodes to a block store and string bytes to one shared arena. JsonValue,
 * JsonObject and JsonArray are light handles, a document pointer plus a node index, so the
 * document must outlive them. Their typed accessors check the kind and throw a JsonException that
 * names the path. The writer shares none of this state: it appends straight to its text and tracks
 * open containers on a stack.
 */
#include "update/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace wn6::update {

namespace {
// Marks an absent link in the tree. Add refuses to grow the store up to this number, so it can't
// also be a real index.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
}

// One JSON value. Nodes link to each other by 32-bit index rather than by pointer, which keeps
// them small and independent of where the blocks lie.
struct JsonDocument::Node {
  JsonKind kind = JsonKind::Null;
  bool out_of_range = false;  // an integer beyond the signed 64-bit range
  // Stays kNone for the root alone, which is how Path knows where to stop climbing.
  std::uint32_t parent = kNone;
  std::uint32_t first_child = kNone;
  std::uint32_t next_sibling = kNone;
  // Offset and length of the member name in the arena; meaningful only when the parent is an
  // object, and zero for array elements and the root.
  std::uint32_t key_off = 0;
  std::uint32_t key_len = 0;
  std::uint32_t count = 0;  // children of a container
  // Which member is valid follows from kind: b for Bool, s for String, d for Float, and i for
  // Integer unless out_of_range is set, when d holds the approximate value. Null and containers
  // don't use it.
  union {
    std::int64_t i;
    double d;
    bool b;
    struct {
      std::uint32_t off;
      std::uint32_t len;
    } s;
  } v{};
};

// Nodes in fixed blocks: growing never copies what is already there, so a large document
// never needs its tree twice in memory.
class NodeStore {
 public:
  using Node = JsonDocument::Node;
  // The block size has to stay a power of two, because indexing splits an index with a shift and a
  // mask.
  static constexpr std::size_t kBlockBits = 14;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

  // The high bits pick the block and the low 14 bits the slot: index 20000 is block 1, slot 3616.
  // There is no range check, so the index must be below size().
  Node& operator[](std::size_t i) { return blocks_[i >> kBlockBits][i & (kBlockSize - 1)]; }
  const Node& operator[](std::size_t i) const {
    return blocks_[i >> kBlockBits][i & (kBlockSize - 1)];
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Needs at least one node; on an empty store the index would wrap around.
  Node& back() { return (*this)[size_ - 1]; }
  // The returned reference survives later growth, since the vector moves only the pointers to the
  // blocks. Add relies on this when it holds references to two nodes.
  Node& emplace_back() {
    // A size that is a multiple of the block size, zero included, means that the existing blocks
    // are full.
    if ((size_ & (kBlockSize - 1)) == 0) blocks_.push_back(std::make_unique<Node[]>(kBlockSize));
    Node& n = (*this)[size_++];
    n = Node();
    return n;
  }

 private:
  std::vector<std::unique_ptr<Node[]>> blocks_;
  std::size_t size_ = 0;
};

// Everything a document owns. Strings are kept as offsets into the arena, not as views, because
// appending may reallocate it during parsing.
struct JsonDocument::Storage {
  NodeStore nodes;
  std::string arena;

  // The view points into the arena, so it is valid as long as the storage is.
  std::string_view Str(std::uint32_t off, std::uint32_t len) const {
    return std::string_view(arena).substr(off, len);
  }
  std::string_view Key(const Node& n) const { return Str(n.key_off, n.key_len); }
};

// The special members are defined here because Storage is a complete type only in this file.
// Handles reach the storage through the document object, so those taken before a move still refer
// to the moved-from document.
JsonDocument::JsonDocument() : storage_(std::make_unique<Storage>()) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

// Builds the compact tree from the parser's events; refuses depth beyond the limit.
class JsonTreeBuilder {
 public:
  using Node = JsonDocument::Node;
  // Keeps a reference to the storage, which must outlive the builder.
  explicit JsonTreeBuilder(JsonDocument::Storage& s) : s_(s) {}

  bool null() { return Add(JsonKind::Null); }
  // Like the other scalar callbacks, it first links a node through Add and then fills in the
  // payload through back(), which is still that new node.
  bool boolean(bool value) {
    if (!Add(JsonKind::Bool)) return false;
    s_.nodes.back().v.b = value;
    return true;
  }
  bool number_integer(std::int64_t value) {
    if (!Add(JsonKind::Integer)) return false;
    s_.nodes.back().v.i = value;
    return true;
  }
  // The library reports non-negative integers here and negative ones through number_integer. A
  // value such as 9223372036854775808 fits the unsigned type but not int64, so it is kept as a
  // flagged double: AsDouble can still read it while AsInt64 refuses it.
  bool number_unsigned(std::uint64_t value) {
    if (!Add(JsonKind::Integer)) return false;
    Node& n = s_.nodes.back();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      n.out_of_range = true;
      n.v.d = static_cast<double>(value);
    } else {
      n.v.i = static_cast<std::int64_t>(value);
    }
    return true;
  }
  bool number_float(double value, const std::string&) {
    if (!Add(JsonKind::Float)) return false;
    s_.nodes.back().v.d = value;
    return true;
  }
  bool string(std::string& value) {
    if (!Add(JsonKind::String)) return false;
    const auto [off, len] = Store(value);
    s_.nodes.back().v.s = {off, len};
    return true;
  }
  // JSON text never produces this event, but the library's event interface requires the method.
  bool binary(nlohmann::json::binary_t&) { return Fail("binary values are not JSON"); }
  bool start_object(std::size_t) { return Open(JsonKind::Object); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(JsonKind::Array); }
  bool end_array() { return Close(); }
  // One pending name is enough: the event after a key is its value, and Add copies the name into
  // that node before any nested key can replace it.
  bool key(std::string& name) {
    pending_key_ = InternKey(name);
    return true;
  }
  // Returning false through Fail makes sax_parse stop and return false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string message = e.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (const auto p = message.find("] ");
        message.starts_with("[json.") && p != std::string::npos) {
      message.erase(0, p + 2);
    }
    return Fail(std::move(message));
  }

  const std::string& error() const { return error_; }

 private:
  // A container whose end has not been reached yet. Remembering its last child lets Add append a
  // sibling without walking the chain.
  struct Open_ {
    std::uint32_t index;
    std::uint32_t last_child = kNone;
  };

  bool Fail(std::string message) {
    // The first message wins, so a later failure can't hide the original cause.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Offsets are 32 bits wide, so the total is checked before appending. This throws instead of
  // returning false, and the exception leaves Parse directly.
  std::pair<std::uint32_t, std::uint32_t> Store(std::string_view text) {
    if (s_.arena.size() + text.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw JsonException("document too large");
    }
    const auto off = static_cast<std::uint32_t>(s_.arena.size());
    s_.arena.append(text);
    return {off, static_cast<std::uint32_t>(text.size())};
  }

  // Member names repeat in every element of a list; store each short one once.
  std::pair<std::uint32_t, std::uint32_t> InternKey(const std::string& name) {
    // Names over 64 bytes bypass the table, and its entry limit bounds the memory spent on
    // documents with many different names.
    if (name.size() > 64 || keys_.size() >= 4096) return Store(name);
    if (auto it = keys_.find(name); it != keys_.end()) return it->second;
    auto stored = Store(name);
    keys_.emplace(name, stored);
    return stored;
  }

  // Creates a node and links it as the last child of the innermost open container. With no
  // container open, the node is the root.
  bool Add(JsonKind kind) {
    if (s_.nodes.size() >= kNone - 1) throw JsonException("document too large");
    const auto index = static_cast<std::uint32_t>(s_.nodes.size());
    Node& n = s_.nodes.emplace_back();
    n.kind = kind;
    if (!stack_.empty()) {
      Open_& parent = stack_.back();
      n.parent = parent.index;
      Node& p = s_.nodes[parent.index];
      if (p.kind == JsonKind::Object) {
        n.key_off = pending_key_.first;
        n.key_len = pending_key_.second;
      }
      // The first child hangs off the parent and later ones off their predecessor, so the sibling
      // chain keeps document order.
      if (parent.last_child == kNone) {
        p.first_child = index;
      } else {
        s_.nodes[parent.last_child].next_sibling = index;
      }
      parent.last_child = index;
      ++p.count;
    }
    return true;
  }

  bool Open(JsonKind kind) {
    // The stack holds the containers already open, so exactly kMaxDepth nested levels pass and the
    // next one fails. The limit also bounds the climb in Path.
    if (static_cast<int>(stack_.size()) >= JsonDocument::kMaxDepth) {
      return Fail("nesting deeper than " + std::to_string(JsonDocument::kMaxDepth));
    }
    // Add runs before the push so that the new container is linked to its enclosing container and
    // not to itself.
    if (!Add(kind)) return false;
    stack_.push_back({static_cast<std::uint32_t>(s_.nodes.size() - 1)});
    return true;
  }

  bool Close() {
    stack_.pop_back();
    return true;
  }

  JsonDocument::Storage& s_;
  std::vector<Open_> stack_;
  std::pair<std::uint32_t, std::uint32_t> pending_key_{0, 0};
  std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>> keys_;
  std::string error_;
};

// Turns the whole text into a tree or throws JsonException. Syntax and depth errors come back as
// false with a message in the builder; size errors are thrown straight out of the callbacks.
JsonDocument JsonDocument::Parse(std::string_view utf8) {
  // The library would silently skip a byte-order mark, so it has to be refused before the text
  // gets there.
  if (utf8.starts_with("\xEF\xBB\xBF")) {
    throw JsonException("a byte-order mark is not allowed before the JSON value");
  }
  JsonDocument doc;
  // Decoded strings are never longer than the text they came from; pages reserved but never
  // written cost nothing.
  doc.storage_->arena.reserve(utf8.size());
  JsonTreeBuilder builder(*doc.storage_);
  const bool ok = nlohmann::json::sax_parse(utf8.begin(), utf8.end(), &builder,
                                            nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || doc.storage_->nodes.empty()) {
    throw JsonException(builder.error().empty() ? "invalid JSON" : builder.error());
  }
  return doc;
}

// ---- JsonValue ----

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

// Decides whether Path may write a name in dot form. An empty name is not plain, since it would
// leave a bare dot.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// Accessors reach the private storage through the document's friendship.
#define WN6_NODE() (doc_->storage_->nodes[index_])

JsonKind JsonValue::Kind() const { return WN6_NODE().kind; }

// Climbs from the node to the root collecting steps, then joins them in reverse, giving for
// example $.files[1].size. Names that are not plain appear as ['name'].
std::string JsonValue::Path() const {
  const auto& s = *doc_->storage_;
  std::vector<std::string> parts;
  for (std::uint32_t i = index_; s.nodes[i].parent != kNone; i = s.nodes[i].parent) {
    const auto& n = s.nodes[i];
    const auto& p = s.nodes[n.parent];
    if (p.kind == JsonKind::Object) {
      const std::string_view key = s.Key(n);
      parts.push_back(IsPlainName(key) ? "." + std::string(key) : "['" + std::string(key) + "']");
    } else {
      std::size_t position = 0;
      // An array element does not store its position, so it is counted along the sibling chain.
      // This is linear in the array length, which matters little as the accessors build paths only
      // for error messages.
      for (std::uint32_t c = p.first_child; c != i; c = s.nodes[c].next_sibling) ++position;
      parts.push_back("[" + std::to_string(position) + "]");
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

// A JSON null gives nullopt rather than an error; any other kind that is not a string throws. The
// result is a copy independent of the document.
std::optional<std::string> JsonValue::AsText() const {
  const auto& n = WN6_NODE();
  if (n.kind == JsonKind::Null) return std::nullopt;
  if (n.kind != JsonKind::String) Mismatch("a string");
  return std::string(doc_->storage_->Str(n.v.s.off, n.v.s.len));
}

// Numbers written with a fraction or exponent are Float nodes, so 12.0 and 1e3 are refused even
// though their values are whole.
std::int64_t JsonValue::AsInt64() const {
  const auto& n = WN6_NODE();
  if (n.kind != JsonKind::Integer) Mismatch("an integer");
  if (n.out_of_range) throw JsonException("the integer at " + Path() + " is out of range");
  return n.v.i;
}

std::int32_t JsonValue::AsInt32() const {
  const std::int64_t value = AsInt64();
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw JsonException("the integer at " + Path() + " is out of the 32-bit range");
  }
  return static_cast<std::int32_t>(value);
}

double JsonValue::AsDouble() const {
  const auto& n = WN6_NODE();
  // Tests out_of_range before reading i, because such an integer has its value in d.
  if (n.kind == JsonKind::Float || (n.kind == JsonKind::Integer && n.out_of_range)) return n.v.d;
  if (n.kind == JsonKind::Integer) return static_cast<double>(n.v.i);
  Mismatch("a number");
}

bool JsonValue::AsBool() const {
  const auto& n = WN6_NODE();
  if (n.kind != JsonKind::Bool) Mismatch("true or false");
  return n.v.b;
}

JsonDateTime JsonValue::AsDateTime() const {
  const auto& n = WN6_NODE();
  if (n.kind != JsonKind::String) Mismatch("an ISO 8601 date-time string");
  const auto parsed = ParseIso8601(doc_->storage_->Str(n.v.s.off, n.v.s.len));
  if (!parsed) throw JsonException("the value at " + Path() + " is not an ISO 8601 date-time");
  return *parsed;
}

// Checks the kind once and returns a handle to the same node; nothing is copied.
JsonObject JsonValue::AsObject() const {
  if (Kind() != JsonKind::Object) Mismatch("an object");
  return JsonObject(doc_, index_);
}

JsonArray JsonValue::AsArray() const {
  if (Kind() != JsonKind::Array) Mismatch("an array");
  return JsonArray(doc_, index_);
}

// ---- JsonObject ----

std::optional<JsonValue> JsonObject::Find(std::string_view name) const {
  const auto& s = *doc_->storage_;
  std::optional<JsonValue> found;
  for (std::uint32_t c = WN6_NODE().first_child; c != kNone; c = s.nodes[c].next_sibling) {
    if (s.Key(s.nodes[c]) != name) continue;
    // The scan goes on after a match so that a second member of the same name is caught. A
    // duplicate is therefore an error only when that name is asked for.
    if (found) {
      throw JsonException("member '" + std::string(name) + "' appears twice in " +
                          JsonValue(doc_, index_).Path());
    }
    found = JsonValue(doc_, c);
  }
  return found;
}

// Returns the members in document order and, unlike Find, keeps duplicates.
std::vector<JsonObject::Member> JsonObject::Members() const {
  const auto& s = *doc_->storage_;
  std::vector<Member> members;
  members.reserve(WN6_NODE().count);
  for (std::uint32_t c = WN6_NODE().first_child; c != kNone; c = s.nodes[c].next_sibling) {
    members.push_back({s.Key(s.nodes[c]), JsonValue(doc_, c)});
  }
  return members;
}

std::size_t JsonObject::Size() const { return WN6_NODE().count; }

// A missing member and an explicit null both give nullopt, so the caller can't tell them apart
// here.
std::optional<std::string> JsonObject::Text(std::string_view name) const {
  const auto v = Find(name);
  return v ? v->AsText() : std::nullopt;
}

std::string JsonObject::TextOrEmpty(std::string_view name) const {
  return Text(name).value_or(std::string());
}

// Only a missing member yields zero. An explicit null reaches AsInt64 and throws, and Int32 and
// Bool treat null the same way.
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

// Null counts as missing, whereas any other kind that is not an object throws from AsObject. Array
// follows the same rule.
std::optional<JsonObject> JsonObject::Object(std::string_view name) const {
  const auto v = Find(name);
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
  const auto& s = *doc_->storage_;
  std::vector<JsonValue> elements;
  elements.reserve(WN6_NODE().count);
  for (std::uint32_t c = WN6_NODE().first_child; c != kNone; c = s.nodes[c].next_sibling) {
    elements.push_back(JsonValue(doc_, c));
  }
  return elements;
}

std::size_t JsonArray::Size() const { return WN6_NODE().count; }

#undef WN6_NODE

// ---- ISO 8601 ----

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last in
  // the counted year.
  y -= m <= 2;
  // Splits time into 400-year eras of 146097 days. Subtracting 399 first makes the division round
  // down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The constant shifts the count so that 1970-01-01 is day 0: there y is 1969, era 4, yoe 369,
  // doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must already be checked to be 1 to 12, since it indexes the table directly.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// A forward-only reader over the date text. A failed Digits or Take leaves the position unchanged,
// so the caller can try something else.
class Cursor {
 public:
  explicit Cursor(std::string_view t) : t_(t) {}
  bool Digits(int count, int& out) {
    if (pos_ + static_cast<std::size_t>(count) > t_.size()) return false;
    int value = 0;
    for (int i = 0; i < count; ++i) {
      const char c = t_[pos_ + static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += static_cast<std::size_t>(count);
    out = value;
    return true;
  }
  bool Take(char c) {
    if (pos_ < t_.size() && t_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool AtEnd() const { return pos_ == t_.size(); }
  // Returns a null character at the end, which matches neither a digit nor a sign.
  char Peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }

 private:
  std::string_view t_;
  std::size_t pos_ = 0;
};

}  // namespace

UtcTime UtcNow() {
  return std::chrono::time_point_cast<UtcTicks>(std::chrono::system_clock::now());
}

JsonDateTime JsonDateTime::Min() {
  return {UtcTime(std::chrono::duration_cast<UtcTicks>(
              std::chrono::seconds(DaysFromCivil(1, 1, 1) * 86400))),
          std::chrono::minutes(0)};
}

// Accepts a date, optionally followed by T, hours and minutes, then optional seconds, fraction and
// offset. Malformed text, impossible dates and instants outside the supported years give nullopt
// instead of throwing.
std::optional<JsonDateTime> ParseIso8601(std::string_view text) {
  Cursor c(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t fraction_ns = 0;
  if (!c.Digits(4, year) || !c.Take('-') || !c.Digits(2, month) || !c.Take('-') ||
      !c.Digits(2, day)) {
    return std::nullopt;
  }
  // Must run before the day arithmetic: the month check comes ahead of DaysInMonth, which uses it
  // as an index.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  std::optional<int> offset_minutes;
  if (c.Take('T')) {
    if (!c.Digits(2, hour) || !c.Take(':') || !c.Digits(2, minute)) return std::nullopt;
    if (c.Take(':')) {
      if (!c.Digits(2, second)) return std::nullopt;
      if (c.Take('.')) {
        int digits = 0;
        // The first fraction digit is worth 100000000 ns, so .25 becomes 200000000 + 50000000.
        // From the tenth digit on the scale is zero: digits up to the sixteenth are accepted but
        // add nothing.
        std::int64_t scale = 100000000;
        while (c.Peek() >= '0' && c.Peek() <= '9') {
          int d = 0;
          c.Digits(1, d);
          if (++digits > 16) return std::nullopt;
          fraction_ns += d * scale;
          scale /= 10;
        }
        if (digits == 0) return std::nullopt;
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (c.Take('Z')) {
      offset_minutes = 0;
    } else if (c.Peek() == '+' || c.Peek() == '-') {
      // The comma expression consumes the plus sign, which Peek has seen but not taken.
      const int sign = c.Take('-') ? -1 : (c.Take('+'), 1);
      int oh = 0, om = 0;
      // An offset lies within -14:00 .. +14:00.
      if (!c.Digits(2, oh) || !c.Take(':') || !c.Digits(2, om) || om > 59 ||
          oh * 60 + om > 14 * 60) {
        return std::nullopt;
      }
      offset_minutes = sign * (oh * 60 + om);
    }
  }
  // Refuses leftovers, such as a space where the T belongs: the date parses, but the time part
  // remains unread.
  if (!c.AtEnd()) return std::nullopt;

  const std::int64_t local_seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second;
  if (!offset_minutes) {
    // No offset: the wall time is local; let the C library find that moment's offset.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value asks mktime to work out by itself whether daylight saving time applies.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // The wall time counted as if it were UTC, minus the real instant, is the offset: 21:30 in
    // Tokyo is 12:30 UTC, giving 32400 seconds or 540 minutes.
    offset_minutes = static_cast<int>((local_seconds - static_cast<std::int64_t>(t)) / 60);
  }
  // A positive offset means that local time is ahead of UTC, so it is subtracted: 14:30+02:00 is
  // 12:30 UTC.
  const std::int64_t utc_seconds = local_seconds - std::int64_t{*offset_minutes} * 60;
  // The instant itself must lie in the years 1 to 9999, not only its wall time.
  constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z
  if (utc_seconds < DaysFromCivil(1, 1, 1) * 86400 || utc_seconds > kLastSecond) {
    return std::nullopt;
  }
  JsonDateTime result;
  // One tick is 100 ns, so the division drops anything finer than seven fraction digits.
  result.utc = UtcTime(std::chrono::duration_cast<UtcTicks>(std::chrono::seconds(utc_seconds)) +
                       UtcTicks(fraction_ns / 100));
  result.offset = std::chrono::minutes(*offset_minutes);
  return result;
}

// Writes the wall time at the value's own offset, followed by that offset. UTC comes out as
// +00:00, not Z.
std::string FormatIso8601(const JsonDateTime& value) {
  using namespace std::chrono;
  const auto local = value.utc + value.offset;
  // Rounding down rather than toward zero keeps the time of day non-negative for instants before
  // 1970.
  const auto day_point = floor<days>(local);
  const year_month_day ymd{day_point};
  const hh_mm_ss hms{local - day_point};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                static_cast<long>(hms.seconds().count()));
  std::string out = buf;
  const long long ticks = hms.subseconds().count();  // 100 ns: at most seven digits
  // A whole second gets no fraction. Otherwise there is a nonzero digit, so stripping zeros stops
  // before the point: 2500000 ticks become .25.
  if (ticks != 0) {
    std::snprintf(buf, sizeof buf, ".%07lld", ticks);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  const long total = static_cast<long>(value.offset.count());
  // The sign is written separately and the parts come from the absolute value, so -330 minutes
  // gives -05:30 without a second minus sign.
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", total < 0 ? '-' : '+', std::labs(total) / 60,
                std::labs(total) % 60);
  return out + buf;
}

// ---- Writer ----

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : text) {
    // Where char is signed, UTF-8 bytes would be negative and pass for control characters without
    // this cast.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Does nothing in compact mode. The indentation follows the number of open levels, so callers must
// push or pop a level before calling it.
void JsonWriter::NewLine() {
  if (indent_ <= 0) return;
  out_ += newline_;
  out_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::BeforeValue() {
  // Key has already written the comma and line break for this member, so its value adds no
  // separator.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  NewLine();
}

JsonWriter& JsonWriter::BeginObject() {
  BeforeValue();
  out_ += '{';
  levels_.push_back({true});
  return *this;
}

// Must match an open BeginObject, since it reads the top of the stack. The level is popped first
// so that the closing brace lines up with the line that opened the object; an empty object stays
// {}.
JsonWriter& JsonWriter::EndObject() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) NewLine();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  BeforeValue();
  out_ += '[';
  levels_.push_back({false});
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  const bool empty = levels_.back().empty;
  levels_.pop_back();
  if (!empty) NewLine();
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  BeforeValue();
  AppendJsonString(out_, name);
  out_ += indent_ > 0 ? ": " : ":";
  // Tells the next BeforeValue that a value follows on the same line. A key must therefore be
  // followed by exactly one value.
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  AppendJsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::String(const std::optional<std::string>& text) {
  // The explicit string_view picks the overload above rather than this one.
  return text ? String(std::string_view(*text)) : Null();
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    out_ += "null";  // JSON has no NaN or infinity
    return *this;
  }
  char buf[64];
  // Gives the shortest text that reads back as the same double, regardless of locale. A whole
  // value such as 2.0 is written as 2 and parses as an Integer, which AsDouble accepts.
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

}  // namespace wn6::update
