#pragma once

// A TCP socket bound to 127.0.0.1 on a port the kernel picks, the start of every loopback
// server and port of the test support.

#include <cstdint>

#include "update/base/unique_fd.h"

namespace wn6::testing {

struct LoopbackSocket {
  update::UniqueFd fd;
  std::uint16_t port = 0;
};

// SO_REUSEADDR only where asked: with it, another socket that sets it too could share the
// port. Throws std::system_error ("socket", "bind").
LoopbackSocket BindLoopback(bool reuse_address);

// A blocking connection to 127.0.0.1:`port`; none when it is refused or fails.
update::UniqueFd ConnectLoopback(std::uint16_t port);

}  // namespace wn6::testing
