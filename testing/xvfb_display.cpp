/*
 * Starts an X server as a child process, learns its display number through a pipe and ends it
 * again. The constructor returns only once a number has been read, so Name() is complete from then
 * on. The destructor and the constructor's own failure path both stop the child through
 * StopAndReap.
 */
#include "testing/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace wn6::testing {

namespace {

constexpr int kChildPipeFd = 3;

// SIGTERM only asks the child to end; waitpid then blocks until it has, so no zombie stays behind.
void StopAndReap(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

XvfbDisplay::XvfbDisplay(std::chrono::milliseconds limit, const std::string& screen) {
  int fds[2];
  // O_CLOEXEC closes both original ends in the child at exec; the copy that dup2 makes at
  // kChildPipeFd does not carry the flag and stays open.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Xvfb: pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildPipeFd);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{"/usr/bin/Xvfb",
                                "-displayfd",
                                std::to_string(kChildPipeFd),
                                "-nolisten",
                                "tcp",
                                "-screen",
                                "0",
                                screen};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // posix_spawn returns its error number instead of setting errno, and argv must end with a null
  // pointer.
  const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  // Once the parent's write end is closed too, a child that dies early shows as end of file below,
  // not as a wait for the whole limit.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (error != 0) {
    ::close(fds[0]);
    throw std::runtime_error("Xvfb: cannot start");
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{.fd = fds[0], .events = POLLIN, .revents = 0};
    // The time left is worked out anew for each byte, so `limit` bounds the whole wait. The bytes
    // "99\n" give the name ":99".
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    char c = 0;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    StopAndReap(pid_);
    throw std::runtime_error("Xvfb: no display number");
  }
  name_ = ":" + number;
}

XvfbDisplay::~XvfbDisplay() { StopAndReap(pid_); }

}  // namespace wn6::testing
