#pragma once

// Reads a small file of the launcher's own (the uninstall entry) or of the user's (their
// folder configuration) whole, with a size limit, and never anything but a regular file: a
// FIFO or a device at the name is refused without waiting on it.

#include <cstddef>
#include <filesystem>
#include <string>

namespace wn6::app {

enum class FollowLinks { No, Yes };

struct BoundedRead {
  enum class Outcome {
    Read,     // `bytes` holds the file
    Missing,  // nothing at the name (or a folder on the way is missing)
    Refused,  // a link (when not followed), not a regular file, too large, or a read error
  };
  Outcome outcome = Outcome::Missing;
  std::string bytes;
  std::string reason;  // Refused: why, for messages
};

BoundedRead ReadBoundedFile(const std::filesystem::path& path, std::size_t limit,
                            FollowLinks follow);

}  // namespace wn6::app
