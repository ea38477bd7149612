/*
 * Turns JSON text into a compact tree with typed accessors, writes JSON text piece by piece, and
 * converts ISO 8601 date-times to and from UTC instants. Parse creates a Storage, lets
 * JsonTreeBuilder fill it in one recursive pass and returns the document that owns it. Storage
 * keeps nodes linked by index and one arena string with the decoded text; JsonValue, JsonObject
 * and JsonArray pair a document with a node index and read from both. Faulty text and mismatched
 * types throw JsonException. JsonWriter shares no state with the tree: it appends to out_ and
 * keeps a stack of open levels to place separators.
 */
#include "update/format/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "update/base/ascii.h"
#include "update/base/hex.h"
#include "update/base/text.h"

namespace wn6::update {

namespace {
// Marks an absent link: no parent, no child or no next sibling. Add refuses to grow the tree
// before an index could reach this value, so it never names a real node.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
}

// Links are 32-bit indexes, so they stay right when NodeStore moves its first block. The kind
// decides which union member holds the value: i for Integer, d for Float and for an Integer marked
// out_of_range, b for Bool, s for String; the other kinds use none.
struct JsonDocument::Node {
  JsonKind kind = JsonKind::Null;
  bool out_of_range = false;  // an integer beyond the signed 64-bit range
  std::uint32_t parent = kNone;
  std::uint32_t first_child = kNone;
  std::uint32_t next_sibling = kNone;
  // Place of the member name in the arena. The root and array elements leave both fields zero, and
  // an empty member name can look the same, so the kind of the parent has to tell them apart, as
  // in Path.
  std::uint32_t key_off = 0;
  std::uint32_t key_len = 0;
  std::uint32_t count = 0;  // children of a container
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
  // A block holds 2^14 = 16384 nodes. The power of two lets an index split by shift and mask:
  // index 20000 lies in block 20000 >> 14 = 1 at position 20000 & 16383 = 3616.
  static constexpr std::size_t kBlockBits = 14;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

  // There is no bounds check: i must be below size(). A short first block needs no special case,
  // because while it is short it is the sole block and its indexes all shift to 0.
  Node& operator[](std::size_t i) { return blocks_[i >> kBlockBits][i & (kBlockSize - 1)]; }
  const Node& operator[](std::size_t i) const {
    return blocks_[i >> kBlockBits][i & (kBlockSize - 1)];
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Node& back() { return (*this)[size_ - 1]; }
  // Constructs the node in raw storage once Grow has made room. Widening the first block moves the
  // nodes, so a reference from an earlier call may dangle; keep indexes across additions.
  Node& emplace_back() {
    if (size_ == capacity_) Grow();
    return *new (&(*this)[size_++]) Node();
  }

  // Sizes the first block for a document of at most `count` values, so a small document
  // does not pay for a whole block. A text of n bytes holds at most n values (each starts
  // at a byte of its own).
  void ExpectAtMost(std::size_t count) {
    // Has to run before the first node is added, as Grow reads the length when it makes the first
    // block. The lower bound of 1 covers a count of 0, where Grow would otherwise add no room and
    // emplace_back would write past the block.
    first_block_ = std::clamp<std::size_t>(count, 1, kBlockSize);
  }

 private:
  // Runs when size_ has reached capacity_. A text of 100 bytes starts with a block of 100 nodes,
  // one of 100000 bytes with a full block of 16384, and further full blocks follow as needed.
  void Grow() {
    if (capacity_ != 0 && capacity_ < kBlockSize) {
      // More values than expected after all: widen the first block to the full size.
      Block wide = NewBlock(kBlockSize);
      // size_ equals the old capacity here, so the whole short block is copied before the
      // assignment below releases it. Indexes stay the same, addresses do not.
      std::uninitialized_copy_n(blocks_.front().get(), size_, wide.get());
      blocks_.front() = std::move(wide);
      capacity_ = kBlockSize;
      return;
    }
    // Blocks after the first are full from the start, because the shift in operator[] counts on
    // kBlockSize nodes in each earlier block.
    const std::size_t length = blocks_.empty() ? first_block_ : kBlockSize;
    blocks_.push_back(NewBlock(length));
    capacity_ += length;
  }

  // Storage for nodes, constructed only as they are added: a block's pages are touched
  // only once the document reaches them.
  static_assert(std::is_trivially_destructible_v<Node>);
  // Releases the raw memory without running destructors, which the assertion above permits. It
  // must stay the counterpart of the ::operator new in NewBlock; the default deleter would use
  // delete[].
  struct FreeBlock {
    void operator()(Node* nodes) const { ::operator delete(nodes); }
  };
  using Block = std::unique_ptr<Node[], FreeBlock>;
  static Block NewBlock(std::size_t length) {
    return Block(static_cast<Node*>(::operator new(length * sizeof(Node))));
  }

  std::vector<Block> blocks_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t first_block_ = kBlockSize;
};

// Nodes refer to the arena by offset and length, so the arena may reallocate during parsing
// without breaking them.
struct JsonDocument::Storage {
  NodeStore nodes;
  std::string arena;

