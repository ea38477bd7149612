#include "update/format/manifest_records.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "update/base/ascii.h"
#include "update/base/utf8.h"
#include "update/format/json_document.h"

namespace wn6::update {

namespace {

// Thrown inside the reader when the text is not one it answers for; never leaves this file.
struct StepAside {};

// Bytes a string may hold as they are: printable ASCII except the quote and the backslash.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// A list of the manifest as the tree reader's list rules see it.
struct ListSeen {
  bool present = false;  // an array (null or absent is no list)
  bool null_entry = false;
};

// Known members of one object, each allowed once: a second one is the tree's to refuse.
class MemberSet {
 public:
  void Take(unsigned bit) {
    if (seen_ & (1u << bit)) throw StepAside{};
    seen_ |= 1u << bit;
  }

 private:
  unsigned seen_ = 0;
};

// A strict pull reader over the subset of JSON that plain manifests use: strings without
// escapes (UTF-8 checked), integers in the signed 64-bit range, the literals, objects and
// arrays. Values it skips are checked by the same grammar as the tree reader's, so a text it
// accepts is one the tree accepts too.
class OnePassManifestReader {
 public:
  explicit OnePassManifestReader(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()) {}

  ManifestRecords Read() {
    SkipWhiteSpace();
    if (Peek() != '{') throw StepAside{};  // null, another kind or nothing: the tree says which
    ManifestRecords records;
    ReleaseManifest& m = records.manifest;
    m.schema.clear();  // made whole: no schema in the text is the empty one
    ListSeen packs;
    ListSeen files;
    ListSeen remove;
    MemberSet known;
    ForEachMember(0, [&](std::string_view name) {
      if (name == "schema") {
        known.Take(0);
        m.schema = TextOrEmpty();
      } else if (name == "release_id") {
        known.Take(1);
        m.release_id = TextOrEmpty();
      } else if (name == "sequence") {
        known.Take(2);
        m.sequence = Integer();
      } else if (name == "packs") {
        known.Take(3);
        packs = ReadList(m.packs, [&] { return ReadPack(); });
      } else if (name == "files") {
        known.Take(4);
        // The records stay for the whole check and apply, and the text is held beside them
        // while they are read: a list that grew by doubling would hold room for up to as
        // many records again, and its last move two copies at once. Counted first, the list
        // is made once, at its size.
        m.files.reserve(CountElements());
        files = ReadList(m.files, [&] { return ReadFile(); });
      } else if (name == "remove") {
        known.Take(5);
        remove = ReadList(m.remove, [&] { return Text(); });
      } else {
        SkipValue(1);
      }
    });
    SkipWhiteSpace();
    if (p_ != end_) throw StepAside{};
    records.defect = FirstDefect({{"packs", packs}, {"files", files}, {"remove", remove}});
    return records;
  }

 private:
  char Peek() const { return p_ != end_ ? *p_ : '\0'; }

  void Expect(char c) {
    if (Peek() != c) throw StepAside{};
    ++p_;
  }

  void SkipWhiteSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Calls `member(name)` with the cursor on each member's value; `member` reads the value.
  // `depth` counts the containers around the object, as the tree reader counts them.
  template <class Member>
  void ForEachMember(int depth, Member&& member) {
    if (depth >= JsonDocument::kMaxDepth) throw StepAside{};
    Expect('{');
    SkipWhiteSpace();
    if (Peek() == '}') {
      ++p_;
      return;
    }
    for (;;) {
      const std::string_view name = PlainString();
      SkipWhiteSpace();
      Expect(':');
      SkipWhiteSpace();
      member(name);
      SkipWhiteSpace();
      if (Peek() == '}') break;
      Expect(',');
      SkipWhiteSpace();
    }
    ++p_;
  }

  // Calls `element()` with the cursor on each element of the array at the cursor.
  template <class Element>
  void ForEachElement(int depth, Element&& element) {
    if (depth >= JsonDocument::kMaxDepth) throw StepAside{};
    Expect('[');
    SkipWhiteSpace();
    if (Peek() == ']') {
      ++p_;
      return;
    }
    for (;;) {
      element();
      SkipWhiteSpace();
      if (Peek() == ']') break;
      Expect(',');
      SkipWhiteSpace();
    }
    ++p_;
  }

  // A list member of the root (depth 1): null counts as no list, a null entry is left out
  // and noted, any other value is read by `read`.
  template <class T, class ReadItem>
  ListSeen ReadList(std::vector<T>& items, ReadItem read_item) {
    ListSeen seen;
    if (TakeNull()) return seen;
    seen.present = true;
    ForEachElement(1, [&] {
      if (TakeNull()) {
        seen.null_entry = true;
        return;
      }
      items.push_back(read_item());
    });
    return seen;
  }

  // The number of elements of the list at the cursor, which stays where it is (none for
  // null). The elements are skipped by the same grammar that reads them.
  std::size_t CountElements() {
    const char* const at = p_;
    std::size_t count = 0;
    if (!TakeNull()) {
      ForEachElement(1, [&] {
        ++count;
        SkipValue(2);
      });
    }
    p_ = at;
    return count;
  }

  static std::string FirstDefect(
      std::initializer_list<std::pair<std::string_view, ListSeen>> lists) {
    for (const auto& [name, seen] : lists) {
      if (!seen.present) return "manifest has no '" + std::string(name) + "' list";
      if (seen.null_entry) return "manifest '" + std::string(name) + "' list holds a null entry";
    }
    return {};
  }

