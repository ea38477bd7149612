/*
 * Runs HttpClientSource against a loopback HTTP server whose paths can be told to misbehave: wrong
 * range headers, dropped connections, stalls, trickling bodies, late headers. The tests open a
 * path, then either read the stream or push it into a sink, and compare the bytes with the served
 * pattern or the failure with its exact message, status and inner exception. The time limits are
 * cut to milliseconds, and each timing check leaves a wide gap between the limit under test and
 * the others, so that the elapsed time or the message shows which one ended the wait.
 */
#include "update/net/http_client_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "testing/closed_loopback_port.h"
#include "testing/holding_sink.h"
#include "testing/http_test_server.h"
#include "testing/read_all.h"
#include "testing/scoped_locale.h"
#include "testing/stop_after.h"
#include "testing/unanswered_listener.h"

namespace wn6::update::net {
namespace {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::HoldingSink;
using testing::HttpFault;
using testing::HttpRecordedRequest;
using testing::HttpReply;
using testing::HttpTestServer;
using testing::PatternBytes;
using testing::ReadAll;
using testing::StopAfter;

// Runs `open` and returns the HttpSourceException it throws.
template <typename Open>
HttpSourceException ExpectSourceFailure(Open&& open) {
  // Another exception type is not caught here and fails the test by itself. The exception is
  // returned by value, so it can be examined after the handler has ended.
  try {
    open();
  } catch (const HttpSourceException& e) {
    return e;
  }
  ADD_FAILURE() << "expected HttpSourceException";
  return HttpSourceException("none");
}

// The reference points into `stream`, which must live through the push. A temporary from OpenRead
// does: it lasts until the end of the full expression that also calls PushTo.
PushingStream& PusherFor(ReadStream& stream) {
  PushingStream* pusher = PusherOf(stream);
  EXPECT_NE(pusher, nullptr);
  return *pusher;
}

class HttpClientSourceTest : public ::testing::Test {
 protected:
  // Declared before source_, so it is destroyed after it: the source's client ends its transfers
  // and joins its I/O threads while the server still exists.
  HttpTestServer server_;
  HttpClientSource source_{"hWN6Launcher"};
};

TEST_F(HttpClientSourceTest, AcceptsARangeOnlyWhenTheAnswerIsExactlyThoseBytes) {
  struct Case {
    const char* name;
    std::int64_t body_size;
    HttpFault fault;
    ByteRange range;
    const char* error;  // nullptr: accepted
    // The status a refusal must carry; not looked at for accepted rows.
    std::optional<int> status;
  };
  HttpFault ignore_range;
  ignore_range.ignore_range = true;
  HttpFault other_bytes;
  // Also 50 bytes long, only shifted by one, so a check of the length alone would let it through.
  other_bytes.content_range = "bytes 101-150/1000";
  HttpFault no_content_range;
  no_content_range.content_range = "";
  HttpFault not_found;
  not_found.status = 404;
  HttpFault total_unknown;
  // A total of "*" is not parsed as a number; first and last must still match.
  total_unknown.content_range = "bytes 100-149/*";
  // Worked examples: {0, 50} on a 1000-byte body answered with 200 has Content-Length 1000, not
  // 50, and is refused; {1, 49} is refused for its offset, whatever the length; {1000, 10} starts
  // just past the last byte, 999, so the server itself answers 416.
  const Case cases[] = {
      {"206 exact", 1000, {}, {100, 50}, nullptr, std::nullopt},
      {"206 with unknown total", 1000, total_unknown, {100, 50}, nullptr, std::nullopt},
      {"206 other bytes", 1000, other_bytes, {100, 50}, "127.0.0.1: wrong Content-Range", 206},
      {"206 without Content-Range",
       1000,
       no_content_range,
       {100, 50},
       "127.0.0.1: wrong Content-Range",
       206},
      {"200 at offset 0, matching length", 50, ignore_range, {0, 50}, nullptr, std::nullopt},
      {"200 at offset 0, other length",
       1000,
       ignore_range,
       {0, 50},
       "127.0.0.1: range request answered 200",
       200},
      {"200 at offset 1", 50, ignore_range, {1, 49}, "127.0.0.1: range request answered 200", 200},
      {"404", 1000, not_found, {100, 50}, "127.0.0.1: range request answered 404", 404},
      {"416 past the end", 1000, {}, {1000, 10}, "127.0.0.1: range request answered 416", 416},
  };
  // The right Content-Range, and a body (and Content-Length) beyond it.
  server_.SetHandler("/packs/longer.pack", [](const HttpRecordedRequest&) {
    // 900 bytes where 50 were asked for: the Content-Range check passes, and only the comparison
    // of 900 with 50 that follows it refuses the answer.
    return HttpReply{.status = 206,
                     .headers = {{"Content-Range", "bytes 100-149/1000"}},
                     .body = PatternBytes(100, 900)};
  });
  auto longer = ExpectSourceFailure([&] {
    source_.OpenRead(server_.Url("/packs/longer.pack"), ByteRange{100, 50}, {});
  });
  EXPECT_EQ(longer.Message(), "127.0.0.1: Content-Length does not match the range");
  EXPECT_EQ(longer.StatusCode(), 206);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a path of its own, so no body or fault carries over to the next: "206 exact"
    // becomes "/packs/206-exact.pack".
    std::string path = "/packs/" + std::string(c.name) + ".pack";
    std::replace_if(
        path.begin(), path.end(),
        [](char ch) { return !std::isalnum(ch) && ch != '/' && ch != '.'; }, '-');
    server_.SetPatternBody(path, c.body_size);
    server_.SetFault(path, c.fault);
    const Uri uri = server_.Url(path);
    if (c.error == nullptr) {
      auto stream = source_.OpenRead(uri, c.range, {});
      // The expected bytes depend on the offset, so a body of the right length from the wrong
      // place is noticed too.
      EXPECT_EQ(ReadAll(*stream), PatternBytes(c.range.offset, c.range.length));
    } else {
      auto e = ExpectSourceFailure([&] { source_.OpenRead(uri, c.range, {}); });
      EXPECT_EQ(e.Message(), c.error);
      EXPECT_EQ(e.StatusCode(), c.status);
      // These refusals come from judging an answer that did arrive, not from a caught exception,
      // so there is no cause to carry.
      EXPECT_EQ(e.Inner(), nullptr);
    }
  }
}

TEST_F(HttpClientSourceTest, AsksForTheRangeWithoutTransformsAndTheWholeWithoutCaches) {
  server_.SetPatternBody("/file", 1000);
  // Offset 10 and length 990 give the last byte 10 + 990 - 1 = 999, the inclusive end that the
  // header names. Both bodies are read out one after the other, so the recorded requests stand in
  // this order.
  ReadAll(*source_.OpenRead(server_.Url("/file"), ByteRange{10, 990}, {}));
  ReadAll(*source_.OpenRead(server_.Url("/file"), std::nullopt, {}));
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Range(), "bytes=10-999");
  EXPECT_EQ(requests[0].Header("Cache-Control"), "no-transform");
  EXPECT_EQ(requests[1].Range(), std::nullopt);
  EXPECT_EQ(requests[1].Header("Cache-Control"), "no-cache, no-transform");
  EXPECT_EQ(requests[1].Header("User-Agent"), "hWN6Launcher");
  // The source's own client has decode_content off, so it asks for no content coding and gets the
  // bytes as they are stored.
  EXPECT_EQ(requests[1].Header("Accept-Encoding"), std::nullopt);
}