  std::string_view Str(std::uint32_t off, std::uint32_t len) const {
    return std::string_view(arena).substr(off, len);
  }
  std::string_view Key(const Node& n) const { return Str(n.key_off, n.key_len); }
};

// These members are defined after Storage because unique_ptr needs the complete type to destroy
// it. A moved-from document has a null storage_, so no value may be read through it.
JsonDocument::JsonDocument() : storage_(std::make_unique<Storage>()) {}
JsonDocument::JsonDocument(JsonDocument&&) noexcept = default;
JsonDocument& JsonDocument::operator=(JsonDocument&&) noexcept = default;
JsonDocument::~JsonDocument() = default;

namespace {

// Bytes a string may hold as they are: printable ASCII except the quote and the backslash.
// Control bytes must be escaped; bytes from 0x80 start a UTF-8 sequence checked on its own.
constexpr auto kPlainStringByte = [] {
  // DEL, 0x7F, counts as plain too: JSON demands escapes for the bytes below 0x20, the quote and
  // the backslash.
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
    // ParseNumber has already checked the grammar, so at least one digit follows the 'e' and its
    // optional sign, and this index is in bounds.
    const bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    for (; i < number.size(); ++i) {
      // The cap keeps a long exponent from overflowing: from 1'000'000'000 the next step reaches
      // at most 10'000'000'009 before min cuts it back, which fits 64 bits.
      exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
    number = number.substr(0, e);
  }
  const std::size_t point = std::min(number.find('.'), number.size());
  const std::size_t first = number.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;  // zero is always in range
  // Power of ten of the first significant digit. In 123.4 the point is at 3 and the digit at 0,
  // giving 2; in 0.001 they are at 1 and 4, giving -3. So 1e400 sums to 400, an overflow, and
  // 0.001e-330 to -333, an underflow.
  const auto lead = first < point ? static_cast<std::int64_t>(point - first - 1)
                                  : -static_cast<std::int64_t>(first - point);
  return lead + exponent > 0;
}

}  // namespace

// Reads JSON text (strict RFC 8259) in one pass and builds the compact tree as it goes.
// Strings without escapes are checked in place and copied once, straight into the arena;
// member names are interned. Any fault throws JsonException naming its byte offset.
class JsonTreeBuilder {
 public:
  using Node = JsonDocument::Node;
  // The text and the storage must outlive the builder. The finished tree no longer needs the text,
  // since strings and names are copied into the arena.
  JsonTreeBuilder(std::string_view text, JsonDocument::Storage& s)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), s_(s) {}

  // The root has no parent, no name and depth 0. White space alone may follow it, so '1 2' fails
  // at the 2.
  void Build() {
    SkipWhiteSpace();
    if (p_ == end_) Fail(begin_ == end_ ? "the text is empty" : "the text holds only white space");
    ParseValue(kNone, 0, {});
    SkipWhiteSpace();
    if (p_ != end_) Expected("the end of the text after the value");
  }

 private:
  struct Span {
    std::uint32_t off = 0;
    std::uint32_t len = 0;
  };

  // The byte at the cursor, or NUL at the end: NUL is never valid outside a string and is
  // refused inside one, so one test covers both.
  char Peek() const { return p_ != end_ ? *p_ : '\0'; }

  [[noreturn]] void FailAt(const char* where, std::string_view problem) const {
    throw JsonException("invalid JSON at byte " + std::to_string(where - begin_) + ": " +
                        std::string(problem));
  }
  [[noreturn]] void Fail(std::string_view problem) const { FailAt(p_, problem); }

  // Describes what stands at the cursor. Printable bytes are quoted as they are; the space,
  // control bytes and bytes from 0x7F appear in hex, so the message stays readable.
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

