#pragma once

// The download planning's units: one zstd frame of a pack with the manifest entries it
// decodes to, and the run of frames of one pack fetched by a single range request.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "update/format/release_documents.h"

namespace wn6::update {

// A plan refers to the entries it was made from (the check's, which outlive the apply)
// instead of copying them: a release of a hundred thousand small files is not held twice.
struct Frame {
  std::string_view pack;    // the id held by the entries
  std::int64_t offset = 0;  // first byte of the frame in the pack
  std::int64_t csize = 0;   // compressed length
  // Entries with equal content share one frame; each of them is written from it.
  std::vector<const FileEntry*> files;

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