TEST_F(HttpClientSourceTest, WholeRequestsAcceptEverySuccessStatus) {
  struct Case {
    int status;
    const char* error;
  };
  // The accepted statuses are 200 to 299. 304 is no error status in HTTP, but it brings no
  // document and so has to fail here as well.
  const Case cases[] = {
      {204, nullptr},
      {404, "127.0.0.1: HTTP 404"},
      {500, "127.0.0.1: HTTP 500"},
      {304, "127.0.0.1: HTTP 304"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/doc" + std::to_string(c.status);
    HttpFault fault;
    fault.status = c.status;
    server_.SetFault(path, fault);
    if (c.error == nullptr) {
      EXPECT_EQ(ReadAll(*source_.OpenRead(server_.Url(path), std::nullopt, {})), "");
    } else {
      auto e = ExpectSourceFailure([&] { source_.OpenRead(server_.Url(path), std::nullopt, {}); });
      EXPECT_EQ(e.Message(), c.error);
      EXPECT_EQ(e.StatusCode(), c.status);
    }
  }
  server_.SetBody("/doc200", "{}");
  EXPECT_EQ(ReadAll(*source_.OpenRead(server_.Url("/doc200"), std::nullopt, {})), "{}");
}

TEST_F(HttpClientSourceTest, RefusesRangesWithoutHttpForm) {
  server_.SetPatternBody("/file", 1000);
  // In the last one, length - 1 is 1 while only INT64_MAX - offset = 0 is left, so it is refused
  // by a comparison that cannot overflow itself. With length 1 the same offset would pass.
  const ByteRange bad[] = {{0, 0}, {-1, 10}, {0, -5}, {INT64_MAX, 2}};
  for (const ByteRange& range : bad) {
    EXPECT_THROW(source_.OpenRead(server_.Url("/file"), range, {}), ArgumentOutOfRangeException);
  }
  // The range is checked before the request is built, so nothing reaches the server.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(HttpClientSourceTest, AReadWithoutBytesStallsButCallerCancellationStaysCancellation) {
  server_.SetPatternBody("/stall", 1000);
  HttpFault stall;
  stall.stall_after = 10;
  server_.SetFault("/stall", stall);

  // The slow-body window stays at its default of 60 seconds, so the 100 ms stall deadline is the
  // earlier of the two that Read waits for.
  HttpClientSource impatient("hWN6Launcher", 100ms);
  auto stream = impatient.OpenRead(server_.Url("/stall"), std::nullopt, {});
  const auto start = std::chrono::steady_clock::now();
  auto e = ExpectSourceFailure([&] { ReadAll(*stream); });
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(e.Message(), "download stalled");
  // The headers had arrived with a success status, but a failure inside the body is reported
  // without one.
  EXPECT_EQ(e.StatusCode(), std::nullopt);
  EXPECT_NE(e.Inner(), nullptr);

  HttpClientSource patient("hWN6Launcher", 30s);
  // With 30 seconds allowed, only the token can end this wait early. Read does not catch
  // OperationCanceled, so it reaches the caller unchanged instead of as a stall.
  auto second = patient.OpenRead(server_.Url("/stall"), std::nullopt, {});
  StopAfter cancel(50ms);
  EXPECT_THROW(ReadAll(*second, cancel.Token()), OperationCanceled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(HttpClientSourceTest, ASlowButMovingBodyIsNotAStall) {
  server_.SetPatternBody("/drip", 40);
  HttpFault drip;
  drip.drip_interval = 15ms;
  drip.drip_bytes = 1;
  server_.SetFault("/drip", drip);
  // 40 pieces 15 ms apart: far longer than the stall time-out as a whole.
  HttpClientSource impatient("hWN6Launcher", 200ms);
  // Every Read call sets a new stall deadline, and here a byte is due about every 15 ms against
  // 200 ms allowed. The default 60 second window does not close within the roughly 600 ms this
  // takes, so the 40 bytes are never held against its minimum.
  EXPECT_EQ(ReadAll(*impatient.OpenRead(server_.Url("/drip"), std::nullopt, {})),
            PatternBytes(0, 40));
}

TEST_F(HttpClientSourceTest, ABodyThatOnlyTricklesIsCutOffButASlowReaderIsNot) {
  // A byte every 5 ms: no read ever waits long, but each 100 ms of waiting brings about 20
  // bytes where the limit asks for 1024.
  server_.SetPatternBody("/trickle", 100'000);
  server_.SetFault("/trickle", HttpFault{.drip_interval = 5ms, .drip_bytes = 1});
  // The stall time-out of 10 seconds lies beyond the 2 seconds allowed below, so a failure in time
  // must come from the slow-body window.
  HttpClientSource source("hWN6Launcher", 10s, SlowBodyLimit{.min_bytes = 1024, .window = 100ms});
  auto stream = source.OpenRead(server_.Url("/trickle"), std::nullopt, {});
  const auto start = std::chrono::steady_clock::now();
  // The waits of separate reads add up: about 20 reads of 5 ms fill the 100 ms window, and
  // CloseWindow then finds some 20 bytes where it wants 1024.
  auto e = ExpectSourceFailure([&] { ReadAll(*stream); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 2s);
  EXPECT_EQ(e.Message(), "download stalled");
  EXPECT_EQ(e.StatusCode(), std::nullopt);

  // A reader slower than the limit on its own: 100 bytes every 20 ms. Its pauses are not
  // the server's, which has sent the whole body long before.
  server_.SetPatternBody("/fast", 4000);
  auto fast = source.OpenRead(server_.Url("/fast"), std::nullopt, {});
  std::string body;
  char piece[100];
  // At least 40 reads, each followed by 20 ms of sleep, take 800 ms or more, which is eight
  // windows at about 500 bytes each. The sleeps fall between the Read calls, where no waiting is
  // counted, so none of that is held against the server.
  while (const std::size_t n = fast->Read(piece, {})) {
    body.append(piece, n);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(body, PatternBytes(0, 4000));
}

TEST_F(HttpClientSourceTest, ABrokenConnectionIsAnIOErrorWithTheTransportMessage) {
  server_.SetPatternBody("/drop", 100'000);
  HttpFault drop;
  drop.drop_after = 1000;
  server_.SetFault("/drop", drop);
  auto stream = source_.OpenRead(server_.Url("/drop"), ByteRange{0, 100'000}, {});
  // Caught as IOException on purpose: a caller that knows only the base type must be able to
  // handle a broken download. The cast then checks the type actually thrown.
  try {
    ReadAll(*stream);
    FAIL() << "expected an I/O error";
  } catch (const IOException& e) {
    auto* source_error = dynamic_cast<const HttpSourceException*>(&e);
    ASSERT_NE(source_error, nullptr);
    EXPECT_EQ(source_error->StatusCode(), std::nullopt);
    EXPECT_NE(e.Inner(), nullptr);
    // The host is put in front only of failures from sending the request; a failure while reading
    // passes on the transport's message as it is.
    EXPECT_FALSE(e.Message().starts_with("127.0.0.1")) << e.Message();
    // curl's wording for a body that ends before its Content-Length is reached, here after 1000 of
    // 100,000 bytes.
    EXPECT_NE(e.Message().find("bytes remaining"), std::string::npos) << e.Message();
  }
}

TEST_F(HttpClientSourceTest, APushedBodyReachesItsSinkWhole) {
  // A sink that refuses for longer than the stall time-out: waiting for it is not waiting
  // for the server. The bytes it refused come again, in order, once it calls the room back.
  struct Case {
    const char* name;
    std::int64_t size;
    // How many bytes the sink takes before it refuses; -1 for a sink that never does.
    std::int64_t refuse_after;
    std::chrono::milliseconds hold;
  };
  // The last case leaves a single byte outstanding, so the server may have finished the body while
  // the sink is still full. The push may not count as ended until that byte is taken too.
  const Case cases[] = {
      {"a sink with room", 3'000'000, -1, 0ms},
      {"a sink full after its first bytes", 3'000'000, 1000, 300ms},
      {"a sink full from the start", 200'000, 0, 300ms},
      {"a sink full near the end", 200'000, 199'999, 300ms},
  };
  // Half of the 300 ms hold: if the time a full sink takes were counted as waiting for the server,
  // those cases would end as stalls.
  HttpClientSource impatient("hWN6Launcher", 150ms);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetPatternBody("/body", c.size);
    HoldingSink sink(c.refuse_after, c.hold);
    auto stream = impatient.OpenRead(server_.Url("/body"), ByteRange{0, c.size}, {});
    PusherFor(*stream).PushTo(sink, {});
    // PushTo detaches the sink before it returns, so the I/O thread no longer touches it while it
    // is examined here.
    EXPECT_EQ(sink.Taken(), PatternBytes(0, c.size));
    // One refusal at most: a full sink is left alone until it reports room, not offered the same
    // bytes again and again.
    EXPECT_EQ(sink.Refusals(), c.refuse_after >= 0 ? 1 : 0);
  }
}

TEST_F(HttpClientSourceTest, APushedBodyFailsAsItsReadsWould) {
  server_.SetPatternBody("/drop", 100'000);
  server_.SetFault("/drop", HttpFault{.drop_after = 1000});
  HoldingSink dropped;
  auto e = ExpectSourceFailure([&] {
    PusherFor(*source_.OpenRead(server_.Url("/drop"), ByteRange{0, 100'000}, {}))
        .PushTo(dropped, {});
  });
  EXPECT_NE(e.Message().find("bytes remaining"), std::string::npos) << e.Message();
  EXPECT_EQ(e.StatusCode(), std::nullopt);
  EXPECT_NE(e.Inner(), nullptr);
  EXPECT_EQ(dropped.Taken(), PatternBytes(0, 1000)) << "every byte before the break is pushed";

  server_.SetPatternBody("/stall", 1000);
  server_.SetFault("/stall", HttpFault{.stall_after = 10});
  HttpClientSource impatient("hWN6Launcher", 100ms);
  HoldingSink stalled;
  const auto start = std::chrono::steady_clock::now();
  e = ExpectSourceFailure([&] {
    PusherFor(*impatient.OpenRead(server_.Url("/stall"), std::nullopt, {})).PushTo(stalled, {});
  });
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(e.Message(), "download stalled");
  // A push reports a silent server through a flag, not an exception, so PushTo makes the
  // TimeoutException itself. Callers find a cause inside the failure just as they do after a read.
  EXPECT_NE(e.Inner(), nullptr);
  EXPECT_EQ(stalled.Taken(), PatternBytes(0, 10));

  HttpClientSource patient("hWN6Launcher", 30s);
  HoldingSink cancelled;
  auto stream = patient.OpenRead(server_.Url("/stall"), std::nullopt, {});
  // PushTo translates only time-outs and transport failures, so a stop requested by the caller
  // comes out as OperationCanceled.
  StopAfter cancel(50ms);
  EXPECT_THROW(PusherFor(*stream).PushTo(cancelled, cancel.Token()), OperationCanceled);

  server_.SetPatternBody("/trickle", 100'000);
  server_.SetFault("/trickle", HttpFault{.drip_interval = 5ms, .drip_bytes = 1});
  HttpClientSource strict("hWN6Launcher", 10s, SlowBodyLimit{.min_bytes = 1024, .window = 100ms});
  HoldingSink trickled;
  const auto trickle_start = std::chrono::steady_clock::now();
  // PushUntil returns once 100 ms of waiting have passed, with about 20 bytes taken, and the same
  // window check as for reads turns that into a failure.
  e = ExpectSourceFailure([&] {
    PusherFor(*strict.OpenRead(server_.Url("/trickle"), std::nullopt, {})).PushTo(trickled, {});
  });
  EXPECT_LT(std::chrono::steady_clock::now() - trickle_start, 2s);
  EXPECT_EQ(e.Message(), "download stalled");
}

TEST_F(HttpClientSourceTest, TransportFailuresAndTimeOutsNameTheHost) {
  const testing::ClosedLoopbackPort unreachable;
  auto refused =
      ExpectSourceFailure([&] { source_.OpenRead(unreachable.Url("/x"), std::nullopt, {}); });
  EXPECT_TRUE(refused.Message().starts_with("127.0.0.1: ")) << refused.Message();
  // What follows the host is curl's own description, so only its presence is checked.
  EXPECT_GT(refused.Message().size(), std::string("127.0.0.1: ").size());
  EXPECT_EQ(refused.StatusCode(), std::nullopt);
  EXPECT_NE(refused.Inner(), nullptr);

  testing::UnansweredListener listener;
  HttpClientOptions options;
  // This limit covers the time before the connection stands, when the header stall time-out does
  // not count yet; the source's own default of 60 seconds plays no part.
  options.connect_timeout = 100ms;
  // Declared before the source that borrows it, so that it outlives that source.
  HttpClient impatient(options);
  HttpClientSource via_impatient(impatient);
  auto timed_out = ExpectSourceFailure(
      [&] { via_impatient.OpenRead(listener.BaseUrl().Resolve("x"), std::nullopt, {}); });
  EXPECT_EQ(timed_out.Message(), "127.0.0.1: timed out");
  EXPECT_EQ(timed_out.StatusCode(), std::nullopt);
  EXPECT_NE(timed_out.Inner(), nullptr);

  HttpFault slow;
  slow.header_delay = 30s;
  server_.SetFault("/slow", slow);
  StopAfter cancel(50ms);
  // The headers are 30 seconds away and the stall time-out is 60, so the stop after 50 ms is what
  // ends the wait, and OpenRead must not report it as "timed out".
  EXPECT_THROW(source_.OpenRead(server_.Url("/slow"), std::nullopt, cancel.Token()),
               OperationCanceled);
}

TEST_F(HttpClientSourceTest, AnAddressCurlReadsAsAnotherServerFailsThatMirror) {
  // curl would map the full-width host to 127.0.0.1 and fetch from the server here.
  testing::ScopedCtypeLocale utf8("C.UTF-8");
  server_.SetBody("/x", "x");
  const Uri address =
      Uri::Parse("http://１２７．０．０．１:" + std::to_string(server_.Port()) + "/x");
  auto refused = ExpectSourceFailure([&] { source_.OpenRead(address, std::nullopt, {}); });
  EXPECT_EQ(refused.Message(),
            "１２７．０．０．１: curl reads '" + address.ToString() +
                "' as another server 'http://127.0.0.1:" + std::to_string(server_.Port()) + "'");
  EXPECT_EQ(refused.StatusCode(), std::nullopt);
  // The server listens on that very port and would have answered, so a count of zero shows that
  // the refusal came before anything was sent.
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(HttpClientSourceTest, TheStallTimeOutBoundsTheWaitForTheHeaders) {
  struct Case {
    const char* name;
    HttpFault fault;
    std::chrono::milliseconds stall;
    bool times_out;
  };
  HttpFault silent;
  silent.header_delay = 1min;
  HttpFault late;
  late.header_delay = 100ms;
  // 30 lines 40 ms apart: far longer than the stall time-out as a whole.
  HttpFault dripping;
  // 30 lines at 40 ms take about 1200 ms, three times the 400 ms this case allows, but each line
  // starts the wait anew and none is more than about 40 ms late.
  dripping.header_line_interval = 40ms;
  dripping.header_filler_lines = 25;
  const Case cases[] = {
      {"silent after taking the request", silent, 50ms, true},
      {"headers later than usual, within the time-out", late, 2s, false},
      {"headers one line at a time", dripping, 400ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row's index, taken from its address in the array; this needs the loop variable to be a
    // reference, not a copy.
    const std::string path = "/case-" + std::to_string(&c - cases);
    server_.SetBody(path, "document");
    server_.SetFault(path, c.fault);
    HttpClientSource source("hWN6Launcher", c.stall);
    const auto start = std::chrono::steady_clock::now();
    if (!c.times_out) {
      EXPECT_EQ(ReadAll(*source.OpenRead(server_.Url(path), std::nullopt, {})), "document");
      continue;
    }
    auto e = ExpectSourceFailure([&] { source.OpenRead(server_.Url(path), std::nullopt, {}); });
    // The server would answer after a minute, so ending within 30 seconds shows that the time-out
    // cut the wait short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(e.Message(), "127.0.0.1: timed out");
    EXPECT_EQ(e.StatusCode(), std::nullopt);
    EXPECT_NE(e.Inner(), nullptr);
  }

  // The caller's cancellation during the wait stays a cancellation.
  server_.SetBody("/silent", "document");
  server_.SetFault("/silent", silent);
  HttpClientSource patient("hWN6Launcher", 30s);
  StopAfter cancel(50ms);
  EXPECT_THROW(patient.OpenRead(server_.Url("/silent"), ByteRange{0, 8}, cancel.Token()),
               OperationCanceled);
  // Every abandoned wait let its connection go.
  EXPECT_TRUE(Eventually([&] { return server_.OpenConnections() == 0; }));
}

TEST_F(HttpClientSourceTest, SixteenParallelRangeReadsShareSixteenConnections) {
  // Twice the 16 connections allowed, so some readers have to wait for a free one. That wait must
  // not fail them.
  constexpr int kReaders = 32;
  constexpr int kReadsEach = 4;
  constexpr std::int64_t kPiece = 64 * 1024;
  server_.SetPatternBody("/packs/big.pack", kReaders * kReadsEach * kPiece);

  auto round = [&] {
    std::vector<std::jthread> readers;
    std::mutex mutex;
    std::vector<std::string> failures;
    // Called from many reader threads, so the list is guarded; the threads only collect, and the
    // check comes after they are joined.
    auto fail = [&](std::string what) {
      std::lock_guard lock(mutex);
      failures.push_back(std::move(what));
    };
    for (int reader = 0; reader < kReaders; ++reader) {
      readers.emplace_back([&, reader] {
        for (int i = 0; i < kReadsEach; ++i) {
          // Each reader has its own run of pieces and together they cover the file once: reader 3
          // in its third read (i = 2) takes piece 14, at offset 917504.
          const std::int64_t offset = (reader * kReadsEach + i) * kPiece;
          const auto started = std::chrono::steady_clock::now();
          // An exception that left the thread's function would end the whole process, so each one
          // is turned into a text here.
          try {
            auto stream =
                source_.OpenRead(server_.Url("/packs/big.pack"), ByteRange{offset, kPiece}, {});
            if (ReadAll(*stream) != PatternBytes(offset, kPiece)) fail("wrong bytes");
          } catch (const std::exception&) {
            std::string what = MessageOf(std::current_exception());
            // Follows the chain of causes down, so the report also shows the transport failure
            // beneath the source's own message.
            for (auto inner = InnerOf(std::current_exception()); inner; inner = InnerOf(inner)) {
              what += " <- " + TypeNameOf(inner) + ": " + MessageOf(inner);
            }
            fail(what + " after " +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count()) +
                 " ms");
          }
        }
      });
    }
    // Destroying the jthreads joins them, after which `failures` can be read without the lock.
    readers.clear();
    EXPECT_EQ(failures, std::vector<std::string>{});
  };
  round();
  // The client divides its connections among four I/O threads, so this also checks that their
  // shares together stay within 16.
  EXPECT_LE(server_.ConnectionsAccepted(), 16);
  EXPECT_GT(server_.ConnectionsAccepted(), 1) << "the readers ran in parallel";
  round();
  // 256 requests over at most 16 connections: the second round found the pool's connections
  // (a round that never ran all 16 at once may have added the missing few).
  EXPECT_LE(server_.ConnectionsAccepted(), 16);

  // The readers' requests arrive in no fixed order, so they are compared as multisets; unlike a
  // set, these also expose a range asked for once too often or too seldom.
  std::multiset<std::string> asked;
  for (const auto& request : server_.Requests()) asked.insert(request.Range().value_or("none"));
  std::multiset<std::string> expected;
  for (int i = 0; i < kReaders * kReadsEach; ++i) {
    const std::int64_t offset = i * kPiece;
    const std::string range =
        "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + kPiece - 1);
    // Inserted twice, once for each round.
    expected.insert(range);
    expected.insert(range);
  }
  EXPECT_EQ(asked, expected);
}

TEST_F(HttpClientSourceTest, ARangeAnswerThatRunsOnPastTheRangeFailsAfterTheRange) {
  // The right Content-Range, no Content-Length, and a body that never ends: whoever reads or
  // takes the range must get the range and then an end, not the mirror's endless bytes.
  constexpr ByteRange kRange{100, 5000};
  const std::string expected = PatternBytes(kRange.offset, kRange.length);
  server_.SetPatternBody("/packs/endless.pack", 10'000);
  server_.SetFault("/packs/endless.pack", HttpFault{.overrun = std::int64_t{1} << 50});
  const Uri uri = server_.Url("/packs/endless.pack");
  constexpr const char* kFailure = "the body is longer than 5000 bytes";
  constexpr std::size_t kKept = 5000;

  // Keeps the start of what it is offered and counts the rest. A body that is not cut off
  // fails on the watchdog's stop instead of hanging the test.
  class CountingSink final : public ByteSink {
   public:
    std::size_t Take(std::span<const char> bytes, const std::function<void()>&) override {
      // Keeps up to 10,000 bytes, twice the range, so bytes delivered past the range would show in
      // the comparison while an endless body could not fill memory. `kept` never grows beyond
      // that, so the subtraction cannot wrap.
      kept.append(bytes.data(), std::min(bytes.size(), 2 * kKept - kept.size()));
      total += static_cast<std::int64_t>(bytes.size());
      return bytes.size();
    }
    std::string kept;
    std::int64_t total = 0;
  };
  CountingSink sink;
  auto pushed = source_.OpenRead(uri, kRange, {});
  StopAfter watchdog(5s);
  std::string failure = "none";
  try {
    PusherFor(*pushed).PushTo(sink, watchdog.Token());
  } catch (const HttpSourceException& e) {
    failure = e.Message();
  } catch (const OperationCanceled&) {
    failure = "still pushing after 5 s";
  }
  EXPECT_EQ(failure, kFailure);
  EXPECT_EQ(sink.total, kRange.length);
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 5000 bytes.
  EXPECT_TRUE(sink.kept == expected);

  auto read = source_.OpenRead(uri, kRange, {});
  std::string got;
  // Far larger than the range, so a single read would have space for bytes beyond it if the
  // transfer let them through.
  std::string piece(64 * 1024, '\0');
  auto e = ExpectSourceFailure([&] {
    // Bounds the loop should the body not be cut off: after 16 MiB it ends without an exception,
    // which the helper reports as a missing failure.
    while (got.size() < 16 * 1024 * 1024) {
      const std::size_t n = read->Read(piece, {});
      if (n == 0) break;
      got.append(piece.data(), n);
    }
  });
  EXPECT_EQ(e.Message(), kFailure);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST_F(HttpClientSourceTest, DisposingAStreamMidBodyReleasesItsConnection) {
  // Much more than the 64 KiB that a response reads ahead, so the transfer is still unfinished
  // when the stream is dropped.
  server_.SetPatternBody("/packs/big.pack", 64 * 1024 * 1024);
  auto stream = source_.OpenRead(server_.Url("/packs/big.pack"), std::nullopt, {});
  std::string some(1000, '\0');
  ASSERT_GT(stream->Read(some, {}), 0u);
  EXPECT_EQ(server_.OpenConnections(), 1);
  stream.reset();
  // With part of its body still to come, the connection cannot serve another request, so it has to
  // be closed instead of going back to the pool.
  EXPECT_TRUE(Eventually([&] { return server_.OpenConnections() == 0; }));
}

TEST(HttpClientSourceOwnershipTest, ABorrowedClientOutlivesTheSource) {
  HttpTestServer server;
  server.SetBody("/doc", "hello");
  HttpClient client;
  {
    // A source made this way owns no client, so the end of this block leaves `client` and its
    // connections as they are.
    HttpClientSource first(client);
    EXPECT_EQ(ReadAll(*first.OpenRead(server.Url("/doc"), std::nullopt, {})), "hello");
  }
  HttpClientSource second(client);
  EXPECT_EQ(ReadAll(*second.OpenRead(server.Url("/doc"), std::nullopt, {})), "hello");
  // The client was made with default options, whose user agent is empty, and the source adds none
  // of its own.
  EXPECT_EQ(server.Requests().back().Header("User-Agent"), std::nullopt)
      << "a borrowed client is used unchanged";
}

TEST(HttpClientSourceOwnershipTest, TheUserAgentMustBeProductTokensAndComments) {
  // The last one has two blanks in a row: a run of blanks between elements counts as one
  // separator.
  const char* valid[] = {"hWN6Launcher", "hWN6Launcher/1.4.0-beta.2",
                         "hWN6Launcher/1.4 (Linux; x86_64) curl/7.88", "a/1  b/2"};
  for (const char* text : valid) {
    EXPECT_TRUE(IsValidUserAgent(text)) << text;
  }
  // Some of these fail late: "a/1/2" at its second slash, where a blank or the end is due, and
  // "a/1 )" at a bracket that begins neither a token nor a comment. The line break is refused
  // because it is neither a blank nor a token character, which keeps a value from adding a header.
  const char* invalid[] = {
      "",      " hWN6Launcher", "hWN6Launcher ", "hWN6Launcher/",      "/1.0",
      "a/1/2", "a@b",           "a (unclosed",   "a\r\nX-Injected: 1", "a/1 )"};
  for (const char* text : invalid) {
    EXPECT_FALSE(IsValidUserAgent(text)) << text;
  }
  // The value is checked before the client is made, so the constructor throws without any request.
  EXPECT_THROW(HttpClientSource("bad agent/"), ArgumentException);
}

}  // namespace
}  // namespace wn6::update::net
