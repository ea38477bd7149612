/*
 * Starts a child and ties it to a pidfd: waiting and killing go through that descriptor, while the
 * exit code comes from waitpid on the child's own pid. Kill does not reap, so TryReap or WaitExit
 * still has to collect the child afterwards.
 */
#include "app/os/posix/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "app/os/posix/pidfd.h"
#include "app/os/posix/spawn_setup.h"
#include "update/base/errno_text.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;

int ExitCodeOf(int status) {
  // A child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace

ChildProcess ChildProcess::Spawn(const fs::path& exe, const std::vector<std::string>& args,
                                 const fs::path& working_folder) {
  SpawnSetup setup(working_folder);
  const pid_t pid = setup.Spawn(exe, args, nullptr, 3);
  // The child is not reaped before we wait for it, so its pid cannot be reused meanwhile.
  update::UniqueFd pidfd = OpenChildPidfd(pid, pid);
  return ChildProcess(pid, std::move(pidfd));
}

std::optional<int> ChildProcess::TryReap() {
  // A child can be reaped only once, and its pid may belong to another process afterwards, so the
  // kept code is returned without a second waitpid.
  if (exit_code_) return exit_code_;
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(pid_, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == pid_) exit_code_ = ExitCodeOf(status);
  return exit_code_;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds limit) {
  if (exit_code_) return exit_code_;
  if (!WaitPidfdEnded(pidfd_.Get(), limit)) return std::nullopt;
  return TryReap();
}

void ChildProcess::Kill() {
  // ESRCH means the child has already ended, which is the result wanted.
  if (PidfdSendSignal(pidfd_.Get(), SIGKILL) != 0 && errno != ESRCH)
    throw update::ErrnoError(errno, "pidfd_send_signal");
}

ProcessWait WaitForProcessExit(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return ProcessWait::Gone;
  // The pidfd is bound to the process found now, so a later reuse of the id does not prolong the
  // wait.
  const update::UniqueFd pidfd(PidfdOpen(pid));
  if (!pidfd) return ProcessWait::Gone;
  return WaitPidfdEnded(pidfd.Get(), limit) ? ProcessWait::Exited : ProcessWait::StillRunning;
}

}  // namespace wn6::app
