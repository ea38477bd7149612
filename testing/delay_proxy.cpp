#include "testing/delay_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "testing/loopback_socket.h"
#include "update/base/errno_text.h"

namespace wn6::testing {

namespace {

using Clock = std::chrono::steady_clock;
using update::UniqueFd;

constexpr std::size_t kReadPiece = 64 * 1024;

// One direction of the line, shared by every connection: the moment it is free again.
struct Line {
  std::int64_t bytes_per_second = 0;
  Clock::time_point free_at{};

  // When `bytes` that reach the line at `now` have been put on it.
  Clock::time_point Carry(std::size_t bytes, Clock::time_point now) {
    if (bytes_per_second <= 0) return now;
    free_at = std::max(free_at, now) +
              std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                  static_cast<double>(bytes) / static_cast<double>(bytes_per_second)));
    return free_at;
  }
};

struct Piece {
  std::string bytes;
  std::size_t sent = 0;
  Clock::time_point arrives;
};

// Bytes from one socket to the other, each piece held until it has crossed the line.
struct Direction {
  int from = -1;
  int to = -1;
  Line* line = nullptr;
  std::deque<Piece> pieces;
  std::size_t held = 0;  // bytes read and not yet written
  bool ended = false;    // the sender closed its side
  bool closed = false;   // and the receiver has been told

  bool MayRead(std::size_t window) const { return !ended && held < window; }
  bool HasArrived(Clock::time_point now) const {
    return !pieces.empty() && pieces.front().arrives <= now;
  }
};

struct Connection {
  UniqueFd client;
  UniqueFd server;
  Clock::time_point open_from;  // the handshake's round trip has passed
  Direction up;                 // client to server
  Direction down;               // server to client
  bool broken = false;

  bool Done() const { return broken || (up.closed && down.closed); }
};

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Reads one piece into `direction`; false when the connection broke.
bool ReadPiece(Direction& direction, Clock::time_point not_before,
               std::chrono::microseconds delay) {
  std::string bytes(kReadPiece, '\0');
  const ssize_t got = ::read(direction.from, bytes.data(), bytes.size());
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  if (got == 0) {
    direction.ended = true;
    return true;
  }
  bytes.resize(static_cast<std::size_t>(got));
  const Clock::time_point now = std::max(Clock::now(), not_before);
  const Clock::time_point carried = direction.line->Carry(bytes.size(), now);
  direction.held += bytes.size();
  direction.pieces.push_back(Piece{std::move(bytes), 0, carried + delay});
  return true;
}

// Writes what has arrived; false when the connection broke. Sets `blocked` when the
// receiver takes no more now.
bool WriteArrived(Direction& direction, Clock::time_point now, bool& blocked) {
  blocked = false;
  while (direction.HasArrived(now)) {
    Piece& piece = direction.pieces.front();
    const ssize_t put = ::send(direction.to, piece.bytes.data() + piece.sent,
                               piece.bytes.size() - piece.sent, MSG_NOSIGNAL);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        blocked = true;
        return true;
      }
      return false;
    }
    piece.sent += static_cast<std::size_t>(put);
    direction.held -= static_cast<std::size_t>(put);
    if (piece.sent == piece.bytes.size()) direction.pieces.pop_front();
  }
  if (direction.ended && direction.pieces.empty() && !direction.closed) {
    ::shutdown(direction.to, SHUT_WR);
    direction.closed = true;
  }
  return true;
}

timespec Timeout(std::optional<Clock::time_point> next, Clock::time_point now) {
  if (!next) return {60, 0};
  const auto wait = std::max(Clock::duration::zero(), *next - now);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

DelayProxy::DelayProxy(DelayProxyOptions options) : options_(options) {
  LoopbackSocket bound = BindLoopback(/*reuse_address=*/false);
  if (::listen(bound.fd.Get(), 64) != 0) throw update::ErrnoError(errno, "listen");
  SetNonBlocking(bound.fd.Get());
  listen_fd_ = std::move(bound.fd);
  port_ = bound.port;
  wake_fd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_fd_) throw update::ErrnoError(errno, "eventfd");
  thread_ = std::thread([this] { Run(); });
}

