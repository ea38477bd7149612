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
#include <system_error>
#include <thread>

namespace wn6::testing {

UnansweredListener::UnansweredListener() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 0) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    close(listen_fd_);
    throw std::system_error(error, std::generic_category(), "listen");
  }
  port_ = ntohs(address.sin_port);
  // A backlog of 0 still queues one connection; a few more make sure the queue is full.
  for (int i = 0; i < 3; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    fillers_.push_back(fd);
  }
  // The handshakes of the fillers finish in the kernel, not inside connect(): wait until
  // the accept queue is seen full, however slow the machine, before a client tries its luck.
  // For a listening socket, TCP_INFO reports the queue's length and its bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (getsockopt(listen_fd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
        info.tcpi_unacked > info.tcpi_sacked) {
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      for (int fd : fillers_) close(fd);
      close(listen_fd_);
      throw std::runtime_error("the accept queue of the unanswered listener never filled");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

UnansweredListener::~UnansweredListener() {
  for (int fd : fillers_) close(fd);
  close(listen_fd_);
}

update::Uri UnansweredListener::BaseUrl() const {
  return update::Uri::Parse("http://127.0.0.1:" + std::to_string(port_) + "/");
}

}  // namespace wn6::testing
