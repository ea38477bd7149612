#pragma once

// A loopback listener that never answers: its accept queue is full, so the kernel drops
// further connection attempts and a client hangs in the handshake until its own connect
// time-out.

#include <cstdint>
#include <vector>

#include "update/base/unique_fd.h"
#include "update/base/uri.h"

namespace wn6::testing {

class UnansweredListener {
 public:
  UnansweredListener();

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  update::Uri BaseUrl() const;

 private:
  update::UniqueFd listen_fd_;
  std::vector<update::UniqueFd> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace wn6::testing
