/*
 * Runs HttpStatusSource against a local test server and checks both the result and the log text.
 * The fixture sends the log to a string stream, so a test can demand one line or none. Get builds
 * a source for each call and pumps its coroutine to the end on the test's thread, which lets the
 * tests read like blocking code.
 */
#include "launcher/core/status/status_source.h"

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/log.h"
#include "testing/closed_loopback_port.h"
#include "testing/http_test_server.h"
#include "testing/stop_after.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

using namespace std::chrono_literals;
using async::SingleThreadPump;

// Members are destroyed in reverse order, so the client goes before the server it talks to, and
// the log folder goes last.
class HttpStatusSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Log::Init(QString::fromStdString(log_dir_.path().string()), QStringLiteral("status.log"));
    Log::SetRedactions({});
    Log::SetEcho(&echo_);
  }
  // The log holds a pointer to echo_, which dies with the fixture, so it has to be detached here.
  void TearDown() override { Log::SetEcho(nullptr); }

  std::optional<ServerStatus> Get(std::chrono::milliseconds timeout = 2s,
                                  std::stop_token token = {}) {
    HttpStatusSource source(client_, server_.Url("/launcher/status.json"), timeout);
    // Run returns only when the task is done. The local source must live that long, as the
    // coroutine uses its members.
    return SingleThreadPump::Run([&] { return source.GetAsync(token); });
  }

  std::string Logged() const { return echo_.str(); }

  testing::TempDir log_dir_;
  std::ostringstream echo_;
  testing::HttpTestServer server_;
  LauncherHttpClient client_;
};

TEST_F(HttpStatusSourceTest, GoodDocument) {
  server_.SetBody("/launcher/status.json",
                  R"({"online": true, "players_online": 12, "motd": "skipped",
                      "links": {"website": "https://wn6.example"}})",
                  "application/json");
  const auto status = Get();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->online);
  EXPECT_EQ(status->players_online, 12);
  EXPECT_EQ(status->links->website, QStringLiteral("https://wn6.example"));
  EXPECT_EQ(Logged(), "");
}

// The byte E9 followed by a quote is not valid UTF-8, so it turns into U+FFFD and the rest of the
// document stays readable.
TEST_F(HttpStatusSourceTest, TheBodyIsReadAsText) {
  // A byte-order mark, and a title in Latin-1, do not make the server look offline.
  server_.SetBody(
      "/launcher/status.json",
      "\xEF\xBB\xBF{\"online\": true, \"news\": [{\"id\": 1, \"title\": \"Caf\xE9\"}]}");
  const auto status = Get();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->online);
  ASSERT_TRUE(status->news);
  EXPECT_EQ(status->news->at(0).title, QStringLiteral("Caf\uFFFD"));
  EXPECT_EQ(Logged(), "");
}

// A null document was fetched and read without error, so it shares the empty result of a failure
// but not its log line.
TEST_F(HttpStatusSourceTest, NullDocumentIsAbsentWithoutALogLine) {
  server_.SetBody("/launcher/status.json", "null");
  EXPECT_EQ(Get(), std::nullopt);
  EXPECT_EQ(Logged(), "");
}

// Each case arranges one failure and names the error type expected in the log line.
TEST_F(HttpStatusSourceTest, FailuresGiveNoStatusAndOneInfoLine) {
  struct Case {
    const char* name;
    std::function<void(testing::HttpTestServer&)> arrange;
    const char* type;
    // Only the time-out case has a short one: on a loaded machine any other request may take
    // longer than a fraction of a second, and must not turn into a time-out.
    std::chrono::milliseconds timeout = 30s;
  };
  const std::vector<Case> cases = {
      {"server error", [](auto& s) { s.SetFault("/launcher/status.json", {.status = 500}); },
       "HttpRequestException"},
      {"not found", [](auto&) {}, "HttpRequestException"},
      {"bad JSON", [](auto& s) { s.SetBody("/launcher/status.json", "{\"online\": tru"); },
       "JsonException"},
      {"type mismatch",
       [](auto& s) { s.SetBody("/launcher/status.json", R"({"online": "true"})"); },
       "JsonException"},
      {"oversized",
       [](auto& s) {
         // White space before a value is legal JSON, so only the size can refuse this body: the
         // blanks alone are one byte over the cap.
         s.SetBody("/launcher/status.json",
                   std::string(HttpStatusSource::kMaxBodyBytes + 1, ' ') + "{}");
       },
       "HttpRequestException"},
      // The server would answer a good document a minute later: only the time-out can make
      // this a failure, and the minute shows the request did not wait for the server.
      {"slower than the time-out",
       [](auto& s) {
         s.SetBody("/launcher/status.json", "{}");
         s.SetFault("/launcher/status.json", {.header_delay = 1min});
       },
       "TimeoutException", 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that a fault or body set by one does not reach the next.
    testing::HttpTestServer server;
    c.arrange(server);
    // Drops the line of the case before; otherwise the count of one below would fail from the
    // second case on.
    echo_.str("");
    HttpStatusSource source(client_, server.Url("/launcher/status.json"), c.timeout);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SingleThreadPump::Run([&] { return source.GetAsync({}); }), std::nullopt);
    // Half of the one-minute delay, which leaves a slow machine ample time and still shows that
    // the answer was not awaited.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    const std::string line = Logged();
    EXPECT_NE(line.find(" INFO status: 127.0.0.1 unreachable (" + std::string(c.type) + ")\n"),
              std::string::npos)
        << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  }
}

// The counterpart of the oversized case: 16 bytes of JSON and 1,048,560 blanks make 1,048,576
// bytes, so the limit itself is still allowed.
TEST_F(HttpStatusSourceTest, ABodyOfExactlyTheCapIsRead) {
  std::string body = R"({"online": true})";
  body += std::string(HttpStatusSource::kMaxBodyBytes - body.size(), ' ');
  server_.SetBody("/launcher/status.json", body);
  const auto status = Get();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->online);
}

// With nothing listening on the port there is no HTTP answer, and the log names a transport error
// instead of the request error seen for a bad status.
TEST_F(HttpStatusSourceTest, UnreachableHost) {
  LauncherHttpClient client;
  const testing::ClosedLoopbackPort closed;
  HttpStatusSource source(client, closed.Url("/launcher/status.json"));
  EXPECT_EQ(SingleThreadPump::Run([&] { return source.GetAsync({}); }), std::nullopt);
  EXPECT_NE(Logged().find("status: 127.0.0.1 unreachable (HttpTransportException)"),
            std::string::npos)
      << Logged();
}

// The stop comes after 100 ms, well before the answer at 3 s and the time-out at 5 s, so neither
// of those can end the request first.
TEST_F(HttpStatusSourceTest, CallersCancellationPropagatesUnlogged) {
  server_.SetBody("/launcher/status.json", "{}");
  server_.SetFault("/launcher/status.json", {.header_delay = 3s});
  testing::StopAfter caller(100ms);
  EXPECT_THROW(Get(5s, caller.Token()), update::OperationCanceled);
  EXPECT_EQ(Logged(), "");

  // A token that is already stopped must give the same result as one stopped on the way.
  std::stop_source already;
  already.request_stop();
  EXPECT_THROW(Get(5s, already.get_token()), update::OperationCanceled);
  EXPECT_EQ(Logged(), "");
}

}  // namespace
}  // namespace wn6::launcher
