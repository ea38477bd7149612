#pragma once

// A child program started directly (no shell) and watched through a pidfd, so its exit can
// be polled beside other descriptors and a kill can never hit a recycled process id. It is
// reaped by its own pid only, never by a wait for any child.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/base/unique_fd.h"

namespace wn6::app {

class ChildProcess final {
 public:
  // Runs `exe` with `args` (argv[0] is `exe`) in `working_folder`, with this process's
  // environment, inheriting only descriptors 0 to 2, with every signal at its default and
  // none blocked (this process ignores SIGPIPE and blocks SIGINT for its own reasons).
  // std::system_error when the program cannot be started.
  static ChildProcess Spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            const std::filesystem::path& working_folder);

  ChildProcess(ChildProcess&&) = default;
  ChildProcess& operator=(ChildProcess&&) = default;
  // Releases the pidfd only: a child that took over goes on running.
  ~ChildProcess() = default;

  pid_t Pid() const { return pid_; }
  // Readable once the child has ended.
  int PidFd() const { return pidfd_.Get(); }

  // The exit code once the child has ended (reaping it), 128 + the signal for a signal
  // death; none while it runs.
  std::optional<int> TryReap();
  // Waits up to `limit` for the end; the exit code as TryReap.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);
  // SIGKILL through the pidfd. std::system_error on failure.
  void Kill();

 private:
  ChildProcess(pid_t pid, update::UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  pid_t pid_ = -1;
  update::UniqueFd pidfd_;
  std::optional<int> exit_code_;
};

enum class ProcessWait { Gone, Exited, StillRunning };

// Waits up to `limit` for a process that is not our child to end. Gone when there is no
// process with that id.
ProcessWait WaitForProcessExit(pid_t pid, std::chrono::milliseconds limit);

}  // namespace wn6::app
