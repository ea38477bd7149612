/*
 * Runs the client against a local test server and checks what a caller sees: a response for an
 * HTTP status of any kind, and exceptions for time-outs, cancellation and transport failures.
 * SingleThreadPump::Run drives each coroutine to its result, so the tests read as blocking code.
 * Faults set on the server hold back the headers or interrupt the body, which separates failures
 * that carry a status from those that have none.
 */
#include "launcher/core/launcher_http_client.h"

#include <zlib.h>

#include <chrono>

#include <gtest/gtest.h>

#include "launcher/core/async/single_thread_pump.h"
#include "testing/closed_loopback_port.h"
#include "testing/http_test_server.h"
#include "testing/stop_after.h"
#include "testing/tls_front.h"
#include "update/base/errors.h"
#include "update/net/http_client.h"

namespace wn6::launcher {
namespace {

using namespace std::chrono_literals;
using async::SingleThreadPump;

std::string Gzip(const std::string& data) {
  z_stream z{};
  // Window bits of 31 are the largest window, 15, plus 16, which makes zlib write a gzip header
  // and trailer instead of its own.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One call is enough because deflateBound sized the output for the whole input; Z_STREAM_END
  // confirms it.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class LauncherHttpClientTest : public ::testing::Test {
 protected:
  HttpTextResponse Get(const std::string& path, HttpLimits limits = {},
                       std::stop_token token = {}) {
    return SingleThreadPump::Run(
        [&] { return client_.GetAsync(server_.Url(path), limits, token); });
  }

  // Declared before client_, so it is destroyed after it: the client's destructor can still wait
  // for running requests while the server exists.
  testing::HttpTestServer server_;
  LauncherHttpClient client_;
};

TEST_F(LauncherHttpClientTest, GetsTheWholeBodyAndStatus) {
  server_.SetBody("/doc", "hello");
  const auto ok = Get("/doc");
  EXPECT_EQ(ok.status_code, 200);
  EXPECT_EQ(ok.SuccessBody(), "hello");

  // A 404 is a normal response to the request itself; only SuccessBody turns it into an exception,
  // which then carries the status.
  const auto missing = Get("/nothing");
  EXPECT_EQ(missing.status_code, 404);
  EXPECT_FALSE(missing.IsSuccess());
  try {
    (void)missing.SuccessBody();
    FAIL() << "no error";
  } catch (const HttpRequestException& e) {
    EXPECT_EQ(e.StatusCode(), 404);
    EXPECT_EQ(e.TypeName(), "HttpRequestException");
  }
}

TEST_F(LauncherHttpClientTest, DecodesContentAndCapsTheDecodedBytes) {
  const std::string text(200'000, 'z');
  server_.SetHandler("/gz", [&](const testing::HttpRecordedRequest&) {
    return testing::HttpReply{200, {{"Content-Encoding", "gzip"}}, Gzip(text)};
  });
  // The 200,000 decoded bytes fit the default cap of 1,048,576, so the text comes back whole.
  EXPECT_EQ(Get("/gz").SuccessBody(), text);
  const auto request = server_.Requests().back();
  EXPECT_TRUE(request.Header("Accept-Encoding").has_value());

  // A small encoded body that decodes past the cap is refused on the way.
  const auto capped = Get("/gz", {5s, 100'000});
  // The length of an encoded body is not compared with the cap, so the read loop finds the excess
  // while decoding. It clears what it had gathered, hence an empty body and not the first 100,000
  // bytes.
  EXPECT_TRUE(capped.body_over_cap);
  EXPECT_TRUE(capped.body.empty());
  EXPECT_THROW((void)capped.SuccessBody(), HttpRequestException);
}

TEST_F(LauncherHttpClientTest, CapIsInclusive) {
  server_.SetBody("/exact", std::string(1000, 'a'));
  server_.SetBody("/over", std::string(1001, 'a'));
  // Only a size greater than the cap is refused: 1,000 against 1,000 passes, 1,001 does not.
  EXPECT_EQ(Get("/exact", {5s, 1000}).SuccessBody().size(), 1000u);
  EXPECT_TRUE(Get("/over", {5s, 1000}).body_over_cap);
}

TEST_F(LauncherHttpClientTest, PostsJson) {
  server_.SetHandler("/session", [](const testing::HttpRecordedRequest& r) {
    return testing::HttpReply{201, {}, "{\"echo\":" + r.body + "}"};
  });
  const auto response = SingleThreadPump::Run(
      [&] { return client_.PostJsonAsync(server_.Url("/session"), R"({"a":1})", {}, {}); });
  EXPECT_EQ(response.status_code, 201);
  // The handler pastes the request's body into its reply as it came, so this also shows that the
  // JSON arrived unchanged.
  EXPECT_EQ(response.body, R"({"echo":{"a":1}})");
  const auto request = server_.Requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.Header("Content-Type"), "application/json; charset=utf-8");
}

// A POST carries what the launcher tells one server (a session's ticket): a redirect, even
// an https one that a 307 would have curl send the body along, is the answer, not a second
// request to wherever it points.
TEST_F(LauncherHttpClientTest, APostNeverFollowsARedirect) {
  testing::TlsFront front(server_.Port());
  update::net::HttpClientOptions options = LauncherHttpClient::DefaultOptions();
  options.ca_file = front.CaFile();
  // The fixture's client has no ca_file for the front's certificate, so this test needs a client
  // of its own.
  LauncherHttpClient client(options);
  server_.SetBody("/elsewhere", "{}");
  const std::string elsewhere = front.Url("/elsewhere").ToString();
  // Captures elsewhere by value because the handler stays in server_, which outlives this test
  // body.
  server_.SetHandler("/session", [=](const testing::HttpRecordedRequest&) {
    return testing::HttpReply{307, {{"Location", elsewhere}}, ""};
  });

  const auto response = SingleThreadPump::Run(
      [&] { return client.PostJsonAsync(front.Url("/session"), R"({"ticket":"t"})", {}, {}); });
  EXPECT_EQ(response.status_code, 307);
  // The redirect's target leads to the same server, so following it would show up here as a second
  // request.
  ASSERT_EQ(server_.RequestCount(), 1u);
  EXPECT_EQ(server_.Requests().back().target, "/session");
}

TEST_F(LauncherHttpClientTest, TimeOutIsNotTheCallersCancellation) {
  // Neither server gives a whole answer within a minute, so only the time-out ends these
  // requests, and ending well within that minute shows it did, however loaded the machine.
  server_.SetBody("/slow", "late");
  server_.SetFault("/slow", {.header_delay = 1min});
  server_.SetPatternBody("/stall", 100'000);
  server_.SetFault("/stall", {.stall_after = 10});

  const auto started = std::chrono::steady_clock::now();
  // The first request runs out of time waiting for headers, the second after ten bytes of body:
  // one limit covers both phases.
  EXPECT_THROW(Get("/slow", {150ms, 1000}), update::TimeoutException);
  EXPECT_THROW(Get("/stall", {150ms, 1'000'000}), update::TimeoutException);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  // The caller's stop comes at 100 ms, long before the 10 s limit. SendOn then finds the caller's
  // token stopped and rethrows the cancellation instead of turning it into a time-out.
  testing::StopAfter caller(100ms);
  EXPECT_THROW(Get("/slow", {10s, 1000}, caller.Token()), update::OperationCanceled);

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(Get("/slow", {10s, 1000}, stopped.get_token()), update::OperationCanceled);
}

TEST_F(LauncherHttpClientTest, AFailureAfterTheHeadersKeepsTheirStatus) {
  // The headers go out at once; only the body stalls or breaks off.
  server_.SetPatternBody("/stall", 100'000);
  server_.SetFault("/stall", {.stall_after = 10});
  server_.SetPatternBody("/drop", 100'000);
  server_.SetFault("/drop", {.drop_after = 10});
  server_.SetBody("/slow", "late");
  server_.SetFault("/slow", {.header_delay = 1min});

  auto timed_out_status = [&](const std::string& path,
                              std::chrono::milliseconds limit) -> std::optional<int> {
    try {
      Get(path, {limit, 1'000'000});
    } catch (const HttpTimeoutException& e) {
      EXPECT_EQ(e.TypeName(), "TimeoutException");
      return e.StatusCode();
    }
    // FAIL() returns without a value, which a lambda with a result does not allow; ADD_FAILURE
    // records the failure and lets nullopt be returned.
    ADD_FAILURE() << path << " did not time out";
    return std::nullopt;
  };
  // A second leaves the headers of a loopback server time to arrive on a loaded machine.
  EXPECT_EQ(timed_out_status("/stall", 1s), 200);
  // The headers are held back for a minute, so SendOn has no status yet when the limit strikes.
  EXPECT_EQ(timed_out_status("/slow", 150ms), std::nullopt);

  try {
    Get("/drop");
    FAIL() << "no error";
  } catch (const update::net::HttpTransportException& e) {
    // SendOn converts cancellations only, so the broken transfer passes through it as the
    // transport's own exception, status included.
    EXPECT_EQ(e.StatusCode(), 200);
  }
}

TEST(LauncherHttpClientTransportTest, RefusedConnectionIsATransportError) {
  // No server is needed: the connection fails before there is any response to take a status from.
  LauncherHttpClient client;
  const testing::ClosedLoopbackPort closed;
  EXPECT_THROW(SingleThreadPump::Run([&] { return client.GetAsync(closed.Url(), {}, {}); }),
               update::net::HttpTransportException);
}

}  // namespace
}  // namespace wn6::launcher
