// Our JSON reader must accept exactly what nlohmann's strict parser accepts (apart from the
// byte-order mark, the nesting limit and a NUL after the value, which we refuse on purpose)
// and build the same values: kinds, member names in order (duplicates included), strings
// byte for byte, integers exactly, doubles bit for bit. Any difference aborts.
//
// nlohmann refuses a number beyond a double and an unpaired surrogate escape as it parses;
// our reader keeps them on their values and refuses them when they are read, so that a
// member no parser asks for is passed over. Comparing reads every value and name, so
// "parse, then read everything" is what must match nlohmann, and a refusal that only
// reading gives must be one of those kept faults.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/format/json_document.h"

namespace {

using wn6::update::JsonDocument;
using wn6::update::JsonException;
using wn6::update::JsonKind;
using wn6::update::JsonValue;

struct Expected {
  enum class Kind { Null, Bool, Signed, Unsigned, Float, String, Array, Object } kind;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string s;
  std::vector<std::string> keys;  // objects only
  std::vector<Expected> children;
};

// Records nlohmann's SAX events as a plain tree. A container is only ever appended to while
// it is the innermost open one, so the pointers on the stack stay valid.
class Recorder {
 public:
  using json = nlohmann::json;

  bool null() { return Add({Expected::Kind::Null}); }
  bool boolean(bool value) {
    Expected e{Expected::Kind::Bool};
    e.b = value;
    return Add(std::move(e));
  }
  bool number_integer(std::int64_t value) {
    Expected e{Expected::Kind::Signed};
    e.i = value;
    return Add(std::move(e));
  }
  bool number_unsigned(std::uint64_t value) {
    Expected e{Expected::Kind::Unsigned};
    e.u = value;
    return Add(std::move(e));
  }
  bool number_float(double value, const std::string&) {
    Expected e{Expected::Kind::Float};
    e.d = value;
    return Add(std::move(e));
  }
  bool string(std::string& value) {
    Expected e{Expected::Kind::String};
    e.s = value;
    return Add(std::move(e));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(Expected::Kind::Object); }
  bool key(std::string& name) {
    stack_.back()->keys.push_back(name);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Expected::Kind::Array); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  const Expected& root() const { return root_; }
  bool too_deep() const { return too_deep_; }

 private:
  bool Add(Expected e) {
    if (stack_.empty()) {
      root_ = std::move(e);
      return true;
    }
    stack_.back()->children.push_back(std::move(e));
    return true;
  }
  bool Open(Expected::Kind kind) {
    if (static_cast<int>(stack_.size()) >= JsonDocument::kMaxDepth) too_deep_ = true;
    Add({kind});
    stack_.push_back(stack_.empty() ? &root_ : &stack_.back()->children.back());
    return true;
  }
  bool Close() {
    stack_.pop_back();
    return true;
  }

  Expected root_{Expected::Kind::Null};
  std::vector<Expected*> stack_;
  bool too_deep_ = false;
};

[[noreturn]] void Differ(const JsonValue& value, const char* what) {
  std::fprintf(stderr, "json_parse_fuzz: %s at %s\n", what, value.Path().c_str());
  std::abort();
}

void Compare(const JsonValue& value, const Expected& e) {
  using K = Expected::Kind;
  switch (value.Kind()) {
    case JsonKind::Null:
      if (e.kind != K::Null) Differ(value, "null differs");
      return;
    case JsonKind::Bool:
      if (e.kind != K::Bool || value.AsBool() != e.b) Differ(value, "boolean differs");
      return;
    case JsonKind::Integer: {
      constexpr auto kInt64Max =
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      std::int64_t i = 0;
      try {
        i = value.AsInt64();
      } catch (const JsonException&) {
        // Beyond the signed range: only an unsigned integer, kept as its double.
        if (e.kind != K::Unsigned || e.u <= kInt64Max ||
            std::bit_cast<std::uint64_t>(value.AsDouble()) !=
                std::bit_cast<std::uint64_t>(static_cast<double>(e.u))) {
          Differ(value, "out-of-range integer differs");
        }
        return;
      }
      const bool same =
          (e.kind == K::Signed && e.i == i) ||
          (e.kind == K::Unsigned && e.u <= kInt64Max && static_cast<std::int64_t>(e.u) == i);
      if (!same) Differ(value, "integer differs");
      return;
    }
    case JsonKind::Float:
      if (e.kind != K::Float ||
          std::bit_cast<std::uint64_t>(value.AsDouble()) != std::bit_cast<std::uint64_t>(e.d)) {
        Differ(value, "double differs");
      }
      return;
    case JsonKind::String:
      if (e.kind != K::String || value.AsText() != e.s) Differ(value, "string differs");
      return;
    case JsonKind::Array: {
      const auto elements = value.AsArray().Elements();
      if (e.kind != K::Array || elements.size() != e.children.size() ||
          value.AsArray().Size() != e.children.size()) {
        Differ(value, "array differs");
      }
      for (std::size_t i = 0; i < elements.size(); ++i) Compare(elements[i], e.children[i]);
      return;
    }
    case JsonKind::Object: {
      const auto members = value.AsObject().Members();
      if (e.kind != K::Object || members.size() != e.children.size() ||
          e.keys.size() != e.children.size() || value.AsObject().Size() != e.children.size()) {
        Differ(value, "object differs");
      }
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].name != e.keys[i]) Differ(members[i].value, "member name differs");
        Compare(members[i].value, e.children[i]);
      }
      return;
    }
  }
  Differ(value, "unknown kind");
}

