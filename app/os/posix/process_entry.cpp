#include "app/os/posix/process_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace wn6::app {

namespace {

bool IsClosed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

// The lowest free number is taken, so opening in order fills exactly the closed ones; the
// descriptor stays inheritable, as a standard descriptor is.
void OpenOnDevNull(int fd) {
  const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  if (opened >= 0 && opened != fd) {
    ::dup2(opened, fd);
    ::close(opened);
  }
}

}  // namespace

ProcessEntry ProcessEntry::Prepare() {
  std::signal(SIGPIPE, SIG_IGN);
  ProcessEntry entry;
  for (int fd = 0; fd <= 2; ++fd) {
    if (!IsClosed(fd)) continue;
    if (fd == 2) entry.stderr_was_closed = true;
    OpenOnDevNull(fd);
  }
  return entry;
}

}  // namespace wn6::app
