#include "update/net/http_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/closed_loopback_port.h"
#include "testing/http_test_server.h"
#include "testing/read_all.h"
#include "testing/stop_after.h"
#include "testing/tls_front.h"
#include "testing/unanswered_listener.h"
#include "update/net/curl_library.h"

namespace wn6::update::net {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::HttpFault;
using testing::HttpReply;
using testing::HttpTestServer;
using testing::PatternBytes;
using testing::ReadAll;
using testing::StopAfter;

HttpClientOptions SmallBufferOptions() {
  HttpClientOptions options;
  options.max_buffered_body = 256 * 1024;
  options.receive_buffer = 16 * 1024;
  return options;
}

TEST(HttpClientTest, ReturnsAtTheHeadersAndStreamsTheBody) {
  HttpTestServer server;
  server.SetPatternBody("/big", 3 * 1024 * 1024 + 17);
  HttpClient client(SmallBufferOptions());

  auto response = client.Send(HttpRequest::Get(server.Url("/big")), {});
  EXPECT_EQ(response->StatusCode(), 200);
  EXPECT_EQ(response->ContentLength(), 3 * 1024 * 1024 + 17);
  EXPECT_EQ(response->Header("content-type"), "application/octet-stream");
  EXPECT_EQ(ReadAll(*response, {}, 10'000), PatternBytes(0, 3 * 1024 * 1024 + 17));
  char byte;
  EXPECT_EQ(response->Read({&byte, 1}, {}), 0u) << "the end stays the end";
}

TEST(HttpClientTest, PostsABodyWithItsContentType) {
  HttpTestServer server;
  server.SetHandler("/session", [](const testing::HttpRecordedRequest& request) {
    return HttpReply{201, {{"X-Echo", request.method}}, "got " + request.body};
  });
  HttpClientOptions options;
  options.user_agent = "hWN6Launcher/1.2.3";
  HttpClient client(options);

  auto response =
      client.Send(HttpRequest::Post(server.Url("/session"), R"({"a":1})", "application/json"), {});
  EXPECT_EQ(response->StatusCode(), 201);
  EXPECT_EQ(response->Header("X-Echo"), "POST");
  EXPECT_EQ(ReadAll(*response), R"(got {"a":1})");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].Header("User-Agent"), "hWN6Launcher/1.2.3");
  EXPECT_FALSE(requests[0].Header("Expect").has_value());
}

// This process's descriptors that are TCP sockets connected to `port` on the other side.
// Found by their socket inodes in /proc, without a call on any descriptor: the test server's
// threads open and close their own meanwhile, and ThreadSanitizer takes a call on one of
// those for a race.
std::vector<int> SocketsConnectedTo(std::uint16_t port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream lines(table);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, skipped, inode;
      fields >> slot >> local >> remote;
      for (int i = 0; i < 6; ++i) fields >> skipped;
      fields >> inode;
      const std::size_t colon = remote.rfind(':');
      if (colon != std::string::npos && std::stoul(remote.substr(colon + 1), nullptr, 16) == port) {
        inodes.insert("socket:[" + inode + "]");
      }
    }
  }
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && inodes.contains(target.string())) {
      found.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

// A program the launcher's process starts other than through its own spawns (the browser the
// desktop opens for the window) keeps every descriptor without close-on-exec. The connection
// curl keeps for the next request must not be one of them: the program would hold it open
// after the launcher closed it.
TEST(HttpClientTest, AConnectionKeptForTheNextRequestIsClosedOnExec) {
  HttpTestServer server;
  server.SetBody("/a", "alive");
  HttpClient client;
  EXPECT_EQ(ReadAll(*client.Send(HttpRequest::Get(server.Url("/a")), {})), "alive");

  const std::vector<int> sockets = SocketsConnectedTo(server.Port());
  ASSERT_EQ(sockets.size(), 1u) << "the connection stays open between requests";
  EXPECT_NE(::fcntl(sockets[0], F_GETFD) & FD_CLOEXEC, 0);
}

// Runs `body` on `count` threads released together, so their first steps race; an exception
// fails the test.
template <typename Body>
void OnThreadsAtOnce(int count, const Body& body) {
  std::latch start(count);
  std::vector<std::jthread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      try {
        body();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    });
  }
}

