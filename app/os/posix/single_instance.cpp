#include "app/os/posix/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "app/os/posix/local_socket.h"
#include "app/os/posix/runtime_folder.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "hWN6Launcher.lock";
constexpr const char* kActivateName = "hWN6Launcher.activate";
constexpr std::chrono::milliseconds kAcceptRetry{100};

update::UniqueFd OpenLockFile(const fs::path& path, int flags) {
  update::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd && errno != ENOENT)
    throw update::LocalFileException("cannot open '" + path.string() +
                                     "': " + update::ErrnoText(errno));
  return fd;
}

// True when the lock was taken; false when someone else holds it.
bool TryLock(const update::UniqueFd& fd, const fs::path& path) {
  for (;;) {
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR)
      throw update::LocalFileException("cannot lock '" + path.string() +
                                       "': " + update::ErrnoText(errno));
  }
}

void Listen(int listener, int wake, const std::function<void()>& callback,
            const std::stop_token& stop) {
  ::pthread_setname_np(::pthread_self(), "activate");
  const uid_t own_uid = ::geteuid();
  pollfd fds[2] = {{.fd = listener, .events = POLLIN, .revents = 0},
                   {.fd = wake, .events = POLLIN, .revents = 0}};
  while (!stop.stop_requested()) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    int error = EAGAIN;
    while (const std::optional<PeerCredentials> peer = AcceptPeer(listener, &error)) {
      // Another user reaching the socket must not be able to steer our window.
      if (peer->uid == own_uid) callback();
    }
    // A connection that cannot be taken (no descriptor free) stays queued and would end
    // every poll at once: the next try waits a while, and Dispose still ends the wait.
    if (error != EAGAIN) {
      pollfd wake_only{.fd = wake, .events = POLLIN, .revents = 0};
      ::poll(&wake_only, 1, static_cast<int>(kAcceptRetry.count()));
    }
  }
}

}  // namespace

SingleInstance::SingleInstance(fs::path folder, update::UniqueFd lock)
    : folder_(std::move(folder)), lock_(std::move(lock)) {}

SingleInstance::~SingleInstance() { Dispose(); }

std::unique_ptr<SingleInstance> SingleInstance::TryAcquire() { return TryAcquire(RuntimeFolder()); }

std::unique_ptr<SingleInstance> SingleInstance::TryAcquire(const fs::path& folder) {
  const fs::path path = folder / kLockName;
  update::UniqueFd fd = OpenLockFile(path, O_RDWR | O_CREAT);
  if (!fd) throw update::LocalFileException("cannot create '" + path.string() + "'");
  if (!TryLock(fd, path)) return nullptr;
  return std::unique_ptr<SingleInstance>(new SingleInstance(folder, std::move(fd)));
}

bool SingleInstance::IsRunning() { return IsRunning(RuntimeFolder()); }

bool SingleInstance::IsRunning(const fs::path& folder) {
  const fs::path path = folder / kLockName;
  const update::UniqueFd fd = OpenLockFile(path, O_RDONLY);
  if (!fd) return false;
  if (!TryLock(fd, path)) return true;
  ::flock(fd.Get(), LOCK_UN);
  return false;
}

void SingleInstance::SignalActivate() {
  try {
    SignalActivate(RuntimeFolder());
  } catch (const update::IOException&) {
    // Nobody can be listening in a folder we refuse to use.
  }
}

void SingleInstance::SignalActivate(const fs::path& folder) { SendByteTo(folder / kActivateName); }

void SingleInstance::ListenForActivation(std::function<void()> callback) {
  // A second listener would replace the first one's socket and leave its thread unwakeable.
  if (listener_) throw update::InvalidOperationException("already listening for activation");
  listener_ = ListenAt(folder_ / kActivateName);
  wake_.Reset(::eventfd(0, EFD_CLOEXEC));
  if (!wake_) throw update::ErrnoError(errno, "eventfd");
  thread_ =
      std::jthread([listener = listener_.Get(), wake = wake_.Get(), callback = std::move(callback)](
                       std::stop_token stop) { Listen(listener, wake, callback, stop); });
}

void SingleInstance::Dispose() {
  if (thread_.joinable()) {
    thread_.request_stop();
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes cannot fail short; the thread wakes on it.
    [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof(one));
    thread_.join();
  }
  if (listener_) {
    listener_.Reset();
    ::unlink((folder_ / kActivateName).c_str());
  }
  wake_.Reset();
  if (lock_) {
    ::flock(lock_.Get(), LOCK_UN);
    lock_.Reset();
  }
}

}  // namespace wn6::app
