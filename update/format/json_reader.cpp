#include "update/format/json_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "update/base/ascii.h"
#include "update/base/hex.h"
#include "update/base/utf8.h"
#include "update/format/json_tree.h"

namespace wn6::update {

namespace {

// Bytes a string may hold as they are: printable ASCII except the quote and the backslash.
// Control bytes must be escaped; bytes from 0x80 start a UTF-8 sequence checked on its own.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// from_chars reports a number beyond the range of double without saying at which end it
// fell off. The power of ten of its first significant digit tells: overflow needs about
// +308, underflow about -324, so the sign is enough.
bool BeyondDoubleMaximum(std::string_view number) {
  if (number.starts_with('-')) number.remove_prefix(1);
  const std::size_t e = number.find_first_of("eE");
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::size_t i = e + 1;
    const bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    for (; i < number.size(); ++i) {
      exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
    number = number.substr(0, e);
  }
  const std::size_t point = std::min(number.find('.'), number.size());
  const std::size_t first = number.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;  // zero is always in range
  const auto lead = first < point ? static_cast<std::int64_t>(point - first - 1)
                                  : -static_cast<std::int64_t>(first - point);
  return lead + exponent > 0;
}

struct Span {
  std::uint32_t off = 0;
  std::uint32_t len = 0;
};

// A value the grammar allows but no reader may take (see JsonFault); none while `at` is null.
struct Fault {
  const char* at = nullptr;
  std::string_view problem;
};

// A member name as the node under it keeps it.
struct Name {
  Span span;
  Fault fault;
};

// Reads JSON text (strict RFC 8259) in one pass and builds the compact tree as it goes.
// Strings without escapes are checked in place and copied once, straight into the arena;
// member names are interned. A fault of syntax throws JsonException naming its byte offset;
// a value the grammar allows but no reader may take is kept on its node (JsonFault), so only
// reading it refuses it.
class JsonTreeBuilder {
 public:
  using Node = JsonNode;
  JsonTreeBuilder(std::string_view text, JsonTree& s)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), s_(s) {}

  void Build() {
    SkipWhiteSpace();
    if (p_ == end_) Fail(begin_ == end_ ? "the text is empty" : "the text holds only white space");
    ParseValue(kNoJsonNode, 0, {});
    // The root is always read: a fault there is the document's own.
    if (s_.nodes[0].faults & kJsonValueFault) s_.ThrowFault(0, kJsonValueFault);
    SkipWhiteSpace();
    if (p_ != end_) Expected("the end of the text after the value");
  }

 private:
  // The byte at the cursor, or NUL at the end: NUL is never valid outside a string and is
  // refused inside one, so one test covers both.
  char Peek() const { return p_ != end_ ? *p_ : '\0'; }

  [[noreturn]] void FailAt(const char* where, std::string_view problem) const {
    throw JsonErrorAt(static_cast<std::uint64_t>(where - begin_), problem);
  }
  [[noreturn]] void Fail(std::string_view problem) const { FailAt(p_, problem); }

  [[noreturn]] void Expected(std::string_view what) const {
    std::string found;
    if (p_ == end_) {
      found = "the end of the text";
    } else if (const auto c = static_cast<unsigned char>(*p_); c > 0x20 && c < 0x7F) {
      found = std::string("'") + static_cast<char>(c) + "'";
    } else {
      found = "byte 0x";
      AppendHexLower(found, c);
    }
    Fail("expected " + std::string(what) + ", found " + found);
  }

  void SkipWhiteSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Parses the value at the cursor as a child of `parent` (kNoJsonNode for the root) and returns
  // its node; `depth` counts the containers around it.
  std::uint32_t ParseValue(std::uint32_t parent, int depth, Name key) {
    switch (Peek()) {
      case '{':
        return ParseObject(parent, depth, key);
      case '[':
        return ParseArray(parent, depth, key);
      case '"': {
        const std::string_view text = ReadString();
        if (string_fault_.at != nullptr) return Add(JsonKind::String, parent, key, string_fault_);
        const Span stored = Store(text);
        const std::uint32_t index = Add(JsonKind::String, parent, key);
        s_.nodes[index].v.s = {stored.off, stored.len};
        return index;
      }
      case 't':
        return ParseLiteral("true", JsonKind::Bool, true, parent, key);
      case 'f':
        return ParseLiteral("false", JsonKind::Bool, false, parent, key);
      case 'n':
        return ParseLiteral("null", JsonKind::Null, false, parent, key);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return ParseNumber(parent, key);
      default:
        Expected("a value");
    }
  }

