#pragma once

// The download planning's units: one zstd frame of a pack with the manifest entries it
// decodes to, and the run of frames of one pack fetched by a single range request.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "update/format/release_documents.h"

namespace wn6::update {

// The entries a frame decodes to. Almost every frame has one, which is held in place: a list
// of its own for each of a hundred thousand frames would cost a heap block each.
class FrameFiles {
 public:
  FrameFiles() = default;
  FrameFiles(std::initializer_list<const FileEntry*> files) {
    for (const FileEntry* file : files) push_back(file);
  }

  void push_back(const FileEntry* file) {
    if (many_.empty() && one_ == nullptr) {
      one_ = file;
      return;
    }
    if (many_.empty()) many_.push_back(one_);
    many_.push_back(file);
  }
  // The room the list grew into goes back.
  void shrink_to_fit() { many_.shrink_to_fit(); }

  const FileEntry* const* begin() const { return many_.empty() ? &one_ : many_.data(); }
  const FileEntry* const* end() const { return begin() + size(); }
  std::size_t size() const {
    if (!many_.empty()) return many_.size();
    return one_ == nullptr ? 0 : 1;
  }
  bool empty() const { return size() == 0; }
  const FileEntry* front() const { return *begin(); }
  const FileEntry* operator[](std::size_t i) const { return begin()[i]; }

  bool operator==(const FrameFiles& other) const {
    return std::equal(begin(), end(), other.begin(), other.end());
  }

 private:
  const FileEntry* one_ = nullptr;  // the only entry while many_ is empty
  std::vector<const FileEntry*> many_;
};

// A plan refers to the entries it was made from (the check's, which outlive the apply)
// instead of copying them: a release of a hundred thousand small files is not held twice.
struct Frame {
  std::string_view pack;    // the id held by the entries
  std::int64_t offset = 0;  // first byte of the frame in the pack
  std::int64_t csize = 0;   // compressed length
  // Entries with equal content share one frame; each of them is written from it.
  FrameFiles files;

  bool operator==(const Frame&) const = default;
  std::string ToString() const;
};

struct RangeJob {
  std::string pack;
  std::vector<Frame> frames;  // ascending offsets, never empty

  // The first byte of the request and one past its last.
  std::int64_t Start() const { return frames.front().offset; }
  std::int64_t End() const { return frames.back().offset + frames.back().csize; }

  bool operator==(const RangeJob&) const = default;
  std::string ToString() const;
};

}  // namespace wn6::update
