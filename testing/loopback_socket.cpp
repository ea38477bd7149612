#include "testing/loopback_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "update/base/errno_text.h"

namespace wn6::testing {

LoopbackSocket BindLoopback(bool reuse_address) {
  LoopbackSocket bound;
  bound.fd.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!bound.fd) throw update::ErrnoError(errno, "socket");
  if (reuse_address) {
    const int yes = 1;
    setsockopt(bound.fd.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(bound.fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(bound.fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw update::ErrnoError(errno, "bind");
  }
  bound.port = ntohs(address.sin_port);
  return bound;
}

update::UniqueFd ConnectLoopback(std::uint16_t port) {
  update::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return update::UniqueFd();
  }
  return fd;
}

}  // namespace wn6::testing
