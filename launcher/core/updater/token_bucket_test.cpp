#include "launcher/core/updater/token_bucket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "testing/stop_after.h"
#include "update/base/errors.h"

namespace wn6::launcher::updater {
namespace {

using namespace std::chrono_literals;
using Delay = TokenBucket::Delay;

// A clock that moves only when the test moves it, and counts how often it is read.
struct HandClock {
  std::int64_t now_ms = 1'000;
  int reads = 0;
  TokenBucket::Clock Function() {
    return [this] {
      ++reads;
      return now_ms;
    };
  }
};

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(TokenBucketTest, ChargesAndWaits) {
  struct Charge {
    std::int64_t after_ms;  // clock moved before the charge
    std::int32_t bytes;
    Delay wait;
  };
  struct Case {
    const char* name;
    std::int64_t rate;
    std::vector<Charge> charges;
    bool reads_clock = true;
  };
  const Case cases[] = {
      // The first read after SetRate finds the bucket empty; the debt accumulates while no
      // time passes.
      {"first reads pay in full",
       1'000'000,
       {{0, 65'536, Delay(655'360)}, {0, 65'536, Delay(1'310'720)}}},
      // After a pause the bucket holds one second's worth, not three.
      {"idle seconds give one second's worth",
       100'000,
       {{0, 0, Delay::zero()}, {3'000, 100'000, Delay::zero()}, {0, 50'000, 500ms}}},
      {"time pays the debt", 1'000, {{0, 500, 500ms}, {500, 500, 500ms}, {1'000, 750, 250ms}}},
      {"rate 0 never reads the clock", 0, {{0, 1'000'000, Delay::zero()}}, false},
      {"a negative rate is no limit", -5, {{0, 65'536, Delay::zero()}}, false},
      // rate × pause overflows 64 bits: the bucket is simply full.
      {"a huge rate after a long pause",
       kMax / 2,
       {{0, 1, Delay::zero()},
        {kMax / 4, std::numeric_limits<std::int32_t>::max(), Delay::zero()},
        {0, std::numeric_limits<std::int32_t>::max(), Delay::zero()}}},
      {"a small rate after a very long pause",
       1'000'000,
       {{0, 0, Delay::zero()}, {kMax / 2, 1'000'000, Delay::zero()}, {0, 1'000, 1ms}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandClock clock;
    TokenBucket bucket(clock.Function());
    bucket.SetRate(c.rate);
    for (std::size_t i = 0; i < c.charges.size(); ++i) {
      SCOPED_TRACE("charge " + std::to_string(i));
      clock.now_ms += c.charges[i].after_ms;
      EXPECT_EQ(bucket.Take(c.charges[i].bytes).count(), c.charges[i].wait.count());
    }
    EXPECT_EQ(clock.reads > 0, c.reads_clock);
  }
}

TEST(TokenBucketTest, SetRateEmptiesTheBucket) {
  HandClock clock;
  TokenBucket bucket(clock.Function());
  bucket.SetRate(1'000);
  bucket.Take(0);
  clock.now_ms += 10'000;
  bucket.SetRate(1'000);  // a new run: what the idle time earned is gone
  EXPECT_EQ(bucket.Take(1'000), Delay(1s));
}

TEST(TokenBucketTest, AStopEndsAWaitAtOnce) {
  TokenBucket bucket;
  bucket.SetRate(1);  // a million seconds for a megabyte
  const auto started = std::chrono::steady_clock::now();
  testing::StopAfter stop(20ms);
  EXPECT_THROW(bucket.Wait(1'000'000, stop.Token()), update::OperationCanceled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(bucket.Wait(1'000, stopped.get_token()), update::OperationCanceled);
}

}  // namespace
}  // namespace wn6::launcher::updater
