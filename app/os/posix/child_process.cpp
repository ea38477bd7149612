#include "app/os/posix/child_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "update/base/errno_text.h"

extern char** environ;

namespace wn6::app {

namespace {

namespace fs = std::filesystem;

// Owns the spawn attributes and file actions for the length of one posix_spawn.
class SpawnSetup {
 public:
  SpawnSetup(const fs::path& working_folder) {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_addchdir_np(&actions_, working_folder.c_str());
    // Whatever a library opened without O_CLOEXEC stays here; the lock file above all.
    posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  const posix_spawnattr_t* Attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// Called through syscall: glibc's <sys/pidfd.h> declares them without C linkage for C++.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSendSignal(int pidfd, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

int ExitCodeOf(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

bool Readable(int fd, std::chrono::milliseconds limit) {
  pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
    if (ready >= 0) return ready > 0;
    if (errno != EINTR) throw update::ErrnoError(errno, "poll");
  }
}

}  // namespace

ChildProcess ChildProcess::Spawn(const fs::path& exe, const std::vector<std::string>& args,
                                 const fs::path& working_folder) {
  std::vector<char*> argv;
  std::string program = exe.string();
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const SpawnSetup setup(working_folder);
  pid_t pid = -1;
  const int error =
      ::posix_spawn(&pid, exe.c_str(), setup.Actions(), setup.Attributes(), argv.data(), environ);
  if (error != 0) throw update::ErrnoError(error, "cannot start '" + program + "'");
  // The child is not reaped before we wait for it, so its pid cannot be reused meanwhile.
  update::UniqueFd pidfd(PidfdOpen(pid));
  if (!pidfd) {
    const int open_error = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    throw update::ErrnoError(open_error, "pidfd_open");
  }
  return ChildProcess(pid, std::move(pidfd));
}

std::optional<int> ChildProcess::TryReap() {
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
  if (!Readable(pidfd_.Get(), limit)) return std::nullopt;
  return TryReap();
}

void ChildProcess::Kill() {
  if (PidfdSendSignal(pidfd_.Get(), SIGKILL) != 0 && errno != ESRCH)
    throw update::ErrnoError(errno, "pidfd_send_signal");
}

ProcessWait WaitForProcessExit(pid_t pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return ProcessWait::Gone;
  const update::UniqueFd pidfd(PidfdOpen(pid));
  if (!pidfd) return ProcessWait::Gone;
  return Readable(pidfd.Get(), limit) ? ProcessWait::Exited : ProcessWait::StillRunning;
}

}  // namespace wn6::app
