#include "testing/delay_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/closed_loopback_port.h"
#include "testing/http_test_server.h"
#include "update/base/unique_fd.h"

namespace wn6::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using update::UniqueFd;

UniqueFd Connect(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// Everything the peer sends until `enough` holds or it closes; the text read.
template <class Enough>
std::string ReadUntil(int fd, std::string text, Enough enough) {
  char buffer[65536];
  while (!enough(text)) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// One GET on an open connection; the body of the answer (by its Content-Length).
std::string Get(int fd, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string text =
      ReadUntil(fd, {}, [](const std::string& t) { return t.find("\r\n\r\n") != t.npos; });
  const std::size_t head_end = text.find("\r\n\r\n");
  const std::size_t length_at = text.find("Content-Length: ");
  if (head_end == text.npos || length_at == text.npos) return {};
  const std::size_t length = std::stoull(text.substr(length_at + 16));
  text = ReadUntil(fd, text.substr(head_end + 4),
                   [&](const std::string& t) { return t.size() >= length; });
  return text;
}

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(DelayProxy, EveryRoundTripTakesTheSetTime) {
  HttpTestServer server;
  server.SetBody("/small", "hello");
  for (const int rtt_ms : {0, 40, 80}) {
    SCOPED_TRACE("round trip " + std::to_string(rtt_ms) + " ms");
    DelayProxy proxy({.upstream_port = server.Port(), .round_trip = milliseconds(rtt_ms)});
    // A doubled delay must fall outside. A loaded machine only ever adds time, so the
    // upper bound holds for the quickest of a few tries; every try keeps the lower one.
    const double slack = 40 + rtt_ms / 2.0;
    double quickest_new = 1e9;
    double quickest_next = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A new connection: the handshake's round trip, then the request's.
      Clock::time_point start = Clock::now();
      const UniqueFd connection = Connect(proxy.Port());
      EXPECT_EQ(Get(connection.Get(), "/small"), "hello");
      const double took_new = MillisecondsSince(start);
      EXPECT_GE(took_new, 2.0 * rtt_ms);

      // The next request on it: one round trip.
      start = Clock::now();
      EXPECT_EQ(Get(connection.Get(), "/small"), "hello");
      const double took_next = MillisecondsSince(start);
      EXPECT_GE(took_next, 1.0 * rtt_ms);

      quickest_new = std::min(quickest_new, took_new);
      quickest_next = std::min(quickest_next, took_next);
      if (quickest_new < 2.0 * rtt_ms + slack && quickest_next < 1.0 * rtt_ms + slack) break;
    }
    EXPECT_LT(quickest_new, 2.0 * rtt_ms + slack);
    EXPECT_LT(quickest_next, 1.0 * rtt_ms + slack);
  }
}

// Fetches "/body" over `connections` connections at once; the milliseconds until the last
// body was in. Each body must be `each` pattern bytes.
double FetchAtOnce(std::uint16_t port, int connections, std::int64_t each) {
  const Clock::time_point start = Clock::now();
  std::vector<std::future<std::string>> fetches;
  for (int i = 0; i < connections; ++i) {
    fetches.push_back(std::async(std::launch::async, [port] {
      const UniqueFd connection = Connect(port);
      return Get(connection.Get(), "/body");
    }));
  }
  std::vector<std::string> bodies;
  for (auto& fetch : fetches) bodies.push_back(fetch.get());
  const double took = MillisecondsSince(start);
  for (const std::string& body : bodies) EXPECT_EQ(body, PatternBytes(0, each));
  return took;
}

TEST(DelayProxy, AllConnectionsShareTheCap) {
  constexpr std::int64_t kRate = 16'000'000;
  constexpr std::int64_t kTotal = 1'600'000;  // 100 ms at the cap
  const double at_cap = 1000.0 * static_cast<double>(kTotal) / kRate;
  HttpTestServer server;
  for (const int connections : {1, 3}) {
    SCOPED_TRACE(std::to_string(connections) + " connections");
    const std::int64_t each = kTotal / connections;
    server.SetPatternBody("/body", each);
    // What the same fetch costs without a cap (a sanitizer's build is slow) bounds how far
    // above the cap's time the capped fetch may end.
    const DelayProxy uncapped_proxy({.upstream_port = server.Port()});
    const double uncapped = FetchAtOnce(uncapped_proxy.Port(), connections, each);
    DelayProxy proxy({.upstream_port = server.Port(), .bytes_per_second = kRate});
    const double took = FetchAtOnce(proxy.Port(), connections, each);
    EXPECT_GE(took, at_cap);
    EXPECT_LT(took, 1.25 * at_cap + uncapped + 30);
  }
}

TEST(DelayProxy, ClosesWhatTheOtherSideCloses) {
  HttpTestServer server;
  server.SetPatternBody("/body", 300'000);
  DelayProxy proxy({.upstream_port = server.Port(), .round_trip = milliseconds(10)});
  const UniqueFd connection = Connect(proxy.Port());
  const std::string request = "GET /body HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(connection.Get(), request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  // The server closes after its answer; the client sees all of it, then the end.
  const std::string text =
      ReadUntil(connection.Get(), {}, [](const std::string&) { return false; });
  EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), PatternBytes(0, 300'000));

  // An upstream that refuses: the client's connection ends at once.
  ClosedLoopbackPort refusing;
  DelayProxy to_nowhere({.upstream_port = refusing.Port()});
  const UniqueFd lost = Connect(to_nowhere.Port());
  char byte = 0;
  EXPECT_LE(::read(lost.Get(), &byte, 1), 0);
}

}  // namespace
}  // namespace wn6::testing
