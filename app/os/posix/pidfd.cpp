#include "app/os/posix/pidfd.h"

#include <poll.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "update/base/errno_text.h"

namespace wn6::app {

namespace {

using Clock = std::chrono::steady_clock;

// `limit` from now, none below zero; a limit past the clock's range ends where the clock does.
Clock::time_point DeadlineAfter(std::chrono::milliseconds limit) {
  const Clock::time_point now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  return limit >= room ? Clock::time_point::max()
                       : now + std::max(limit, std::chrono::milliseconds(0));
}

}  // namespace

update::UniqueFd OpenChildPidfd(pid_t pid, pid_t kill_target) {
  update::UniqueFd pidfd(PidfdOpen(pid));
  if (pidfd) return pidfd;
  const int open_error = errno;
  ::kill(kill_target, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  throw update::ErrnoError(open_error, "pidfd_open");
}

bool WaitPidfdEnded(int pidfd, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = DeadlineAfter(limit);
  pollfd entry{.fd = pidfd, .events = POLLIN, .revents = 0};
  for (;;) {
    // Rounded up, and in slices poll can take; a poll that ends early only goes round again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const auto timeout = std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max());
    const int ready = ::poll(&entry, 1, static_cast<int>(timeout));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) throw update::ErrnoError(errno, "poll");
    if (Clock::now() >= deadline) return false;
  }
}

}  // namespace wn6::app
