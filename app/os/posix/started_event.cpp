/*
 * Lets a process wait for a child to report that it runs, over a socket named after the waiting
 * process's pid. StartedListener holds the socket and its name for its lifetime, WaitFor polls it
 * together with the child's pid descriptor, and SignalStartedEvent connects from the other side.
 * The listener must exist before the child signals, or the signal is lost.
 */
#include "app/os/posix/started_event.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "app/os/posix/local_socket.h"
#include "update/base/errno_text.h"

namespace wn6::app {

std::string StartedEventName(pid_t old_pid) {
  return "hWN6Launcher.started." + std::to_string(old_pid);
}

StartedListener::StartedListener(const std::filesystem::path& folder, pid_t own_pid)
    : path_(folder / StartedEventName(own_pid)), socket_(ListenAt(path_)) {}

StartedListener::~StartedListener() {
  socket_.Reset();
  ::unlink(path_.c_str());
}

StartedListener::Wake StartedListener::WaitFor(const ChildProcess& child,
                                               std::chrono::milliseconds slice) {
  pollfd fds[2] = {{.fd = socket_.Get(), .events = POLLIN, .revents = 0},
                   {.fd = child.PidFd(), .events = POLLIN, .revents = 0}};
  int ready = -1;
  do {
    ready = ::poll(fds, 2, static_cast<int>(slice.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw update::ErrnoError(errno, "poll");
  if (fds[0].revents != 0) {
    const uid_t own_uid = ::geteuid();
    while (const std::optional<PeerCredentials> peer = AcceptPeer(socket_.Get())) {
      if (peer->uid == own_uid && peer->pid == child.Pid()) return Wake::Ready;
    }
  }
  if (fds[1].revents != 0) return Wake::ChildEnded;
  // Connections from other processes are taken and dropped, so this can be returned before `slice`
  // has passed.
  return Wake::TimedOut;
}

void SignalStartedEvent(const std::filesystem::path& folder, pid_t old_pid) {
  SendByteTo(folder / StartedEventName(old_pid));
}

}  // namespace wn6::app