  std::uint32_t ParseObject(std::uint32_t parent, int depth, Name key) {
    if (depth >= JsonDocument::kMaxDepth) {
      Fail("nesting deeper than " + std::to_string(JsonDocument::kMaxDepth));
    }
    const std::uint32_t self = Add(JsonKind::Object, parent, key);
    ++p_;
    SkipWhiteSpace();
    if (Peek() == '}') {
      ++p_;
      return self;
    }
    std::uint32_t last = kNoJsonNode;
    std::uint32_t count = 0;
    for (;;) {
      if (Peek() != '"') Expected("a member name");
      const std::string_view text = ReadString();
      // A name with a fault is no name a parser asks for: it is kept only to be refused
      // where every name is read (a map).
      const Name name =
          string_fault_.at != nullptr ? Name{{}, string_fault_} : Name{InternKey(text), {}};
      SkipWhiteSpace();
      if (Peek() != ':') Expected("':' after the member name");
      ++p_;
      SkipWhiteSpace();
      Link(self, last, ParseValue(self, depth + 1, name));
      ++count;
      SkipWhiteSpace();
      if (Peek() == '}') break;
      if (Peek() != ',') Expected("',' or '}'");
      ++p_;
      SkipWhiteSpace();
    }
    ++p_;
    s_.nodes[self].count = count;
    return self;
  }

  std::uint32_t ParseArray(std::uint32_t parent, int depth, Name key) {
    if (depth >= JsonDocument::kMaxDepth) {
      Fail("nesting deeper than " + std::to_string(JsonDocument::kMaxDepth));
    }
    const std::uint32_t self = Add(JsonKind::Array, parent, key);
    ++p_;
    SkipWhiteSpace();
    if (Peek() == ']') {
      ++p_;
      return self;
    }
    std::uint32_t last = kNoJsonNode;
    std::uint32_t count = 0;
    for (;;) {
      Link(self, last, ParseValue(self, depth + 1, {}));
      ++count;
      SkipWhiteSpace();
      if (Peek() == ']') break;
      if (Peek() != ',') Expected("',' or ']'");
      ++p_;
      SkipWhiteSpace();
    }
    ++p_;
    s_.nodes[self].count = count;
    return self;
  }

