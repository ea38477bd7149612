#pragma once

// A TCP proxy on 127.0.0.1 (an ephemeral port) that makes loopback look like a long, narrow
// link: every byte arrives one half of the round-trip time after the link has carried it,
// a new connection costs one round trip before its first byte goes out (the handshake), and
// each direction of the link carries at most a fixed number of bytes per second, shared by
// all connections as one line would be. Each connection is forwarded to one upstream port
// (nginx, a test server). A connection holds at most `window` bytes per direction in the
// link; beyond that the proxy stops reading from the sender, so a fast server feels the
// link's pace through TCP's own back-pressure rather than filling the proxy's memory.
//
// One thread runs every connection; the destructor stops it and closes everything.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "update/base/unique_fd.h"

namespace wn6::testing {

struct DelayProxyOptions {
  std::uint16_t upstream_port = 0;  // on 127.0.0.1
  std::chrono::microseconds round_trip{0};
  std::int64_t bytes_per_second = 0;  // each direction; 0: no cap
  std::size_t window = 8 << 20;       // bytes in the link per connection and direction
};

class DelayProxy {
 public:
  // Listens at once; throws std::system_error when it cannot.
  explicit DelayProxy(DelayProxyOptions options);
  ~DelayProxy();
  DelayProxy(const DelayProxy&) = delete;
  DelayProxy& operator=(const DelayProxy&) = delete;

  std::uint16_t Port() const { return port_; }

 private:
  void Run();

  const DelayProxyOptions options_;
  update::UniqueFd listen_fd_;
  update::UniqueFd wake_fd_;  // an eventfd: readable once the proxy must stop
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace wn6::testing