DelayProxy::~DelayProxy() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_fd_.Get(), &one, sizeof one);
  thread_.join();
}

void DelayProxy::Run() {
  const std::chrono::microseconds one_way = options_.round_trip / 2;
  Line up_line{options_.bytes_per_second, {}};
  Line down_line{options_.bytes_per_second, {}};
  std::list<Connection> connections;
  std::vector<pollfd> polled;
  std::vector<Connection*> owners;  // the connection of each polled entry from index 2 on

  for (;;) {
    // Hand on what has crossed the line, and see when the next piece will have.
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    polled.assign({pollfd{listen_fd_.Get(), POLLIN, 0}, pollfd{wake_fd_.Get(), POLLIN, 0}});
    owners.clear();
    for (auto it = connections.begin(); it != connections.end();) {
      Connection& c = *it;
      bool up_blocked = false;
      bool down_blocked = false;
      if (!WriteArrived(c.up, now, up_blocked) || !WriteArrived(c.down, now, down_blocked)) {
        c.broken = true;
      }
      if (c.Done()) {
        it = connections.erase(it);
        continue;
      }
      for (const Direction* d : {&c.up, &c.down}) {
        if (!d->pieces.empty() && d->pieces.front().arrives > now) {
          next = std::min(next.value_or(d->pieces.front().arrives), d->pieces.front().arrives);
        }
      }
      const short client_events = static_cast<short>((c.up.MayRead(options_.window) ? POLLIN : 0) |
                                                     (down_blocked ? POLLOUT : 0));
      const short server_events = static_cast<short>(
          (c.down.MayRead(options_.window) ? POLLIN : 0) | (up_blocked ? POLLOUT : 0));
      // A socket nothing is wanted of stays out of the poll: its hang-up alone would wake
      // the loop again and again until the pieces still on the line have arrived.
      polled.push_back(pollfd{client_events != 0 ? c.client.Get() : -1, client_events, 0});
      polled.push_back(pollfd{server_events != 0 ? c.server.Get() : -1, server_events, 0});
      owners.push_back(&c);
      ++it;
    }

    const timespec timeout = Timeout(next, now);
    if (::ppoll(polled.data(), polled.size(), &timeout, nullptr) < 0 && errno != EINTR) return;
    if (polled[1].revents != 0) return;  // stopping: every connection closes with its sockets

    for (std::size_t i = 0; i < owners.size(); ++i) {
      Connection& c = *owners[i];
      const short client = polled[2 + 2 * i].revents;
      const short server = polled[3 + 2 * i].revents;
      const bool ok =
          (!(client & (POLLIN | POLLHUP | POLLERR)) || !c.up.MayRead(options_.window) ||
           ReadPiece(c.up, c.open_from, one_way)) &&
          (!(server & (POLLIN | POLLHUP | POLLERR)) || !c.down.MayRead(options_.window) ||
           ReadPiece(c.down, Clock::time_point{}, one_way));
      if (!ok) c.broken = true;
    }

    if (polled[0].revents & POLLIN) {
      for (;;) {
        UniqueFd client(::accept4(listen_fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) break;
        UniqueFd server = ConnectLoopback(options_.upstream_port);
        if (!server) continue;  // the client sees its connection close
        for (int fd : {client.Get(), server.Get()}) {
          SetNonBlocking(fd);
          const int yes = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        }
        Connection& c = connections.emplace_back();
        c.client = std::move(client);
        c.server = std::move(server);
        c.open_from = Clock::now() + options_.round_trip;
        c.up = Direction{c.client.Get(), c.server.Get(), &up_line, {}, 0, false, false};
        c.down = Direction{c.server.Get(), c.client.Get(), &down_line, {}, 0, false, false};
      }
    }
  }
}

}  // namespace wn6::testing
