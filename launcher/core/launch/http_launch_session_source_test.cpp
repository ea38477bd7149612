#include "launcher/core/launch/http_launch_session_source.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "launcher/core/launch/launch_session_keeper.h"
#include "launcher/core/launch/manual_time_test_support.h"
#include "launcher/core/qt_print_test_support.h"
#include "testing/closed_loopback_port.h"
#include "testing/http_test_server.h"
#include "update/base/errors.h"

namespace wn6::launcher::launch {
namespace {

using namespace std::chrono_literals;

struct Unreachable {
  QString message;
  bool operator==(const Unreachable&) const = default;
};
struct OpenFailed {
  bool operator==(const OpenFailed&) const = default;
};
// What opening gave: a session, none, the unreachable error or another error.
using OpenResult = std::variant<std::optional<LaunchSessionInfo>, Unreachable, OpenFailed>;

class HttpLaunchSessionSourceTest : public ::testing::Test {
 public:
  HttpLaunchSessionSource Source(HttpLaunchSessionSourceOptions options = {}) {
    return HttpLaunchSessionSource(client_, server_.BaseUrl(), "1.4.2", machine_id_, options);
  }

  void Answer(const std::string& path, int status, std::string body) {
    server_.SetHandler(path, [status, body](const testing::HttpRecordedRequest&) {
      return testing::HttpReply{status, {{"Content-Type", "application/json"}}, body};
    });
  }

  OpenResult Open(HttpLaunchSessionSource& source, std::stop_token token = {}) {
    auto task = source.OpenAsync(graphics_, token);
    try {
      return test::Await(task);
    } catch (const LaunchSessionUnreachableException& error) {
      return Unreachable{QString::fromStdString(error.Message())};
    } catch (const update::JsonException&) {
      return OpenFailed{};
    }
  }

  HeartbeatReply Beat(HttpLaunchSessionSource& source, Heartbeat beat = {1, std::nullopt}) {
    auto task = source.HeartbeatAsync("t-1", beat, {});
    return test::Await(task);
  }

  void End(HttpLaunchSessionSource& source, std::stop_token token = {}) {
    auto task = source.EndAsync("t-1", token);
    test::Await(task);
  }

