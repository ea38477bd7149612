#pragma once

// The compact tree the JSON reader builds and the document's accessors walk: one small node
// per value in fixed blocks, every string's bytes in one arena. Internal to the JSON layer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "update/format/json_document.h"

namespace wn6::update {

inline constexpr std::uint32_t kNoJsonNode = std::numeric_limits<std::uint32_t>::max();

// Values that are JSON by the grammar but that no reader may take: a number beyond the range
// of a double, a string (or member name) with an unpaired surrogate escape. The reader keeps
// them as faults instead of refusing the text, so a member that nobody reads, one a newer
// publisher added, cannot make a whole document unreadable; reading the value itself still
// refuses it, with the message the reader would have given.
enum JsonFaultFlag : std::uint8_t {
  kJsonValueFault = 1,  // the value itself
  kJsonNameFault = 2,   // the member name it stands under
};

struct JsonFault {
  std::uint32_t node;
  JsonFaultFlag flag;
  std::uint64_t offset;  // of the byte at fault in the text
  std::string_view problem;
};

// The reader's refusal of the byte at `offset`; the same words for a fault found at once and
// one kept until its value is read.
inline JsonException JsonErrorAt(std::uint64_t offset, std::string_view problem) {
  return JsonException("invalid JSON at byte " + std::to_string(offset) + ": " +
                       std::string(problem));
}

struct JsonNode {
  JsonKind kind = JsonKind::Null;
  bool out_of_range = false;  // an integer beyond the signed 64-bit range
  std::uint8_t faults = 0;    // JsonFaultFlag bits; the details are in JsonTree::faults
  std::uint32_t parent = kNoJsonNode;
  std::uint32_t first_child = kNoJsonNode;
  std::uint32_t next_sibling = kNoJsonNode;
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
class JsonNodeStore {
 public:
  using Node = JsonNode;
  static constexpr std::size_t kBlockBits = 14;
  static constexpr std::size_t kBlockSize = std::size_t{1} << kBlockBits;

  Node& operator[](std::size_t i) { return blocks_[i >> kBlockBits][i & (kBlockSize - 1)]; }
  const Node& operator[](std::size_t i) const {
    return blocks_[i >> kBlockBits][i & (kBlockSize - 1)];
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Node& back() { return (*this)[size_ - 1]; }
  Node& emplace_back() {
    if (size_ == capacity_) Grow();
    return *new (&(*this)[size_++]) Node();
  }

  // Sizes the first block for a document of at most `count` values, so a small document
  // does not pay for a whole block. A text of n bytes holds at most n values (each starts
  // at a byte of its own).
  void ExpectAtMost(std::size_t count) {
    first_block_ = std::clamp<std::size_t>(count, 1, kBlockSize);
  }

 private:
  void Grow() {
    if (capacity_ != 0 && capacity_ < kBlockSize) {
      // More values than expected after all: widen the first block to the full size.
      Block wide = NewBlock(kBlockSize);
      std::uninitialized_copy_n(blocks_.front().get(), size_, wide.get());
      blocks_.front() = std::move(wide);
      capacity_ = kBlockSize;
      return;
    }
    const std::size_t length = blocks_.empty() ? first_block_ : kBlockSize;
    blocks_.push_back(NewBlock(length));
    capacity_ += length;
  }

  // Storage for nodes, constructed only as they are added: a block's pages are touched
  // only once the document reaches them.
  static_assert(std::is_trivially_destructible_v<Node>);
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

struct JsonTree {
  JsonNodeStore nodes;
  std::string arena;
  std::vector<JsonFault> faults;  // in node order

  // The node of a value being read: a fault kept for it is refused now.
  const JsonNode& Read(std::uint32_t index) const {
    const JsonNode& n = nodes[index];
    if (n.faults & kJsonValueFault) ThrowFault(index, kJsonValueFault);
    return n;
  }

  [[noreturn]] void ThrowFault(std::uint32_t node, JsonFaultFlag flag) const {
    const auto it =
        std::lower_bound(faults.begin(), faults.end(), node,
                         [](const JsonFault& f, std::uint32_t n) { return f.node < n; });
    for (auto f = it; f != faults.end() && f->node == node; ++f) {
      if (f->flag == flag) throw JsonErrorAt(f->offset, f->problem);
    }
    throw JsonException("invalid JSON");  // a flag without its record: never written so
  }

  std::string_view Str(std::uint32_t off, std::uint32_t len) const {
    return std::string_view(arena).substr(off, len);
  }
  std::string_view Key(const JsonNode& n) const { return Str(n.key_off, n.key_len); }
};

}  // namespace wn6::update
