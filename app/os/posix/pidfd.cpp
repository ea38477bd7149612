#include "app/os/posix/pidfd.h"

#include <sys/wait.h>

#include <cerrno>

#include "update/base/errno_text.h"

namespace wn6::app {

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

}  // namespace wn6::app