  testing::HttpTestServer server_;
  LauncherHttpClient client_;
  std::optional<QString> machine_id_ = QString(64, u'a');
  std::optional<LaunchGraphics> graphics_ =
      LaunchGraphics{"RTX 3060", 4318, 0x2504, "531.79", "A", "auto", false};
};

OpenResult Session(const char* ticket, std::chrono::seconds heartbeat) {
  return std::optional(LaunchSessionInfo{ticket, heartbeat});
}
const OpenResult kNone = std::optional<LaunchSessionInfo>();

TEST_F(HttpLaunchSessionSourceTest, OpenReplies) {
  const std::string long_ticket(200, 't');
  struct Case {
    const char* name;
    int status;
    std::string body;
    OpenResult result;
  };
  const std::vector<Case> cases = {
      {"ticket only", 200, R"({"ok":true,"ticket":"t"})", Session("t", 20s)},
      {"interval", 200, R"({"ok":true,"ticket":"t","heartbeat_seconds":45})", Session("t", 45s)},
      {"interval 1", 200, R"({"ok":true,"ticket":"t","heartbeat_seconds":1})", Session("t", 5s)},
      {"interval 1000", 200, R"({"ok":true,"ticket":"t","heartbeat_seconds":1000})",
       Session("t", 300s)},
      {"interval -7", 200, R"({"ok":true,"ticket":"t","heartbeat_seconds":-7})", Session("t", 5s)},
      {"interval 2.5", 200, R"({"ok":true,"ticket":"t","heartbeat_seconds":2.5})",
       Session("t", 20s)},
      {"interval beyond 32 bits", 200, R"({"ok":true,"ticket":"t","heartbeat_seconds":4294967296})",
       Session("t", 20s)},
      {"interval beyond 64 bits", 200,
       R"({"ok":true,"ticket":"t","heartbeat_seconds":18446744073709551615})", Session("t", 20s)},
      {"interval as text", 200, R"({"ok":true,"ticket":"t","heartbeat_seconds":"30"})",
       OpenFailed{}},
      {"interval null", 200, R"({"ok":true,"ticket":"t","heartbeat_seconds":null})", OpenFailed{}},
      {"200-character ticket", 200, R"({"ok":true,"ticket":")" + long_ticket + R"("})",
       std::optional(LaunchSessionInfo{QString::fromStdString(long_ticket), 20s})},
      {"201-character ticket", 200, R"({"ok":true,"ticket":")" + long_ticket + R"(x"})", kNone},
      {"empty ticket", 200, R"({"ok":true,"ticket":""})", kNone},
      {"ticket a number", 200, R"({"ok":true,"ticket":7})", kNone},
      {"no ticket", 200, R"({"ok":true})", kNone},
      {"ok as text", 200, R"({"ok":"true","ticket":"t"})", kNone},
      {"ok as 1", 200, R"({"ok":1,"ticket":"t"})", kNone},
      {"ok false", 200, R"({"ok":false,"ticket":"t"})", kNone},
      {"root an array", 200, R"([{"ok":true,"ticket":"t"}])", kNone},
      {"503 not JSON", 503, "Service Unavailable", Unreachable{"http 503"}},
      {"500 with a refusal", 500, R"({"ok":false})", kNone},
      {"404 not JSON", 404, "Not Found", kNone},
      {"404 with a session", 404, R"({"ok":true,"ticket":"x"})", Session("x", 20s)},
      {"65,536 bytes", 200, R"({"ok":true,"ticket":"t"})" + std::string(65'536 - 24, ' '),
       Session("t", 20s)},
      {"65,537 bytes", 200, R"({"ok":true,"ticket":"t"})" + std::string(65'537 - 24, ' '), kNone},
  };
  auto source = Source();
  for (const auto& c : cases) {
    Answer("/session", c.status, c.body);
    EXPECT_EQ(Open(source), c.result) << c.name;
  }
}

TEST_F(HttpLaunchSessionSourceTest, OversizedReplyAfterAFailureIsNoSession) {
  // The failure of one request says nothing about the next one.
  auto source = Source();
  Answer("/session", 503, "down");
  EXPECT_EQ(Open(source), OpenResult(Unreachable{"http 503"}));
  Answer("/session", 200, std::string(65'537, ' '));
  EXPECT_EQ(Open(source), kNone);
}

TEST_F(HttpLaunchSessionSourceTest, NoServerOrASlowOneIsUnreachable) {
  const testing::ClosedLoopbackPort closed;
  HttpLaunchSessionSource nobody(client_, closed.Url(), "1.4.2", std::nullopt);
  EXPECT_EQ(Open(nobody), OpenResult(Unreachable{"HttpTransportException"}));
  EXPECT_EQ(Beat(nobody), HeartbeatReply::Unreachable);
  EXPECT_THROW(End(nobody), LaunchSessionUnreachableException);

  server_.SetBody("/session", R"({"ok":true,"ticket":"t"})", "application/json");
  testing::HttpFault slow;
  slow.header_delay = 2s;
  server_.SetFault("/session", slow);
  auto impatient = Source({100ms, 65'536});
  EXPECT_EQ(Open(impatient), OpenResult(Unreachable{"TimeoutException"}));
}

TEST_F(HttpLaunchSessionSourceTest, AnAnswerThatBreaksOffAfterItsStatusCameFromAReachableServer) {
  struct Case {
    const char* name;
    int status;
    bool stall;  // else the connection drops
    OpenResult result;
  };
  const Case cases[] = {
      {"200, body stalls past the limit", 200, true, kNone},
      {"503, body stalls past the limit", 503, true, Unreachable{"http 503"}},
      {"200, connection drops in the body", 200, false, kNone},
      {"503, connection drops in the body", 503, false, Unreachable{"http 503"}},
  };
  // A second leaves the headers of a loopback server time to arrive on a loaded machine.
  auto source = Source({1s, 65'536});
  for (const Case& c : cases) {
    testing::HttpFault fault;
    fault.status = c.status;
    (c.stall ? fault.stall_after : fault.drop_after) = 3;
    server_.SetFault("/session", fault);
    EXPECT_EQ(Open(source), c.result) << c.name;
  }
}

TEST_F(HttpLaunchSessionSourceTest, CallersCancellationPassesOn) {
  Answer("/session", 200, R"({"ok":true,"ticket":"t"})");
  auto source = Source();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(Open(source, stop.get_token()), update::OperationCanceled);
}

TEST_F(HttpLaunchSessionSourceTest, HeartbeatAndEndReplies) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    HeartbeatReply beat;
    bool end_fails;
  };
  const std::vector<Case> cases = {
      {"ok", 200, R"({"ok":true})", HeartbeatReply::Ok, false},
      {"ok false", 200, R"({"ok":false})", HeartbeatReply::Gone, false},
      {"no ok", 200, R"({})", HeartbeatReply::Gone, false},
      {"not an object", 200, R"(true)", HeartbeatReply::Gone, false},
      {"ok twice", 200, R"({"ok":true,"ok":true})", HeartbeatReply::Gone, false},
      {"404 with ok", 404, R"({"ok":true})", HeartbeatReply::Ok, false},
      {"404 not JSON", 404, "Not Found", HeartbeatReply::Unreachable, false},
      {"503", 503, "down", HeartbeatReply::Unreachable, true},
      {"65,537 bytes", 200, std::string(65'537, ' '), HeartbeatReply::Unreachable, false},
  };
  auto source = Source();
  for (const auto& c : cases) {
    Answer("/heartbeat", c.status, c.body);
    Answer("/session/end", c.status, c.body);
    EXPECT_EQ(Beat(source), c.beat) << c.name;
    if (c.end_fails) {
      EXPECT_THROW(End(source), LaunchSessionUnreachableException) << c.name;
    } else {
      EXPECT_NO_THROW(End(source)) << c.name;
    }
  }
}

TEST_F(HttpLaunchSessionSourceTest, RequestsCarryTheirBodiesByteForByte) {
  Answer("/session", 200, R"({"ok":true,"ticket":"t-1"})");
  Answer("/heartbeat", 200, R"({"ok":true})");
  Answer("/session/end", 200, "");
  auto source = Source();
  ClientGfxReport report;
  report.device = "RTX 3060";
  report.quality = 3;
  ASSERT_EQ(Open(source), Session("t-1", 20s));
  ASSERT_EQ(Beat(source, {7, report}), HeartbeatReply::Ok);
  End(source);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const std::string machine(64, 'a');
  const std::pair<const char*, std::string> expected[] = {
      {"/session",
       R"({"launcher_version":"1.4.2","machine_id":")" + machine +
           R"(","graphics":{"gpu":"RTX 3060","vendor":"10de","device":"2504","driver":"531.79",)"
           R"("gfx":"A","gfx_mode":"auto","fell_back":false}})"},
      {"/heartbeat",
       R"({"ticket":"t-1","launcher_version":"1.4.2","seq":7,"client_gfx":{"device":"RTX 3060",)"
       R"("quality":3,"uploader_fallback":false,"compat_mode":false}})"},
      {"/session/end", R"({"ticket":"t-1"})"},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].target, expected[i].first);
    EXPECT_EQ(requests[i].body, expected[i].second);
    EXPECT_EQ(requests[i].Header("Content-Type"), "application/json; charset=utf-8");
  }
}

TEST_F(HttpLaunchSessionSourceTest, KeeperReportsAnEndTheServiceNeverGot) {
  Answer("/session", 200, R"({"ok":true,"ticket":"secret-ticket"})");
  Answer("/session/end", 503, "down");
  auto source = Source();
  std::vector<QString> log;
  auto open = LaunchSessionKeeper::OpenAsync(
      source, graphics_, [&log](const QString& line) { log.push_back(line); }, {});
  auto keeper = test::Await(open);
  ASSERT_NE(keeper, nullptr);
  auto stop = keeper->StopAsync();
  test::Await(stop);
  EXPECT_EQ(log, (std::vector<QString>{
                     "launch session opened (heartbeat 20 s)",
                     "launch session: end failed (LaunchSessionUnreachableException); it expires "
                     "on its own",
                 }));
}

TEST_F(HttpLaunchSessionSourceTest, AddressMustBeHttpsOrLoopback) {
  struct Case {
    const char* base;
    bool allowed;
  };
  const Case cases[] = {
      {"https://session.wn6.example/api/", true},
      {"http://session.wn6.example/api/", false},
      {"http://127.0.0.1:8080/", true},
      {"http://localhost/", true},
      {"http://[::1]:9/", true},
      {"ftp://session.wn6.example/", false},
      {"http://127.0.0.1.wn6.example/", false},
      {"https://session.wn6.example/api?key=1", false},  // every request would drop it
  };
  for (const auto& c : cases) {
    const auto make = [&] {
      HttpLaunchSessionSource(client_, update::Uri::Parse(c.base), "1.4.2", std::nullopt);
    };
    if (c.allowed) {
      EXPECT_NO_THROW(make()) << c.base;
    } else {
      EXPECT_THROW(make(), update::ArgumentException) << c.base;
    }
  }
  // A refusal names the address without its password.
  const std::pair<const char*, const char*> refusals[] = {
      {"http://player:secret@session.wn6.example/",
       "the launch session address must use https: 'http://***@session.wn6.example/'"},
      {"https://player:secret@session.wn6.example/api?key=1",
       "the launch session address cannot have a query: "
       "'https://***@session.wn6.example/api?key=1'"},
  };
  for (const auto& [base, message] : refusals) {
    try {
      HttpLaunchSessionSource(client_, update::Uri::Parse(base), "1.4.2", std::nullopt);
      ADD_FAILURE() << base;
    } catch (const update::ArgumentException& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  // A base that does not end in "/" still gets the paths appended.
  HttpLaunchSessionSource folder(client_, update::Uri::Parse("https://h.example/api"), "1", {});
  EXPECT_EQ(folder.Base().ToString(), "https://h.example/api/");
  HttpLaunchSessionSource marked(client_, update::Uri::Parse("https://h.example/api#x"), "1", {});
  EXPECT_EQ(marked.Base().ToString(), "https://h.example/api/");
}

}  // namespace
}  // namespace wn6::launcher::launch
