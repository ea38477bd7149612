#include "testing/unanswered_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "testing/loopback_socket.h"
#include "update/base/errno_text.h"

namespace wn6::testing {

UnansweredListener::UnansweredListener() {
  LoopbackSocket bound = BindLoopback(/*reuse_address=*/false);
  listen_fd_ = std::move(bound.fd);
  port_ = bound.port;
  if (listen(listen_fd_.Get(), 0) != 0) throw update::ErrnoError(errno, "listen");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  // A backlog of 0 still queues one connection; a few more make sure the queue is full.
  for (int i = 0; i < 3; ++i) {
    update::UniqueFd filler(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!filler) continue;
    connect(filler.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(std::move(filler));
  }
  // The handshakes of the fillers finish in the kernel, not inside connect(): wait until
  // the accept queue is seen full, however slow the machine, before a client tries its luck.
  // For a listening socket, TCP_INFO reports the queue's length and its bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(listen_fd_.Get(), IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        info.tcpi_unacked > info.tcpi_sacked) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the accept queue of the unanswered listener never filled");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

update::Uri UnansweredListener::BaseUrl() const {
  return update::Uri::Parse("http://127.0.0.1:" + std::to_string(port_) + "/");
}

}  // namespace wn6::testing