void ReadEverything(const JsonValue& value) {
  switch (value.Kind()) {
    case JsonKind::Float:
      value.AsDouble();
      return;
    case JsonKind::String:
      value.AsText();
      return;
    case JsonKind::Array:
      for (const JsonValue& element : value.AsArray().Elements()) ReadEverything(element);
      return;
    case JsonKind::Object:
      for (const auto& member : value.AsObject().Members()) ReadEverything(member.value);
      return;
    default:
      return;
  }
}

// The refusals the reader keeps on a value until it is read.
bool IsKeptFault(std::string_view message) {
  for (const std::string_view problem : {": number out of the range of a double",
                                         ": a high surrogate escape must be followed by a low one",
                                         ": a low surrogate escape without a high one before it"}) {
    if (message.ends_with(problem)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  Recorder recorder;
  const bool oracle_ok = nlohmann::json::sax_parse(text.begin(), text.end(), &recorder,
                                                   nlohmann::json::input_format_t::json,
                                                   /*strict=*/true, /*ignore_comments=*/false);
  // nlohmann skips a byte-order mark, has no depth limit and takes a NUL byte after the
  // value for the end of the text, ignoring whatever follows; we refuse all three. (A NUL
  // inside a string or value it refuses itself, so any NUL in a text it accepts trails.)
  const bool expect_ok = oracle_ok && !recorder.too_deep() && !text.starts_with("\xEF\xBB\xBF") &&
                         text.find('\0') == std::string_view::npos;

  bool parsed = false;
  try {
    const JsonDocument doc = JsonDocument::Parse(text);
    parsed = true;
    if (expect_ok) {
      Compare(doc.Root(), recorder.root());
    } else {
      // nlohmann's tree stops at its refusal: nothing to compare with, only everything to read.
      ReadEverything(doc.Root());
      std::fprintf(stderr, "json_parse_fuzz: accepted what nlohmann refuses\n");
      std::abort();
    }
  } catch (const JsonException& e) {
    if (expect_ok) {
      std::fprintf(stderr, "json_parse_fuzz: refused what nlohmann accepts: %s\n", e.what());
      std::abort();
    }
    const std::string_view message = e.Message();
    if (parsed && !IsKeptFault(message)) {
      std::fprintf(stderr, "json_parse_fuzz: reading refused what parsing should have: %s\n",
                   e.what());
      std::abort();
    }
    // Every refusal names where it happened, within the text.
    constexpr std::string_view kPrefix = "invalid JSON at byte ";
    if (message.starts_with(kPrefix)) {
      const std::size_t offset = std::strtoull(message.data() + kPrefix.size(), nullptr, 10);
      if (offset > size) std::abort();
    } else if (!message.starts_with("a byte-order mark")) {
      std::fprintf(stderr, "json_parse_fuzz: unexpected message: %s\n", e.what());
      std::abort();
    }
  }
  return 0;
}
