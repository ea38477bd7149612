#pragma once

// The graphics probe's child: started directly (no shell) in a process group of its own,
// with standard input on /dev/null, standard output and error on pipes back to us, and no
// other descriptor. Whatever the layer under test starts joins that group, so one SIGKILL to
// the group ends the whole tree. The group id cannot be reused while the child is not
// reaped, which is why every kill comes before the reap, and the reap is by pid only.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "update/base/unique_fd.h"

namespace wn6::app {

class ProbeProcess final {
 public:
  // `env` holds "NAME=value" entries. std::system_error when the program cannot be started
  // (a missing working folder included).
  static ProbeProcess Spawn(const std::filesystem::path& exe, const std::vector<std::string>& args,
                            const std::filesystem::path& working_folder,
                            const std::vector<std::string>& env);

  ProbeProcess(ProbeProcess&& other) noexcept;
  ProbeProcess& operator=(ProbeProcess&&) = delete;
  ProbeProcess(const ProbeProcess&) = delete;
  // Kills the group and reaps the child, on every path out of a probe.
  ~ProbeProcess();

  pid_t Pid() const { return pid_; }
  int Stdout() const { return out_.Get(); }
  int Stderr() const { return err_.Get(); }

  // Waits up to `limit` for the child to end, without reaping it; its exit code, 128 + the
  // signal for a signal death, or none while it runs.
  std::optional<int> WaitExit(std::chrono::milliseconds limit);
  // SIGKILL to the whole group.
  void KillGroup();
  // KillGroup, then the reap; the exit code as WaitExit gives it.
  int KillAndReap();

 private:
  ProbeProcess(pid_t pid, update::UniqueFd pidfd, update::UniqueFd out, update::UniqueFd err)
      : pid_(pid), pidfd_(std::move(pidfd)), out_(std::move(out)), err_(std::move(err)) {}

  pid_t pid_ = -1;  // -1 once reaped or moved from
  update::UniqueFd pidfd_;
  update::UniqueFd out_;
  update::UniqueFd err_;
};

}  // namespace wn6::app
