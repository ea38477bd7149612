#pragma once

// Which queued frame a free decoder takes next. Creating a file and moving it into place
// lock the folder it is in, so decoders that write in one folder at once mostly wait for
// each other in the kernel; a decoder that takes a frame of a folder nobody else writes in
// runs free. Each connection queues its frames in its own order (a pack's frames, which
// walk the folders in path order), and the decoder chooses only among the first frame of
// each connection's queue: the order within a connection stays as it was handed over.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace wn6::update {

// A folder as the decoders tell them apart: a hash of its path. Two folders that share a
// hash only cost the preference, never the work.
using FolderKey = std::uint64_t;
inline constexpr FolderKey kNoFolder = 0;  // unknown: never counts as busy

// The key of the folder `path` (a release path) is written in; never kNoFolder.
FolderKey FolderKeyOfPath(std::string_view path);

// The first queued frame of one connection.
struct QueuedFront {
  FolderKey folder = kNoFolder;
  // Times a decoder took another connection's frame while this one was first.
  std::uint32_t passed_over = 0;
};

// The index into `fronts` (not empty) of the frame to take, given the folders the busy
// decoders write in (one entry for each): a front passed over `max_passed_over` times or
// more, the most passed over first, so that no frame waits for ever; else the front whose
// folder the fewest busy decoders write in. Ties go to the earlier front: the connections
// that come first run ahead, so the connections spread over the folders instead of walking
// them side by side.
std::size_t ChooseFront(std::span<const QueuedFront> fronts, std::span<const FolderKey> writing,
                        std::uint32_t max_passed_over);

}  // namespace wn6::update