  // Parses the value at the cursor as a child of `parent` (kNone for the root) and returns
  // its node; `depth` counts the containers around it.
  std::uint32_t ParseValue(std::uint32_t parent, int depth, Span key) {
    switch (Peek()) {
      case '{':
        return ParseObject(parent, depth, key);
      case '[':
        return ParseArray(parent, depth, key);
      case '"': {
        // The text is copied at once, because the view may point into scratch_, which a later
        // string overwrites.
        const Span text = Store(ReadString());
        const std::uint32_t index = Add(JsonKind::String, parent, key);
        s_.nodes[index].v.s = {text.off, text.len};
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
      // Peek gives NUL at the end of the text, so a text cut off after a colon or a comma lands
      // here as well.
      default:
        Expected("a value");
    }
  }

  // The node is added before its children, so they can name its index as their parent while they
  // are parsed. Link then chains them in text order.
  std::uint32_t ParseObject(std::uint32_t parent, int depth, Span key) {
    // The parser calls itself for each level, so this bound also limits the use of the call stack.
    // The outermost container has depth 0, which permits exactly kMaxDepth nested containers.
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
    std::uint32_t last = kNone;
    std::uint32_t count = 0;
    for (;;) {
      if (Peek() != '"') Expected("a member name");
      // The name must be interned before the value is parsed, since strings inside the value may
      // reuse scratch_. A repeated name is accepted here; Find refuses it when that name is looked
      // up.
      const Span name = InternKey(ReadString());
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
    // Looked up by index again: parsing the children may have moved the first block, and a
    // reference taken before the loop would dangle.
    s_.nodes[self].count = count;
    return self;
  }

  // Follows the same steps as ParseObject, but elements get an empty name span. Their position is
  // not stored either; Path counts it along the sibling chain.
  std::uint32_t ParseArray(std::uint32_t parent, int depth, Span key) {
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
    std::uint32_t last = kNone;
    std::uint32_t count = 0;
    for (;;) {
      // A ']' right after a comma reaches ParseValue, which refuses it, so [1,] is invalid while
      // [] has already returned above.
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
                             Span key) {
    // The remaining length is tested first, so the comparison cannot read past the end. The byte
    // after the word is left to the caller: in 'truex' it finds the x where a separator or the end
    // must stand.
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
  std::uint32_t ParseNumber(std::uint32_t parent, Span key) {
    const char* const start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    std::uint64_t magnitude = 0;
    bool fits = true;
    // A leading zero ends the integer part: for 012 the token stops after the 0 and the caller
    // refuses the 1.
    if (Peek() == '0') {
      ++p_;
    } else if (IsAsciiDigit(Peek())) {
      do {
        const auto digit = static_cast<std::uint64_t>(*p_ - '0');
        // Tests before multiplying whether magnitude * 10 + digit would pass 18446744073709551615.
        // After 1844674407370955161, a digit 5 gives exactly that limit and fits; a digit 6 lowers
        // the limit to 1844674407370955160 and does not. Later digits may wrap magnitude, but fits
        // stays false and the value is not used.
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
    // A negative magnitude may reach 2^63, the lowest signed value. So 9223372036854775808 becomes
    // an Integer marked out of range, while -9223372036854775809 and 18446744073709551616 fall
    // through and become Floats.
    if (integral && fits && (!negative || magnitude <= kInt64Max + 1)) {
      const std::uint32_t index = Add(JsonKind::Integer, parent, key);
      Node& n = s_.nodes[index];
      if (negative) {
        // Negated as unsigned, where wrapping is defined: 2^63 stays 2^63 and converts to the
        // lowest signed value. A signed negation would overflow there. The token -0 becomes plain
        // 0.
        n.v.i = static_cast<std::int64_t>(0 - magnitude);
      } else if (magnitude > kInt64Max) {
        n.out_of_range = true;
        // AsDouble can still return this value, while AsInt64 refuses the node because of the
        // mark.
        n.v.d = static_cast<double>(magnitude);
      } else {
        n.v.i = static_cast<std::int64_t>(magnitude);
      }
      return index;
    }
    const double value = ToDouble(start);
    const std::uint32_t index = Add(JsonKind::Float, parent, key);
    s_.nodes[index].v.d = value;
    return index;
  }

  // Correctly rounded, whatever the locale; a value too small for a double becomes zero
  // of its sign, one too large is refused.
  double ToDouble(const char* start) const {
    double value = 0;
    const auto [end, error] = std::from_chars(start, p_, value);
    // The conversion must stop exactly where the grammar in ParseNumber stopped, or the two would
    // disagree about the token.
    if (end != p_) FailAt(start, "invalid number");
    if (error == std::errc() && std::isfinite(value)) return value;
    if (error == std::errc::result_out_of_range &&
        !BeyondDoubleMaximum(std::string_view(start, static_cast<std::size_t>(p_ - start)))) {
      return *start == '-' ? -0.0 : 0.0;
    }
    FailAt(start, "number out of the range of a double");
  }

  // Reads the string at the cursor (its opening quote). The text is a view of the input
  // when it holds no escape, else of a buffer reused from string to string.
  std::string_view ReadString() {
    // The returned view holds until the next call, which may clear scratch_, so callers copy it
    // with Store or InternKey right away. The cursor ends behind the closing quote.
    const char* const open = p_++;
    const char* run = p_;
    ScanRaw(open);
    if (*p_ == '"') {
      const std::string_view text(run, static_cast<std::size_t>(p_ - run));
      ++p_;
      return text;
    }
    // Reached when the scan stopped at a backslash. Each round copies the plain run before the
    // cursor, decodes one escape and scans on to the next quote or backslash, so scratch_ grows in
    // text order.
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
      // The word loop stops in front of the eight bytes that hold a special one, or when fewer
      // than eight remain; the byte loop then walks up to the exact place.
      SkipPlainWords();
      while (p_ != end_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) FailAt(open, "unterminated string");
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\') return;
      // The table covers the other bytes below 0x80, so what passes this test is 0x80 or above and
      // must start a UTF-8 sequence.
      if (c < 0x20) Fail("control character in a string (it must be escaped)");
      SkipUtf8Sequence(c);
    }
  }

  // Eight bytes at a time while none of them is a quote, a backslash, a control byte or
  // the start of a UTF-8 sequence: digests and paths are long plain runs.
  void SkipPlainWords() {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    // Flags bytes that are zero; the XOR with a repeated character below turns each matching byte
    // into zero. A borrow may flag a further byte above a true match but never without one, which
    // is enough because the answer is just stop or go on.
    const auto has_zero_byte = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighs; };
    while (end_ - p_ >= 8) {
      std::uint64_t w;
      // memcpy reads the word at any alignment. Byte order does not matter, since nothing depends
      // on which of the eight bytes matched.
      std::memcpy(&w, p_, sizeof w);
      const std::uint64_t stop = has_zero_byte(w ^ (kOnes * '"')) |
                                 has_zero_byte(w ^ (kOnes * '\\')) |
                                 ((w - kOnes * 0x20) & ~w & kHighs) |  // a byte below 0x20
                                 (w & kHighs);
      if (stop != 0) return;
      p_ += 8;
    }
  }

  // The bounds of the second byte carry the special cases. E0 needs at least A0 and F0 at least
  // 90, else the form is overlong; ED allows up to 9F, which leaves out the surrogates, and F4 up
  // to 8F, which ends at U+10FFFF. C0, C1, stray continuation bytes and leads above F4 reach the
  // last branch.
  void SkipUtf8Sequence(unsigned char lead) {
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      Fail("invalid UTF-8 in a string");
    }
    // Has to come before the reads of p_[1] and beyond: a sequence cut off by the end of the text
    // fails here.
    if (static_cast<std::size_t>(end_ - p_) < length) Fail("invalid UTF-8 in a string");
    const auto second = static_cast<unsigned char>(p_[1]);
    bool ok = second >= low && second <= high;
    for (std::size_t i = 2; i < length; ++i) {
      const auto next = static_cast<unsigned char>(p_[i]);
      ok = ok && next >= 0x80 && next <= 0xBF;
    }
    if (!ok) Fail("invalid UTF-8 in a string");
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
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        FailAt(escape, "a high surrogate escape must be followed by a low one");
      }
      p_ += 2;
      const char32_t low = Hex4(escape);
      if (low < 0xDC00 || low > 0xDFFF) {
        FailAt(escape, "a high surrogate escape must be followed by a low one");
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      FailAt(escape, "a low surrogate escape without a high one before it");
    }
    AppendUtf8(scratch_, cp);
  }

  // Reads four digits at the cursor, which already stands behind the 'u', and moves past them on
  // success. The parameter serves the error position alone, so a fault is reported at the
  // backslash.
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
    // Offsets and lengths have 32 bits, so the arena may hold at most 4294967295 bytes; beyond
    // that the casts below would cut them.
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
    // The mask acts as a modulo because the cache has 1024 slots, a power of two. Length and bytes
    // are both compared, so two names that share a slot are never mixed up; they merely get stored
    // again.
    Span& slot = recent_keys_[KeyHash()(name) & (recent_keys_.size() - 1)];
    if (slot.len == name.size() &&
        std::memcmp(s_.arena.data() + slot.off, name.data(), name.size()) == 0) {
      return slot;  // the empty name matches the empty slot, which names it as well
    }
    slot = Store(name);
    return slot;
  }

  // Creates the node with its parent link but does not join it to the parent's chain of children;
  // the container does that through Link once the child is parsed.
  std::uint32_t Add(JsonKind kind, std::uint32_t parent, Span key) {
    if (s_.nodes.size() >= kNone - 1) throw JsonException("document too large");
    const auto index = static_cast<std::uint32_t>(s_.nodes.size());
    Node& n = s_.nodes.emplace_back();
    n.kind = kind;
    n.parent = parent;
    n.key_off = key.off;
    n.key_len = key.len;
    return index;
  }

  // Appends a child in constant time: `last` is the caller's tail of the chain, kNone before the
  // first child, and moves on to the new child.
  void Link(std::uint32_t parent, std::uint32_t& last, std::uint32_t child) {
    if (last == kNone) {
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
  JsonDocument::Storage& s_;
  std::string scratch_;
  static constexpr std::size_t kMaxInternedKey = 64;
  std::array<Span, 1024> recent_keys_{};
};

JsonDocument JsonDocument::Parse(std::string_view utf8) {
  // Without this test the mark would still be refused, as byte 0xef where a value is expected; the
  // separate message names the cause.
  if (utf8.starts_with("\xEF\xBB\xBF")) {
    throw JsonException("a byte-order mark is not allowed before the JSON value");
  }
  JsonDocument doc;
  // Decoded strings are never longer than the text they came from; pages reserved but never
  // written cost nothing.
  doc.storage_->arena.reserve(utf8.size());
  doc.storage_->nodes.ExpectAtMost(utf8.size());
  // If this throws, doc releases its storage on the way out, so a caller never receives half a
  // tree.
  JsonTreeBuilder(utf8, *doc.storage_).Build();
  return doc;
}

// ---- JsonValue ----

namespace {

// Supplies the last words of the sentence in Mismatch: 'must be a string, not an array'.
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

// Decides the form of a name in Path: a name that passes is written as .name, any other, the empty
// one included, in brackets and quotes.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_'; });
}

}  // namespace

// Accessors reach the private storage through the document's friendship.
#define WN6_NODE() (doc_->storage_->nodes[index_])

JsonKind JsonValue::Kind() const { return WN6_NODE().kind; }

// Climbs from the node to the root, collecting one part per level, then joins the parts in
// reverse. The third element of a root member 'files' gives $.files[2], a root member 'a-b' gives
// $['a-b'], and the root itself is $.
std::string JsonValue::Path() const {
  const auto& s = *doc_->storage_;
  std::vector<std::string> parts;
  for (std::uint32_t i = index_; s.nodes[i].parent != kNone; i = s.nodes[i].parent) {
    const auto& n = s.nodes[i];
    const auto& p = s.nodes[n.parent];
    std::string& part = parts.emplace_back();
    if (p.kind == JsonKind::Object) {
      const std::string_view key = s.Key(n);
      const bool plain = IsPlainName(key);
      part.append(plain ? "." : "['").append(key).append(plain ? "" : "']");
    } else {
      std::size_t position = 0;
      // Counting siblings takes time in proportion to the position. The calls of Path in this code
      // all build an error message, so normal reading does not pay for it.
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

// Null counts as an absent text here, unlike in the number and boolean accessors, which refuse it.
std::optional<std::string> JsonValue::AsText() const {
  const auto& n = WN6_NODE();
  if (n.kind == JsonKind::Null) return std::nullopt;
  if (n.kind != JsonKind::String) Mismatch("a string");
  return std::string(doc_->storage_->Str(n.v.s.off, n.v.s.len));
}

// The form of the token decides, not its value: 1.0 and 1e3 were stored as Float and are refused
// here although they are whole numbers.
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

// An integer marked out of range holds its value in d, other integers in i, so the mark must be
// tested before the union is read. Integers beyond 2^53 may be rounded.
double JsonValue::AsDouble() const {
  const auto& n = WN6_NODE();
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
  const char* arena = s.arena.data();
  for (std::uint32_t c = WN6_NODE().first_child; c != kNone; c = s.nodes[c].next_sibling) {
    const JsonDocument::Node& member = s.nodes[c];
    if (member.key_len != name.size() ||
        std::memcmp(arena + member.key_off, name.data(), name.size()) != 0) {
      continue;
    }
    // The scan goes on after a match so that a second member of the same name is noticed. Each
    // call therefore walks the whole chain; for many lookups in a large object one pass over
    // Members is cheaper.
    if (found) {
      throw JsonException("member '" + std::string(name) + "' appears twice in " +
                          JsonValue(doc_, index_).Path());
    }
    found = JsonValue(doc_, c);
  }
  return found;
}

// Returns the members in text order and without a check for duplicates, so a caller that must
// refuse repeated names has to test for them itself.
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

// A missing member and a null one both give nullopt; any other kind than a string throws.
std::optional<std::string> JsonObject::Text(std::string_view name) const {
  const auto v = Find(name);
  return v ? v->AsText() : std::nullopt;
}

std::string JsonObject::TextOrEmpty(std::string_view name) const {
  return Text(name).value_or(std::string());
}

// A missing member gives 0, but a null one throws, since AsInt64 takes no null. Int32 and Bool
// follow the same rule with 0 and false.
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

// Null is treated like a missing member here and in Array; a value of another kind still throws.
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
  // Counts years from March, so the leap day falls at the end and January and February belong to
  // the year before. For 1970-01-01 this gives year 1969, era 4, yoe 369, doy 306 and doe 135080;
  // 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first: year -1 gives -400 / 400
  // = -1 and yoe 399. Without the shift yoe would wrap as an unsigned number.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must lie within 1 to 12, as it indexes the table unchecked.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads a text from left to right. A failed Digits or Take leaves the position where it was, and
// Digits leaves its output untouched, so the caller can try another form at the same place.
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
  char Peek() const { return pos_ < t_.size() ? t_[pos_] : '\0'; }

 private:
  std::string_view t_;
  std::size_t pos_ = 0;
};

}  // namespace

UtcTime UtcNow() {
  return std::chrono::time_point_cast<UtcTicks>(std::chrono::system_clock::now());
}

// The start of year 1 lies 719162 days before 1970, that is at -62135596800 seconds.
JsonDateTime JsonDateTime::Min() {
  return {UtcTime(std::chrono::duration_cast<UtcTicks>(
              std::chrono::seconds(DaysFromCivil(1, 1, 1) * 86400))),
          std::chrono::minutes(0)};
}

std::optional<JsonDateTime> ParseIso8601(std::string_view text) {
  Cursor c(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t fraction_ns = 0;
  if (!c.Digits(4, year) || !c.Take('-') || !c.Digits(2, month) || !c.Take('-') ||
      !c.Digits(2, day)) {
    return std::nullopt;
  }
  // The month is tested before DaysInMonth is called, and the short-circuit keeps a bad month away
  // from its table.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return std::nullopt;
  }
  // Empty means that the text names no offset, which differs from an offset of 0. A date without a
  // time leaves it empty as well.
  std::optional<int> offset_minutes;
  if (c.Take('T')) {
    if (!c.Digits(2, hour) || !c.Take(':') || !c.Digits(2, minute)) return std::nullopt;
    if (c.Take(':')) {
      if (!c.Digits(2, second)) return std::nullopt;
      if (c.Take('.')) {
        int digits = 0;
        // Weight of the first fraction digit in nanoseconds: .5 gives 5 * 100000000. From the
        // tenth digit on the scale is 0, so further digits are accepted, up to 16 in all, but add
        // nothing.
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
      // Consumes whichever sign is there. For -05:30 the sign is -1 and the offset becomes -(5 *
      // 60 + 30) = -330 minutes.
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
    // A negative value asks mktime to work out by itself whether daylight saving time applies at
    // that wall time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // local_seconds treats the wall time as if it were UTC, so its distance from the true instant
    // is the offset: two hours ahead of UTC the difference is 7200 seconds, or 120 minutes.
    offset_minutes = static_cast<int>((local_seconds - static_cast<std::int64_t>(t)) / 60);
  }
  // A positive offset means local clocks are ahead, so it is subtracted: 12:00 at +02:00 is 10:00
  // UTC.
  const std::int64_t utc_seconds = local_seconds - std::int64_t{*offset_minutes} * 60;
  // The instant itself must lie in the years 1 to 9999, not only its wall time.
  constexpr std::int64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z
  // 0001-01-01T00:00+01:00 passes the checks on its fields but is refused here, because its
  // instant falls in the year before.
  if (utc_seconds < DaysFromCivil(1, 1, 1) * 86400 || utc_seconds > kLastSecond) {
    return std::nullopt;
  }
  JsonDateTime result;
  // One tick is 100 ns, so the division drops the eighth and ninth fraction digits without
  // rounding.
  result.utc = UtcTime(std::chrono::duration_cast<UtcTicks>(std::chrono::seconds(utc_seconds)) +
                       UtcTicks(fraction_ns / 100));
  result.offset = std::chrono::minutes(*offset_minutes);
  return result;
}

std::string FormatIso8601(const JsonDateTime& value) {
  using namespace std::chrono;
  const auto local = value.utc + value.offset;
  // floor rounds toward the past, so an instant before 1970 gets the right day and a time of day
  // that is not negative; a plain cast would round toward 1970.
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
  if (ticks != 0) {
    // Padding to seven digits keeps the place value: 5000000 ticks give .5000000, cut to .5, and 1
    // tick gives .0000001. The trimming stops at a digit other than zero, as ticks is not 0.
    std::snprintf(buf, sizeof buf, ".%07lld", ticks);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  const long total = static_cast<long>(value.offset.count());
  // The sign comes from the total, not from the hours: -30 minutes has 0 hours and must still
  // print as -00:30.
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", total < 0 ? '-' : '+', std::labs(total) / 60,
                std::labs(total) % 60);
  return out + buf;
}

// ---- Writer ----

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  // Runs of characters that need no escape are copied whole.
  const auto plain = [](unsigned char c) {
    // Bytes from 0x80 are copied without a check, so the caller has to pass valid UTF-8 if the
    // result is to be read back by Parse. DEL is escaped although the reader takes it raw.
    return c >= 0x20 && c != '"' && c != '\\' && c != 0x7F;
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t run = i;
    while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
    out.append(text.data() + i, run - i);
    if (run == text.size()) break;
    // Steps over the byte that is escaped below, so the next run starts behind it.
    i = run + 1;
    const auto c = static_cast<unsigned char>(text[run]);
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
      default:  // the other control characters and DEL
        out += "\\u00";
        AppendHexLower(out, c);
    }
  }
  out += '"';
}

// An indent_ of 0 or less selects compact output without line breaks. The depth comes from
// levels_, so the order of this call and a push or pop decides the indentation.
void JsonWriter::NewLine() {
  if (indent_ <= 0) return;
  out_ += newline_;
  out_.append(levels_.size() * static_cast<std::size_t>(indent_), ' ');
}

// Called before each value and each key. A value right after its key needs no separator, since Key
// has already written the comma, the line break and the colon; a value at the top level needs none
// either.
void JsonWriter::BeforeValue() {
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

// Must close a level opened by BeginObject, as back() needs one. The level is popped before the
// line break so the brace lines up with the outer level; an object without members stays {}.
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

// Writes the separator of the whole member, then sets after_key_ so that the value joins directly.
// A value has to follow before the next Key, which would otherwise skip its comma.
JsonWriter& JsonWriter::Key(std::string_view name) {
  BeforeValue();
  AppendJsonString(out_, name);
  out_ += indent_ > 0 ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
  BeforeValue();
  AppendJsonString(out_, text);
  return *this;
}

JsonWriter& JsonWriter::String(const std::optional<std::string>& text) {
  // The explicit string_view is needed: a plain std::string converts to the parameter types of
  // both overloads, and the call would be ambiguous.
  return text ? String(std::string_view(*text)) : Null();
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  BeforeValue();
  // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of room
  // and its error code needs no test.
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, result.ptr);
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  BeforeValue();
  if (!std::isfinite(value)) {
    out_ += "null";  // JSON has no NaN or infinity
    return *this;
  }
  char buf[64];
  // Gives the shortest text that reads back as the same double, whatever the locale. A whole value
  // such as 1.0 is written as 1 and returns from the parser as an Integer, which AsDouble accepts.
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
