#include "app/os/posix/probe_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "app/os/posix/pidfd.h"
#include "app/os/posix/spawn_setup.h"
#include "update/base/errno_text.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;

struct Pipe {
  update::UniqueFd read;
  update::UniqueFd write;
};

Pipe MakePipe() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) throw update::ErrnoError(errno, "pipe2");
  return {update::UniqueFd(fds[0]), update::UniqueFd(fds[1])};
}

int ExitCodeOf(int code, int how) { return how == CLD_EXITED ? code : 128 + code; }

}  // namespace

ProbeProcess ProbeProcess::Spawn(const fs::path& exe, const std::vector<std::string>& args,
                                 const fs::path& working_folder,
                                 const std::vector<std::string>& env) {
  Pipe out = MakePipe();
  Pipe err = MakePipe();
  pid_t pid = -1;
  {
    SpawnSetup setup(working_folder);
    setup.OwnProcessGroup();
    setup.OpenNull(0, O_RDONLY);
    setup.Dup2(out.write.Get(), 1);
    setup.Dup2(err.write.Get(), 2);
    // Only 0 to 2 reach the layer: the lock file and every socket of ours stay here.
    pid = setup.Spawn(exe, args, &env, 3);
  }
  // Our copies of the write ends go, so that the output ends when the child's tree closes
  // them.
  out.write.Reset();
  err.write.Reset();
  // The whole group goes: the layer may have started children of its own already.
  update::UniqueFd pidfd = OpenChildPidfd(pid, -pid);
  return ProbeProcess(pid, std::move(pidfd), std::move(out.read), std::move(err.read));
}

ProbeProcess::ProbeProcess(ProbeProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

ProbeProcess::~ProbeProcess() {
  if (pid_ > 0) KillAndReap();
}

std::optional<int> ProbeProcess::WaitExit(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return std::nullopt;
  try {
    if (!WaitPidfdEnded(pidfd_.Get(), limit)) return std::nullopt;
  } catch (const std::system_error&) {
    return std::nullopt;  // as a child that did not end: the caller kills and reaps it
  }
  siginfo_t info{};
  // WNOWAIT: the child stays a zombie, so its group id stays ours until the reap.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == pid_) {
    return ExitCodeOf(info.si_status, info.si_code);
  }
  return std::nullopt;
}

void ProbeProcess::KillGroup() {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

int ProbeProcess::KillAndReap() {
  if (pid_ <= 0) return -1;
  KillGroup();
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  pid_ = -1;
  if (reaped < 0) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

}  // namespace wn6::app
