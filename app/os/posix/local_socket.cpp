#include "app/os/posix/local_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "update/base/errno_text.h"
#include "update/base/errors.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;

std::optional<sockaddr_un> AddressOf(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

[[noreturn]] void Fail(const fs::path& path, const char* what, int error) {
  throw update::LocalFileException("cannot " + std::string(what) + " '" + path.string() +
                                   "': " + update::ErrnoText(error));
}

}  // namespace

update::UniqueFd ListenAt(const fs::path& path) {
  const std::optional<sockaddr_un> address = AddressOf(path);
  if (!address) Fail(path, "listen at", ENAMETOOLONG);
  update::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) Fail(path, "listen at", errno);
  // A socket left by a process that ended is only a name; nobody listens behind it.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail(path, "replace", errno);
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
    Fail(path, "bind", errno);
  if (::listen(socket.Get(), 16) != 0) Fail(path, "listen at", errno);
  return socket;
}

bool SendByteTo(const fs::path& path) {
  const std::optional<sockaddr_un> address = AddressOf(path);
  if (!address) return false;
  const update::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return false;
  // Non-blocking: a listener whose queue is full answers EAGAIN instead of stalling us.
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
    return false;
  // The listener may take the connection and close it before the byte goes out; the
  // connection is the signal.
  const char byte = 1;
  [[maybe_unused]] const ssize_t sent = ::send(socket.Get(), &byte, 1, MSG_NOSIGNAL);
  return true;
}

std::optional<PeerCredentials> AcceptPeer(int listen_fd, int* error) {
  for (;;) {
    const update::UniqueFd peer(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!peer) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (error) *error = errno;
      return std::nullopt;
    }
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(peer.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) continue;
    return PeerCredentials{.pid = credentials.pid, .uid = credentials.uid};
  }
}

}  // namespace wn6::app