  PackEntry ReadPack() {
    PackEntry pack;
    MemberSet known;
    ForEachMember(2, [&](std::string_view name) {
      if (name == "id") {
        known.Take(0);
        pack.id = TextOrEmpty();
      } else if (name == "size") {
        known.Take(1);
        pack.size = Integer();
      } else {
        SkipValue(3);
      }
    });
    return pack;
  }

  // Made whole: an absent member has the empty value of its kind, not the fresh one.
  FileEntry ReadFile() {
    FileEntry file;
    file.layer.clear();
    MemberSet known;
    ForEachMember(2, [&](std::string_view name) {
      if (name == "path") {
        known.Take(0);
        file.path = TextOrEmpty();
      } else if (name == "size") {
        known.Take(1);
        file.size = Integer();
      } else if (name == "sha256") {
        known.Take(2);
        file.sha256 = TakeNull() ? Sha256Text() : Sha256Text(PlainString());
      } else if (name == "pack") {
        known.Take(3);
        if (TakeNull()) {
          file.pack.reset();
        } else {
          file.pack = pack_ids_.Get(PlainString());
        }
      } else if (name == "offset") {
        known.Take(4);
        file.offset = Integer();
      } else if (name == "csize") {
        known.Take(5);
        file.csize = Integer();
      } else if (name == "critical") {
        known.Take(6);
        file.critical = Flag();
      } else if (name == "layer") {
        known.Take(7);
        file.layer = TextOrEmpty();
      } else {
        SkipValue(3);
      }
    });
    return file;
  }

  bool TakeNull() {
    if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
      p_ += 4;
      return true;
    }
    return false;
  }

  std::string TextOrEmpty() { return TakeNull() ? std::string() : Text(); }
  std::string Text() { return std::string(PlainString()); }

  bool Flag() {
    if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
      p_ += 4;
      return true;
    }
    if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
      p_ += 5;
      return false;
    }
    throw StepAside{};
  }

  // A JSON integer token in the signed 64-bit range; a fraction, an exponent or a wider
  // value is the tree's.
  std::int64_t Integer() {
    const bool negative = Peek() == '-';
    if (negative) ++p_;
    if (!IsAsciiDigit(Peek())) throw StepAside{};
    std::uint64_t magnitude = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max() / 10 - 1;
      while (IsAsciiDigit(Peek())) {
        if (magnitude > kLimit) throw StepAside{};
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p_ - '0');
        ++p_;
      }
    }
    if (Peek() == '.' || Peek() == 'e' || Peek() == 'E') throw StepAside{};
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
      if (magnitude > kMax + 1) throw StepAside{};
      return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > kMax) throw StepAside{};
    return static_cast<std::int64_t>(magnitude);
  }

  // The string at the cursor as it stands in the text: one with an escape, a control byte
  // or bytes that are no well-formed UTF-8 is the tree's.
  std::string_view PlainString() {
    Expect('"');
    const char* const start = p_;
    for (;;) {
      while (p_ != end_ && kPlainStringByte[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) throw StepAside{};
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') break;
      if (c < 0x80) throw StepAside{};  // a backslash or a control byte
      SkipUtf8Sequence();
    }
    const std::string_view text(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return text;
  }

  // The same bounds as the tree reader's, so both refuse the same texts.
  void SkipUtf8Sequence() {
    const std::size_t length = WellFormedSequenceLength(p_, end_);
    if (length == 0) throw StepAside{};
    p_ += length;
  }

  // A value no record reads. Every number the grammar allows is fine here: the tree keeps
  // one out of range as a fault that only reading it would raise.
  void SkipValue(int depth) {
    switch (Peek()) {
      case '{':
        return ForEachMember(depth, [&](std::string_view) { SkipValue(depth + 1); });
      case '[':
        return ForEachElement(depth, [&] { SkipValue(depth + 1); });
      case '"':
        PlainString();
        return;
      case 't':
      case 'f':
        Flag();
        return;
      case 'n':
        if (!TakeNull()) throw StepAside{};
        return;
      default:
        SkipNumber();
    }
  }

  void SkipNumber() {
    if (Peek() == '-') ++p_;
    if (Peek() == '0') {
      ++p_;
    } else if (IsAsciiDigit(Peek())) {
      while (IsAsciiDigit(Peek())) ++p_;
    } else {
      throw StepAside{};
    }
    if (Peek() == '.') {
      ++p_;
      if (!IsAsciiDigit(Peek())) throw StepAside{};
      while (IsAsciiDigit(Peek())) ++p_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++p_;
      if (Peek() == '+' || Peek() == '-') ++p_;
      if (!IsAsciiDigit(Peek())) throw StepAside{};
      while (IsAsciiDigit(Peek())) ++p_;
    }
  }

  const char* p_;
  const char* const end_;
  SharedTexts pack_ids_;  // every entry of a pack holds the one id
};

}  // namespace

std::optional<ManifestRecords> ReadManifestRecordsInOnePass(std::string_view text) {
  try {
    return OnePassManifestReader(text).Read();
  } catch (const StepAside&) {
    return std::nullopt;
  }
}

}  // namespace wn6::update