  std::uint32_t ParseLiteral(std::string_view word, JsonKind kind, bool value, std::uint32_t parent,
                             Name key) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      Fail("invalid literal, expected '" + std::string(word) + "'");
    }
    p_ += word.size();
    const std::uint32_t index = Add(kind, parent, key);
    if (kind == JsonKind::Bool) s_.nodes[index].v.b = value;
    return index;
  }

  // An integer token that fits 64 bits stays an integer (beyond the signed range it is
  // marked out of range); any other number, fraction, exponent or a wider integer, is a
  // double, and one that overflows is refused.
  std::uint32_t ParseNumber(std::uint32_t parent, Name key) {
    const char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    std::uint64_t magnitude = 0;
    bool fits = true;
    if (Peek() == '0') {
      ++p_;
    } else if (IsAsciiDigit(Peek())) {
      do {
        const auto digit = static_cast<std::uint64_t>(*p_ - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits = false;
        magnitude = magnitude * 10 + digit;
        ++p_;
      } while (IsAsciiDigit(Peek()));
    } else {
      Expected("a digit after '-'");
    }
    bool integral = true;
    if (Peek() == '.') {
      ++p_;
      if (!IsAsciiDigit(Peek())) Expected("a digit after the decimal point");
      while (IsAsciiDigit(Peek())) ++p_;
      integral = false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++p_;
      if (Peek() == '+' || Peek() == '-') ++p_;
      if (!IsAsciiDigit(Peek())) Expected("a digit in the exponent");
      while (IsAsciiDigit(Peek())) ++p_;
      integral = false;
    }
    constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (integral && fits && (!negative || magnitude <= kInt64Max + 1)) {
      const std::uint32_t index = Add(JsonKind::Integer, parent, key);
      Node& n = s_.nodes[index];
      if (negative) {
        n.v.i = static_cast<std::int64_t>(0 - magnitude);
      } else if (magnitude > kInt64Max) {
        n.out_of_range = true;
        n.v.d = static_cast<double>(magnitude);
      } else {
        n.v.i = static_cast<std::int64_t>(magnitude);
      }
      return index;
    }
    Fault fault;
    const double value = ToDouble(start, fault);
    const std::uint32_t index = Add(JsonKind::Float, parent, key, fault);
    s_.nodes[index].v.d = value;
    return index;
  }

  // Correctly rounded, whatever the locale; a value too small for a double becomes zero
  // of its sign, one too large is a fault.
  double ToDouble(const char* start, Fault& fault) const {
    double value = 0;
    const auto [end, error] = std::from_chars(start, p_, value);
    if (end != p_) FailAt(start, "invalid number");
    if (error == std::errc() && std::isfinite(value)) return value;
    if (error == std::errc::result_out_of_range &&
        !BeyondDoubleMaximum(std::string_view(start, static_cast<std::size_t>(p_ - start)))) {
      return *start == '-' ? -0.0 : 0.0;
    }
    fault = {start, "number out of the range of a double"};
    return 0;
  }

  // Reads the string at the cursor (its opening quote). The text is a view of the input
  // when it holds no escape, else of a buffer reused from string to string. An unpaired
  // surrogate escape leaves its first one in string_fault_ and the text unusable.
  std::string_view ReadString() {
    string_fault_ = {};
    const char* const open = p_++;
    const char* run = p_;
    ScanRaw(open);
    if (*p_ == '"') {
      const std::string_view text(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      return text;
    }
    scratch_.clear();
    for (;;) {
      scratch_.append(run, p_);
      if (*p_ == '"') break;
      Unescape();
      run = p_;
      ScanRaw(open);
    }
    ++p_;
    return scratch_;
  }

  // Moves the cursor to the next quote or backslash of the string opened at `open`,
  // checking every byte on the way: no control byte, only well-formed UTF-8 (no overlong
  // form, no surrogate, nothing beyond U+10FFFF).
  void ScanRaw(const char* open) {
    for (;;) {
      SkipPlainWords();
      while (p_ != end_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) FailAt(open, "unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\') return;
      if (c < 0x20) Fail("control character in a string (it must be escaped)");
      SkipUtf8Sequence();
    }
  }

  // Eight bytes at a time while none of them is a quote, a backslash, a control byte or
  // the start of a UTF-8 sequence: digests and paths are long plain runs.
  void SkipPlainWords() {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const auto has_zero_byte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p_, sizeof w);
      const std::uint64_t stop = has_zero_byte(w ^ (kOnes * '"')) |
                                 has_zero_byte(w ^ (kOnes * '\\')) |
                                 ((w - kOnes * 0x20) & ~w & kHighs) |  // a byte below 0x20
                                 (w & kHighs);
      if (stop != 0) return;
      p_ += 8;
    }
  }

  void SkipUtf8Sequence() {
    const std::size_t length = WellFormedSequenceLength(p_, end_);
    if (length == 0) Fail("invalid UTF-8 in a string");
    p_ += length;
  }

  // Decodes the escape at the cursor (its backslash) into the scratch buffer.
  void Unescape() {
    const char* const escape = p_++;
    char simple = 0;
    switch (Peek()) {
      case '"':
      case '\\':
      case '/':
        simple = *p_;
        break;
      case 'b':
        simple = '\b';
        break;
      case 'f':
        simple = '\f';
        break;
      case 'n':
        simple = '\n';
        break;
      case 'r':
        simple = '\r';
        break;
      case 't':
        simple = '\t';
        break;
      case 'u':
        break;
      default:
        FailAt(escape, "invalid escape in a string");
    }
    ++p_;
    if (simple != 0) {
      scratch_ += simple;
      return;
    }
    char32_t cp = Hex4(escape);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      const int low = FollowingLowSurrogate();
      if (low < 0) {
        // Whatever follows is read as itself: it may be an escape of its own.
        return Unpaired(escape, "a high surrogate escape must be followed by a low one");
      }
      p_ += 6;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return Unpaired(escape, "a low surrogate escape without a high one before it");
    }
    AppendUtf8(scratch_, cp);
  }

  // The low surrogate that the escape at the cursor names, or -1 when there is none.
  int FollowingLowSurrogate() const {
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return -1;
    int value = 0;
    for (int i = 2; i < 6; ++i) {
      const int digit = HexDigitValue(p_[i]);
      if (digit < 0) return -1;
      value = value << 4 | digit;
    }
    return value >= 0xDC00 && value <= 0xDFFF ? value : -1;
  }

  void Unpaired(const char* escape, std::string_view problem) {
    if (string_fault_.at == nullptr) string_fault_ = {escape, problem};
    AppendUtf8(scratch_, 0xFFFD);
  }

  char32_t Hex4(const char* escape) {
    if (end_ - p_ < 4) FailAt(escape, "'\\u' must be followed by four hex digits");
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = HexDigitValue(p_[i]);
      if (digit < 0) FailAt(escape, "'\\u' must be followed by four hex digits");
      value = value << 4 | static_cast<char32_t>(digit);
    }
    p_ += 4;
    return value;
  }

  Span Store(std::string_view text) {
    if (s_.arena.size() + text.size() > std::numeric_limits<std::uint32_t>::max()) {
      throw JsonException("document too large");
    }
    const auto off = static_cast<std::uint32_t>(s_.arena.size());
    s_.arena.append(text);
    return {off, static_cast<std::uint32_t>(text.size())};
  }

  // Member names repeat in every element of a list: a short one still in this small cache
  // (one slot per hash, the last name wins) is stored once. Names that never repeat, like
  // the paths keying the install state's records, only pass through it.
  Span InternKey(std::string_view name) {
    if (name.size() > kMaxInternedKey) return Store(name);
    Span& slot = recent_keys_[KeyHash()(name) & (recent_keys_.size() - 1)];
    if (slot.len == name.size() &&
        std::memcmp(s_.arena.data() + slot.off, name.data(), name.size()) == 0) {
      return slot;  // the empty name matches the empty slot, which names it as well
    }
    slot = Store(name);
    return slot;
  }

  std::uint32_t Add(JsonKind kind, std::uint32_t parent, const Name& key, Fault fault = {}) {
    if (s_.nodes.size() >= kNoJsonNode - 1) throw JsonException("document too large");
    const auto index = static_cast<std::uint32_t>(s_.nodes.size());
    Node& n = s_.nodes.emplace_back();
    n.kind = kind;
    n.parent = parent;
    n.key_off = key.span.off;
    n.key_len = key.span.len;
    if (key.fault.at != nullptr) Keep(n, index, kJsonNameFault, key.fault);
    if (fault.at != nullptr) Keep(n, index, kJsonValueFault, fault);
    return index;
  }

  void Keep(Node& n, std::uint32_t index, JsonFaultFlag flag, const Fault& fault) {
    n.faults |= flag;
    s_.faults.push_back(
        {index, flag, static_cast<std::uint64_t>(fault.at - begin_), fault.problem});
  }

  void Link(std::uint32_t parent, std::uint32_t& last, std::uint32_t child) {
    if (last == kNoJsonNode) {
      s_.nodes[parent].first_child = child;
    } else {
      s_.nodes[last].next_sibling = child;
    }
    last = child;
  }

  struct KeyHash {
    // FNV-1a, inline: names are short, a general byte hash costs more than the lookup.
    std::size_t operator()(std::string_view name) const {
      std::uint64_t h = 0xcbf29ce484222325;
      for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3;
      return static_cast<std::size_t>(h);
    }
  };

  const char* const begin_;
  const char* p_;
  const char* const end_;
  JsonTree& s_;
  std::string scratch_;
  Fault string_fault_;
  static constexpr std::size_t kMaxInternedKey = 64;
  std::array<Span, 1024> recent_keys_{};
};

}  // namespace

void ReadJsonTree(std::string_view text, JsonTree& tree) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw JsonException("a byte-order mark is not allowed before the JSON value");
  }
  // Decoded strings are never longer than the text they came from; pages reserved but never
  // written cost nothing.
  tree.arena.reserve(text.size());
  tree.nodes.ExpectAtMost(text.size());
  JsonTreeBuilder(text, tree).Build();
}

}  // namespace wn6::update
