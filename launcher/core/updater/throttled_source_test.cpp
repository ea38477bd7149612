/*
 * Tests that the speed limit charges the shared bucket for bytes both read and pushed, changes
 * none of them and stops promptly. An in-memory pusher stands in for the HTTP transfer where a
 * test needs exact offers and counts of room calls; other tests run the real HTTP client against a
 * local test server. The push tests with a limit use real time and mostly check lower bounds, so a
 * slow machine cannot fail those. The debt of one offer decides whether the next is refused, and a
 * refused pusher goes on only when its room is called or a stop is requested.
 */
#include "launcher/core/updater/throttled_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/holding_sink.h"
#include "testing/http_test_server.h"
#include "testing/memory_streams.h"
#include "testing/stop_after.h"
#include "update/base/errors.h"
#include "update/net/http_client_source.h"

namespace wn6::launcher::updater {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Linux lists one entry per live thread in this folder, so the count reveals a timer thread while
// it runs.
std::size_t ThreadsOfThisProcess() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                    std::filesystem::directory_iterator()));
}

// Pushes its bytes `chunk` at a time on the calling thread, as an HTTP transfer does on its
// I/O thread: after a refusal it waits for the sink to call the room back, or for a stop.
class MemoryPusher final : public update::ReadStream, public update::PushingStream {
 public:
  MemoryPusher(std::string bytes, std::size_t chunk) : bytes_(std::move(bytes)), chunk_(chunk) {}

  std::size_t Read(std::span<char>, std::stop_token) override {
    throw std::logic_error("a pushing stream is not read here");
  }
  bool Pushes() const override { return true; }
  void PushTo(update::ByteSink& sink, std::stop_token token) override {
    // The position moves only by what was taken, so refused bytes are offered again, from the same
    // memory, after the room call.
    for (std::size_t position = 0; position < bytes_.size();) {
      const std::span<const char> offer = std::span<const char>(bytes_).subspan(
          position, std::min(chunk_, bytes_.size() - position));
      const std::size_t taken = sink.Take(offer, room_);
      position += taken;
      // Anything short of the whole offer counts as a refusal, after which the sink owes a call of
      // the room.
      if (taken < offer.size()) WaitForRoom(token);
    }
  }

  const std::string& Bytes() const { return bytes_; }
  const std::function<void()>& Room() const { return room_; }
  int RoomCalls() const {
    std::lock_guard lock(mutex_);
    return room_calls_;
  }

 private:
  void WaitForRoom(const std::stop_token& token) {
    std::unique_lock lock(mutex_);
    // Compares counts and does not just wait for the signal: a room called before this wait begins
    // has already made room_calls_ larger than rooms_used_, so the wait returns at once and the
    // call is not lost.
    room_called_.wait(lock, token, [this] { return room_calls_ > rooms_used_; });
    // The wait also returns on a stop request, with or without a room call; throwing here keeps
    // the pusher from offering more bytes.
    update::ThrowIfStopRequested(token);
    ++rooms_used_;
  }

  const std::string bytes_;
  const std::size_t chunk_;
  mutable std::mutex mutex_;
  std::condition_variable_any room_called_;
  int room_calls_ = 0;
  int rooms_used_ = 0;
  // The sink keeps a pointer to this function until it calls it, so it is a member that lives as
  // long as the pusher and not a temporary made for each offer. The throttle calls it from its
  // timer thread, hence the lock.
  const std::function<void()> room_ = [this] {
    {
      std::lock_guard lock(mutex_);
      ++room_calls_;
    }
    room_called_.notify_all();
  };
};

