/*
 * Takes over the descriptor of a bound loopback socket without calling listen on it, and builds
 * test URLs from the bound port.
 */
#include "testing/closed_loopback_port.h"

#include <string>

#include "testing/loopback_socket.h"

namespace wn6::testing {

ClosedLoopbackPort::ClosedLoopbackPort() {
  LoopbackSocket bound = BindLoopback(/*reuse_address=*/false);
  fd_ = std::move(bound.fd);
  port_ = bound.port;
}

update::Uri ClosedLoopbackPort::Url(std::string_view path) const {
  return update::Uri::Parse("http://127.0.0.1:" + std::to_string(port_) + std::string(path));
}

}  // namespace wn6::testing
