#pragma once

// A loopback port that refuses connections for as long as this object lives, for
// "connection refused" cases. The port stays bound without listening: the kernel answers
// every connection attempt with a reset, and no other socket can take the port meanwhile.
// A port that was only found free and then released could be taken by a server of a test
// running in parallel, which would answer instead of refusing.

#include <cstdint>
#include <string_view>

#include "update/base/unique_fd.h"
#include "update/base/uri.h"

namespace wn6::testing {

class ClosedLoopbackPort {
 public:
  ClosedLoopbackPort();

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by an absolute path ("/x").
  update::Uri Url(std::string_view path = "/") const;

 private:
  update::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

}  // namespace wn6::testing