TEST(ThrottledStreamTest, PassesEveryByteAndPaysAfterEachRead) {
  const std::string bytes(10'000, 'x');
  auto inner = std::make_unique<testing::MemoryReadStream>(bytes, 4'000);
  int clock_reads = 0;
  // A clock that stands still and counts its readings, so the test can tell whether the bucket
  // looked at the time.
  auto bucket = std::make_shared<TokenBucket>([&clock_reads] {
    ++clock_reads;
    return std::int64_t{1'000};
  });
  ThrottledSource::Throttled stream(std::move(inner), bucket);
  EXPECT_EQ(update::PusherOf(stream), nullptr) << "a stream that is only read is only read";

  // Unlimited: the bytes arrive unchanged and the clock is never read.
  std::string out;
  char buffer[8'192];
  while (std::size_t n = stream.Read(buffer, {})) out.append(buffer, n);
  EXPECT_EQ(out, bytes);
  EXPECT_EQ(clock_reads, 0);

  // Limited: each read is charged, the end of the stream (0 bytes) is not.
  bucket->SetRate(1'000'000'000);
  // The first stream is used up, so a new one is needed; the bucket is the same and now has a
  // rate. At 1,000,000,000 bytes a second the 10,000 bytes cost about 10 µs.
  auto limited_inner = std::make_unique<testing::MemoryReadStream>(bytes, 4'000);
  ThrottledSource::Throttled limited(std::move(limited_inner), bucket);
  out.clear();
  while (std::size_t n = limited.Read(buffer, {})) out.append(buffer, n);
  EXPECT_EQ(out, bytes);
  // Reads of 4,000, 4,000 and 2,000 bytes are charged with one clock reading each.
  EXPECT_EQ(clock_reads, 3);
}

TEST(ThrottledPushTest, WithoutALimitEveryOfferGoesStraightThrough) {
  auto owned = std::make_unique<MemoryPusher>(testing::PatternBytes(0, 10'000), 4'000);
  // Taken before the pusher is moved into the stream, which owns it from then on; the reference
  // stays valid as long as the stream does.
  MemoryPusher& pusher = *owned;
  int clock_reads = 0;
  auto bucket = std::make_shared<TokenBucket>([&clock_reads] {
    ++clock_reads;
    return std::int64_t{1'000};
  });
  ThrottledSource::Throttled stream(std::move(owned), bucket);
  ASSERT_NE(update::PusherOf(stream), nullptr);

  testing::HoldingSink sink;
  const std::size_t threads = ThreadsOfThisProcess();
  std::size_t most_threads = 0;
  // Sampled during the push, because a timer thread would be joined before PushTo returns and a
  // count taken afterwards would miss it.
  sink.OnEachOffer([&] { most_threads = std::max(most_threads, ThreadsOfThisProcess()); });
  update::PusherOf(stream)->PushTo(sink, {});

  EXPECT_EQ(sink.Taken(), pusher.Bytes());
  const std::vector<std::span<const char>> offers = sink.Offers();
  // 10,000 bytes in chunks of 4,000 make offers of 4,000, 4,000 and 2,000.
  ASSERT_EQ(offers.size(), 3u);
  for (std::size_t i = 0; i < offers.size(); ++i) {
    SCOPED_TRACE("offer " + std::to_string(i));
    EXPECT_EQ(offers[i].data(), pusher.Bytes().data() + i * 4'000) << "the pusher's own memory";
    EXPECT_EQ(sink.Rooms()[i], &pusher.Room()) << "the pusher's own room";
  }
  EXPECT_EQ(most_threads, threads) << "no timer without a limit";
  EXPECT_EQ(clock_reads, 0);
  EXPECT_EQ(pusher.RoomCalls(), 0);
}

TEST(ThrottledPushTest, AnHttpBodyIsPushedWholeAtTheRateSet) {
  // Pauses of the throttle are longer than the stall time-out: waiting for the bucket is not
  // waiting for the server.
  struct Case {
    const char* name;
    std::int64_t rate;
    std::int64_t refuse_at;  // the sink's own refusal, -1: none
    Clock::duration at_least;
  };
  // At 200,000 bytes a second 40,000 bytes cost 200 ms; the bound of 190 leaves some slack. With
  // the sink's own refusal, only the bytes it really took may be charged, and the refused ones
  // must still arrive once and in order.
  const Case cases[] = {
      {"no limit", 0, -1, 0ms},
      {"no limit, a sink that refuses once", 0, 20'000, 0ms},
      {"200 kB/s", 200'000, -1, 190ms},
      {"200 kB/s, a sink that refuses once", 200'000, 20'000, 190ms},
  };
  constexpr std::int64_t kSize = 40'000;
  testing::HttpTestServer server;
  server.SetPatternBody("/body", kSize);
  // The second argument is the stall time-out, 50 ms, well below the 200 ms that a limited body
  // needs.
  update::net::HttpClientSource http("hWN6Launcher", 50ms);
  auto bucket = std::make_shared<TokenBucket>();
  ThrottledSource source(http, bucket);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bucket->SetRate(c.rate);
    testing::HoldingSink sink(c.refuse_at, 5ms);
    const auto started = Clock::now();
    auto stream = source.OpenRead(server.Url("/body"), update::net::ByteRange{0, kSize}, {});
    update::PushingStream* pusher = update::PusherOf(*stream);
    ASSERT_NE(pusher, nullptr);
    pusher->PushTo(sink, {});
    EXPECT_GE(Clock::now() - started, c.at_least);
    EXPECT_EQ(sink.Taken(), testing::PatternBytes(0, kSize));
  }
}

TEST(ThrottledPushTest, ALimitSetMidPushAppliesFromTheNextOffer) {
  // The limit comes while the first offer is taken: the two after it pay 80 ms at least.
  class LimitingSink final : public update::ByteSink {
   public:
    explicit LimitingSink(TokenBucket& bucket) : bucket_(bucket) {}
    std::size_t Take(std::span<const char> bytes, const std::function<void()>&) override {
      // Set inside the first take, when that offer has already passed the throttle's check. The
      // bound below counts only the other 8,000 bytes: at 100,000 a second they cost 80 ms.
      if (taken_.empty()) bucket_.SetRate(100'000);
      taken_.append(bytes.data(), bytes.size());
      return bytes.size();
    }
    TokenBucket& bucket_;
    std::string taken_;
  };
  auto bucket = std::make_shared<TokenBucket>();
  ThrottledSource::Throttled stream(
      std::make_unique<MemoryPusher>(testing::PatternBytes(0, 12'000), 4'000), bucket);
  LimitingSink sink(*bucket);
  const auto started = Clock::now();
  update::PusherOf(stream)->PushTo(sink, {});
  EXPECT_GE(Clock::now() - started, 80ms);
  EXPECT_EQ(sink.taken_, testing::PatternBytes(0, 12'000));
}

TEST(ThrottledPushTest, AStopDuringAnOwedDelayEndsThePushAndNoRoomComesAfter) {
  // Each offer of 6,000 bytes owes 60 ms; the stop comes after 10. Had the timer outlived the
  // push it would call the room back after it ended.
  struct Case {
    const char* name;
    std::size_t size;
  };
  // With 12,000 bytes the first offer is taken and the second refused, so the stop finds the
  // pusher waiting for room. With 6,000 the pusher has nothing more to offer, and the stop finds
  // the throttle waiting off the remaining debt.
  const Case cases[] = {
      {"an offer refused", 12'000},
      {"the last bytes' debt", 6'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<MemoryPusher>(testing::PatternBytes(0, c.size), 6'000);
    MemoryPusher& pusher = *owned;
    auto bucket = std::make_shared<TokenBucket>();
    bucket->SetRate(100'000);
    ThrottledSource::Throttled stream(std::move(owned), bucket);
    testing::HoldingSink sink;
    testing::StopAfter stop(10ms);
    EXPECT_THROW(update::PusherOf(stream)->PushTo(sink, stop.Token()), update::OperationCanceled);
    EXPECT_TRUE(stop.Fired());
    const int rooms_at_end = pusher.RoomCalls();
    // Longer than the 60 ms owed, so a timer still alive would have called the room by now.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pusher.RoomCalls(), rooms_at_end);
    // The same in both cases: the second offer is never taken, because the stop comes before the
    // debt of the first has passed.
    EXPECT_EQ(sink.Taken(), testing::PatternBytes(0, 6'000));
  }

  // Over HTTP, with a debt of many seconds.
  testing::HttpTestServer server;
  server.SetPatternBody("/body", 1'000'000);
  update::net::HttpClientSource http("hWN6Launcher");
  auto bucket = std::make_shared<TokenBucket>();
  // At 1,000 bytes a second even 10,000 bytes owe 10 s, so ending within 5 s depends on the stop
  // request and not on the debt running out.
  bucket->SetRate(1'000);
  ThrottledSource source(http, bucket);
  auto stream = source.OpenRead(server.Url("/body"), std::nullopt, {});
  testing::HoldingSink sink;
  const auto started = Clock::now();
  testing::StopAfter stop(30ms);
  EXPECT_THROW(update::PusherOf(*stream)->PushTo(sink, stop.Token()), update::OperationCanceled);
  EXPECT_LT(Clock::now() - started, 5s);
  // How much arrives before the refusal depends on the sizes in which the transfer offers its
  // bytes, so only the content is compared, as a prefix of the pattern.
  EXPECT_EQ(sink.Taken(), testing::PatternBytes(0, static_cast<std::int64_t>(sink.Taken().size())));
}

}  // namespace
}  // namespace wn6::launcher::updater
