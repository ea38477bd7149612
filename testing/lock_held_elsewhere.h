#pragma once

// Another process holding an exclusive flock on a file, as a second launcher holds a game
// folder's lock, until it is let go.

#include <sys/types.h>

#include <filesystem>

#include "update/base/unique_fd.h"

namespace wn6::testing {

class LockHeldElsewhere {
 public:
  // Starts a child that creates `file` if need be and locks it; returns once the lock is
  // held. Throws std::runtime_error when the child could not take it.
  explicit LockHeldElsewhere(const std::filesystem::path& file);
  ~LockHeldElsewhere();
  LockHeldElsewhere(const LockHeldElsewhere&) = delete;
  LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

  // Lets the child end, and its lock with it, and reaps it. True when it ended cleanly.
  bool Release();

 private:
  pid_t child_ = -1;
  update::UniqueFd release_;  // the child holds the lock until this end is closed
};

}  // namespace wn6::testing
