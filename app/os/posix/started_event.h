#pragma once

// The event a new launcher build sets once it runs: the old launcher listens on the socket
// "hWN6Launcher.started.<old pid>" in the runtime folder before it starts the new build, and
// counts as ready only a connection made by that very child (its pid, our user), so no other
// program can make the old launcher give way.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/os/posix/child_process.h"
#include "update/base/unique_fd.h"

namespace wn6::app {

// "hWN6Launcher.started.<pid>".
std::string StartedEventName(pid_t old_pid);

class StartedListener final {
 public:
  // Listens on the event of `own_pid` in `folder`. LocalFileException on failure.
  StartedListener(const std::filesystem::path& folder, pid_t own_pid);
  // Closes the socket and removes its name.
  ~StartedListener();
  StartedListener(const StartedListener&) = delete;
  StartedListener& operator=(const StartedListener&) = delete;

  enum class Wake { Ready, ChildEnded, TimedOut };
  // Waits up to `slice` for the child's signal or its end; a signal sent just before the
  // end still counts as ready.
  Wake WaitFor(const ChildProcess& child, std::chrono::milliseconds slice);

 private:
  std::filesystem::path path_;
  update::UniqueFd socket_;
};

// New side: sets the event of `old_pid`; silent when nobody listens.
void SignalStartedEvent(const std::filesystem::path& folder, pid_t old_pid);

}  // namespace wn6::app
