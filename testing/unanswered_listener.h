#pragma once

// A loopback listener that never answers: its accept queue is full, so the kernel drops
// further connection attempts and a client hangs in the handshake until its own connect
// time-out.

#include <cstdint>
#include <vector>

#include "update/base/uri.h"

namespace wn6::testing {

class UnansweredListener {
 public:
  UnansweredListener();
  ~UnansweredListener();
  UnansweredListener(const UnansweredListener&) = delete;
  UnansweredListener& operator=(const UnansweredListener&) = delete;

  std::uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  update::Uri BaseUrl() const;

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace wn6::testing