// Each test runs in a process of its own, so here the clients race to load curl.
TEST(HttpClientTest, ClientsMadeOnManyThreadsAtOnceAllWork) {
  constexpr int kThreads = 8;
  HttpTestServer server;
  server.SetBody("/x", "x");
  OnThreadsAtOnce(kThreads, [&] {
    HttpClient client;
    auto response = client.Send(HttpRequest::Get(server.Url("/x")), {});
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_EQ(ReadAll(*response), "x");
  });
  EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kThreads));
}

// The first requests of one client race to start its I/O loops.
TEST(HttpClientTest, FirstRequestsOfOneClientOnManyThreadsAtOnceAllWork) {
  constexpr int kThreads = 8;
  HttpTestServer server;
  server.SetBody("/x", "x");
  HttpClient client;
  OnThreadsAtOnce(kThreads, [&] {
    auto response = client.Send(HttpRequest::Get(server.Url("/x")), {});
    EXPECT_EQ(ReadAll(*response), "x");
  });
  EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(kThreads));
}

std::atomic<int> missing_curl_loads{0};

// Loads curl as the process would, from a library that is not there.
void LoadMissingCurl() {
  ++missing_curl_loads;
  LoadCurlLibrary("libwn6-does-not-exist.so");
}

TEST(HttpClientTest, ACurlThatCannotBeLoadedFailsEachRequestNotTheClient) {
  missing_curl_loads = 0;  // a repeated run of the test starts afresh
  HttpTestServer server;
  server.SetBody("/x", "x");
  HttpClient client({}, &LoadMissingCurl);
  EXPECT_EQ(missing_curl_loads, 0) << "curl is not loaded before the first request";
  for (int request = 1; request <= 2; ++request) {
    try {
      client.Send(HttpRequest::Get(server.Url("/x")), {});
      ADD_FAILURE() << "request " << request << " was sent without curl";
    } catch (const HttpTransportException& e) {
      EXPECT_NE(std::string(e.what()).find(
                    "the HTTP client cannot load curl from libwn6-does-not-exist.so: "),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(missing_curl_loads, request) << "each request tries to load curl again";
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpClientTest, RefusesHeaderTextWithLineBreaks) {
  HttpTestServer server;
  HttpClient client;
  auto request = HttpRequest::Get(server.Url("/x"));
  request.headers.push_back({"X-Note", "a\r\nInjected: yes"});
  EXPECT_THROW(client.Send(request, {}), ArgumentException);
  HttpClientOptions options;
  options.user_agent = "agent\nInjected: yes";
  EXPECT_THROW(HttpClient{options}, ArgumentException);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(HttpClientTest, DecodesContentOnlyWhenAskedTo) {
  const std::string plain = PatternBytes(0, 200'000);
  std::string packed(ZSTD_compressBound(plain.size()), '\0');
  packed.resize(ZSTD_compress(packed.data(), packed.size(), plain.data(), plain.size(), 3));
  HttpTestServer server;
  server.SetHandler("/doc", [&](const testing::HttpRecordedRequest&) {
    return HttpReply{200, {{"Content-Encoding", "zstd"}}, packed};
  });

  HttpClientOptions decoding;
  decoding.decode_content = true;
  HttpClient launcher_client(decoding);
  auto decoded = launcher_client.Send(HttpRequest::Get(server.Url("/doc")), {});
  EXPECT_EQ(ReadAll(*decoded), plain);

  HttpClient update_client;
  auto raw = update_client.Send(HttpRequest::Get(server.Url("/doc")), {});
  EXPECT_EQ(ReadAll(*raw), packed);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].Header("Accept-Encoding").value_or("").find("zstd") != std::string::npos);
  EXPECT_FALSE(requests[1].Header("Accept-Encoding").has_value());
}

TEST(HttpClientTest, ReturnsARedirectOfAPlainHttpRequestAsItIs) {
  HttpTestServer server;
  server.SetBody("/target", "moved here");
  server.SetHandler("/old", [&](const testing::HttpRecordedRequest&) {
    return HttpReply{302, {{"Location", server.Url("/target").ToString()}}, ""};
  });
  HttpClient client;
  auto response = client.Send(HttpRequest::Get(server.Url("/old")), {});
  EXPECT_EQ(response->StatusCode(), 302);
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(HttpClientTest, FollowsAnHttpsRedirectOnlyToHttpsAndOnlyWhenAllowed) {
  HttpTestServer server;
  testing::TlsFront front(server.Port());
  server.SetBody("/target", "moved here");
  server.SetHandler("/old", [&](const testing::HttpRecordedRequest&) {
    return HttpReply{302, {{"Location", front.Url("/target").ToString()}}, ""};
  });
  server.SetHandler("/to-http", [&](const testing::HttpRecordedRequest&) {
    return HttpReply{302, {{"Location", server.Url("/target").ToString()}}, ""};
  });
  HttpClientOptions options;
  options.ca_file = front.CaFile();
  HttpClient client(options);

  auto followed = client.Send(HttpRequest::Get(front.Url("/old")), {});
  EXPECT_EQ(followed->StatusCode(), 200);
  EXPECT_EQ(ReadAll(*followed, {}, 100), "moved here");
  EXPECT_EQ(server.RequestCount(), 2u);

  HttpRequest kept = HttpRequest::Get(front.Url("/old"));
  kept.follow_redirects = false;
  auto redirect = client.Send(kept, {});
  EXPECT_EQ(redirect->StatusCode(), 302);
  EXPECT_EQ(redirect->Header("Location"), front.Url("/target").ToString());
  EXPECT_EQ(server.RequestCount(), 3u);

  EXPECT_THROW(client.Send(HttpRequest::Get(front.Url("/to-http")), {}), HttpTransportException);
  EXPECT_EQ(server.RequestCount(), 4u) << "the plain http target is not asked";
}

// A private mirror's credentials go to that mirror only: a redirect to another host gets
// none, and curl's own texts of a failure do not name them.
TEST(HttpClientTest, UserInformationReachesItsOwnServerOnly) {
  HttpTestServer server;
  testing::TlsFront front(server.Port());
  const std::string port = std::to_string(front.Port());
  server.SetBody("/target", "moved here");
  server.SetHandler("/old", [&](const testing::HttpRecordedRequest&) {
    return HttpReply{302, {{"Location", "https://localhost:" + port + "/target"}}, ""};
  });
  server.SetHandler("/to-http", [&](const testing::HttpRecordedRequest&) {
    return HttpReply{302, {{"Location", server.Url("/target").ToString()}}, ""};
  });
  server.SetHandler("/loop", [&](const testing::HttpRecordedRequest&) {
    return HttpReply{302, {{"Location", "/loop"}}, ""};
  });
  HttpClientOptions options;
  options.ca_file = front.CaFile();
  HttpClient client(options);
  const std::string base = "https://player:secret@127.0.0.1:" + port;

  auto followed = client.Send(HttpRequest::Get(Uri::Parse(base + "/old")), {});
  EXPECT_EQ(ReadAll(*followed, {}, 100), "moved here");
  const std::vector<testing::HttpRecordedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Authorization"), "Basic cGxheWVyOnNlY3JldA==");
  EXPECT_EQ(requests[1].Header("Authorization"), std::nullopt) << "sent on to another host";

  const testing::ClosedLoopbackPort closed;
  const std::string refused =
      "http://player:secret@127.0.0.1:" + std::to_string(closed.Port()) + "/x";
  for (const std::string& address : {base + "/to-http", base + "/loop", refused}) {
    try {
      client.Send(HttpRequest::Get(Uri::Parse(address)), {});
      ADD_FAILURE() << address;
    } catch (const HttpTransportException& e) {
      EXPECT_EQ(e.Message().find("secret"), std::string::npos) << e.Message();
      EXPECT_EQ(e.Message().find("player"), std::string::npos) << e.Message();
    }
  }
}

// curl follows any 3xx that names a place to go, and no other: the answer handed out must be
// the one whose body follows, with its own status and headers.
TEST(HttpClientTest, AnHttpsAnswerIsTheOneCurlStopsAt) {
  HttpTestServer server;
  testing::TlsFront front(server.Port());
  server.SetHandler("/target", [](const testing::HttpRecordedRequest&) {
    return HttpReply{200, {{"X-Answer", "target"}}, "moved here"};
  });
  HttpClientOptions options;
  options.ca_file = front.CaFile();
  HttpClient client(options);
  struct Case {
    int status;
    std::string location;
    int expected_status;
    std::string expected_answer;
    std::string expected_body;
  };
  const std::string target = front.Url("/target").ToString();
  const std::vector<Case> cases = {
      {302, target, 200, "target", "moved here"},
      {300, target, 200, "target", "moved here"},
      {399, target, 200, "target", "moved here"},
      {307, "", 307, "redirect", "no place"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = "/r" + std::to_string(n++);
    server.SetHandler(path, [&](const testing::HttpRecordedRequest&) {
      return HttpReply{c.status, {{"Location", c.location}, {"X-Answer", "redirect"}}, "no place"};
    });
    auto response = client.Send(HttpRequest::Get(front.Url(path)), {});
    EXPECT_EQ(response->StatusCode(), c.expected_status) << c.status << " " << c.location;
    EXPECT_EQ(response->Header("X-Answer"), c.expected_answer) << c.status << " " << c.location;
    EXPECT_EQ(ReadAll(*response, {}, 100), c.expected_body) << c.status << " " << c.location;
  }
}

TEST(HttpClientTest, SlowReaderPausesTheTransferInsteadOfBufferingTheBody) {
  constexpr std::int64_t kSize = 48 * 1024 * 1024;
  HttpTestServer server;
  server.SetPatternBody("/big", kSize);
  HttpClient client(SmallBufferOptions());

  auto response = client.Send(HttpRequest::Get(server.Url("/big")), {});
  std::string head(1000, '\0');
  ASSERT_EQ(response->Read(head, {}), 1000u);
  std::this_thread::sleep_for(300ms);
  // What left the server sits in our bounded buffer and the two kernel socket buffers.
  EXPECT_LT(server.BodyBytesSent(), 24 * 1024 * 1024);

  std::string rest = ReadAll(*response);
  EXPECT_EQ(rest.size(), static_cast<std::size_t>(kSize - 1000));
  EXPECT_TRUE(rest == PatternBytes(1000, kSize - 1000)) << "body differs after resuming";
}

TEST(HttpClientTest, DroppingAResponseMidBodyFreesItsConnection) {
  HttpTestServer server;
  server.SetPatternBody("/big", 64 * 1024 * 1024);
  server.SetBody("/small", "small");
  HttpClientOptions options = SmallBufferOptions();
  options.max_connections_per_server = 1;
  HttpClient client(options);

  auto first = client.Send(HttpRequest::Get(server.Url("/big")), {});
  std::string some(4096, '\0');
  ASSERT_GT(first->Read(some, {}), 0u);
  first.reset();

  // With one connection per server this waits for good unless the first transfer let go.
  StopAfter guard(10s);
  auto second = client.Send(HttpRequest::Get(server.Url("/small")), guard.Token());
  EXPECT_EQ(ReadAll(*second), "small");
  EXPECT_EQ(server.ConnectionsAccepted(), 2);
  EXPECT_TRUE(Eventually([&] { return server.OpenConnections() == 1; }));
}

TEST(HttpClientTest, CancellationWakesAWaitingSendAndAWaitingRead) {
  HttpTestServer server;
  HttpFault slow_headers;
  slow_headers.header_delay = 30s;
  server.SetFault("/slow", slow_headers);
  HttpFault stall;
  stall.stall_after = 5;
  server.SetPatternBody("/stall", 1000);
  server.SetFault("/stall", stall);
  HttpClient client;

  const auto start = std::chrono::steady_clock::now();
  {
    StopAfter cancel(50ms);
    EXPECT_THROW(client.Send(HttpRequest::Get(server.Url("/slow")), cancel.Token()),
                 OperationCanceled);
  }
  {
    auto response = client.Send(HttpRequest::Get(server.Url("/stall")), {});
    char buffer[100];
    // The bytes before the stall are read first: they may come later than the headers, and
    // a cancel armed before them could fire before they arrive.
    EXPECT_EQ(response->Read(buffer, {}), 5u);
    StopAfter cancel(50ms);
    EXPECT_THROW(response->Read(buffer, cancel.Token()), OperationCanceled);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // Both abandoned transfers let their connections go.
  EXPECT_TRUE(Eventually([&] { return server.OpenConnections() == 0; }));
}

TEST(HttpClientTest, ReportsTransportFailures) {
  HttpTestServer server;
  HttpFault drop;
  drop.drop_after = 1000;
  server.SetPatternBody("/drop", 100'000);
  server.SetFault("/drop", drop);
  HttpClient client;

  auto response = client.Send(HttpRequest::Get(server.Url("/drop")), {});
  try {
    ReadAll(*response);
    FAIL() << "expected HttpTransportException";
  } catch (const HttpTransportException& e) {
    EXPECT_NE(std::string(e.what()).find("99000 bytes remaining"), std::string::npos) << e.what();
    EXPECT_EQ(e.StatusCode(), 200) << "the body broke, after the answer's status";
  }

  const testing::ClosedLoopbackPort refused;
  try {
    client.Send(HttpRequest::Get(refused.Url()), {});
    FAIL() << "expected HttpTransportException";
  } catch (const HttpTransportException& e) {
    EXPECT_EQ(e.StatusCode(), std::nullopt);
  }
}

TEST(HttpClientTest, ConnectTimeOutIsATimeout) {
  testing::UnansweredListener listener;
  HttpClientOptions options;
  options.connect_timeout = 200ms;
  HttpClient client(options);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.Send(HttpRequest::Get(listener.BaseUrl()), {}), TimeoutException);
  // curl counts its time-outs in whole milliseconds and may fire up to one early.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
}

TEST(HttpClientTest, TheHeaderStallLimitCountsOnlyOnceConnected) {
  // Connecting is bounded by the connect time-out, however short the stall limit.
  {
    testing::UnansweredListener listener;
    HttpClientOptions options;
    options.connect_timeout = 300ms;
    HttpClient client(options);
    auto request = HttpRequest::Get(listener.BaseUrl());
    request.header_stall_timeout = 20ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Send(request, {}), TimeoutException);
    // Well past the stall limit; curl may end its connect time-out a millisecond early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  }

  // A request queued behind the per-server connection limit is not waiting on the server.
  HttpTestServer server;
  server.SetPatternBody("/stall", 1000);
  HttpFault stall;
  stall.stall_after = 10;
  server.SetFault("/stall", stall);
  server.SetBody("/doc", "document");
  HttpClientOptions options;
  options.max_connections_per_server = 1;
  HttpClient client(options);
  auto first = client.Send(HttpRequest::Get(server.Url("/stall")), {});
  char buffer[100];
  ASSERT_EQ(first->Read(buffer, {}), 10u);

  std::string body;
  std::string failure;
  std::jthread second([&] {
    auto request = HttpRequest::Get(server.Url("/doc"));
    request.header_stall_timeout = 300ms;
    try {
      body = ReadAll(*client.Send(request, {}));
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(server.RequestCount(), 1u) << "the second request waited for the connection";
  first.reset();
  second.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(body, "document");
}

TEST(HttpClientTest, TheHeaderStallLimitBoundsTheBodyOfAFollowedRedirect) {
  // curl reads a followed redirect's body to its end before it asks the next place, so a
  // redirect whose body stalls is the answer's headers stalling.
  HttpTestServer server;
  testing::TlsFront front(server.Port());
  server.SetBody("/target", "moved here");
  server.SetFault("/old",
                  HttpFault{.status = 302,
                            .stall_after = 3,
                            .extra_headers = {{"Location", front.Url("/target").ToString()}}});
  HttpClientOptions options;
  options.ca_file = front.CaFile();
  HttpClient client(options);
  auto request = HttpRequest::Get(front.Url("/old"));
  request.header_stall_timeout = 200ms;
  StopAfter watchdog(5s);
  EXPECT_THROW(client.Send(request, watchdog.Token()), TimeoutException);
  EXPECT_FALSE(watchdog.Fired());

  // A redirect that ends leads on as before, within the same limit.
  server.ClearFault("/old");
  server.SetHandler("/old", [&](const testing::HttpRecordedRequest&) {
    return HttpReply{302, {{"Location", front.Url("/target").ToString()}}, "moving"};
  });
  auto followed = client.Send(request, {});
  EXPECT_EQ(followed->StatusCode(), 200);
  EXPECT_EQ(ReadAll(*followed), "moved here");

  // Connecting to the next place is the connect time-out's, however short the stall limit.
  testing::UnansweredListener listener;
  server.SetHandler("/away", [&](const testing::HttpRecordedRequest&) {
    return HttpReply{
        302, {{"Location", "https://127.0.0.1:" + std::to_string(listener.Port()) + "/"}}, ""};
  });
  options.connect_timeout = 1000ms;
  HttpClient patient(options);
  auto away = HttpRequest::Get(front.Url("/away"));
  away.header_stall_timeout = 150ms;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(patient.Send(away, {}), TimeoutException);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST(HttpClientTest, SeveralIoThreadsShareThePerServerLimitAndKeepToOneConnection) {
  HttpTestServer server;
  server.SetBody("/doc", "document");
  server.SetPatternBody("/stall", 1000);
  HttpFault stall;
  stall.stall_after = 10;
  server.SetFault("/stall", stall);
  HttpClientOptions options;
  options.io_threads = 3;  // shares of 2, 1 and 1 connections
  options.max_connections_per_server = 4;
  HttpClient client(options);

  // One request after another goes to the same loop and reuses its connection.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ReadAll(*client.Send(HttpRequest::Get(server.Url("/doc")), {})), "document");
  }
  EXPECT_EQ(server.ConnectionsAccepted(), 1);

  // Four at once fill the four connections; a fifth waits for one of them.
  std::vector<std::unique_ptr<HttpResponse>> open;
  for (int i = 0; i < 4; ++i)
    open.push_back(client.Send(HttpRequest::Get(server.Url("/stall")), {}));
  std::string body;
  std::jthread fifth(
      [&] { body = ReadAll(*client.Send(HttpRequest::Get(server.Url("/doc")), {})); });
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.OpenConnections(), 4);
  EXPECT_EQ(server.RequestCount(), 9u) << "the fifth request waited for a connection";
  open.clear();
  fifth.join();
  EXPECT_EQ(body, "document");
}

TEST(HttpClientTest, DestroyingTheClientFailsResponsesStillBeingRead) {
  HttpTestServer server;
  HttpFault stall;
  stall.stall_after = 10;
  server.SetPatternBody("/stall", 1000);
  server.SetFault("/stall", stall);
  auto client = std::make_unique<HttpClient>();
  auto response = client->Send(HttpRequest::Get(server.Url("/stall")), {});
  char buffer[100];
  EXPECT_EQ(response->Read(buffer, {}), 10u);
  client.reset();
  EXPECT_THROW(response->Read(buffer, {}), HttpTransportException);
}

}  // namespace
}  // namespace wn6::update::net
