/*
 * Feeds the meter from a clock moved by hand, so spans between readings are exact and no test has
 * to wait. The fixture holds one clock and one meter with the default window, fresh for each test.
 * The formatters are checked against tables of inputs and texts, bytes mostly in the C locale so
 * that the machine's own decimal mark cannot change the result.
 */
#include "launcher/core/rate_meter.h"

#include <chrono>

#include <gtest/gtest.h>

#include "launcher/core/qt_print_test_support.h"
#include "testing/qt/manual_launcher_clock.h"

namespace wn6::launcher {
namespace {

using namespace std::chrono_literals;
using Duration = RateMeter::Duration;

class RateMeterTest : public ::testing::Test {
 protected:
  // The clock moves first, so the step is the gap since the previous reading; 0ms records at the
  // current time.
  void AddAfter(std::chrono::milliseconds step, std::int64_t bytes) {
    clock_.Advance(step);
    meter_.Add(clock_.UtcNow(), bytes);
  }
  async::ManualLauncherClock clock_;
  RateMeter meter_;
};

TEST_F(RateMeterTest, RateNeedsTwoReadingsAtLeastAFifthOfASecondApart) {
  EXPECT_EQ(meter_.BytesPerSecond(), 0);
  AddAfter(0ms, 0);
  EXPECT_EQ(meter_.BytesPerSecond(), 0);
  EXPECT_EQ(meter_.Eta(100), std::nullopt);
  // A second reading exists now, but 100 ms is below the 0.2 s minimum, so there is neither a rate
  // nor an estimate.
  AddAfter(100ms, 1000);
  EXPECT_EQ(meter_.BytesPerSecond(), 0);
  EXPECT_EQ(meter_.Eta(100), std::nullopt);
}

TEST_F(RateMeterTest, RateAndEstimate) {
  AddAfter(0ms, 0);
  AddAfter(2s, 2'000'000);
  EXPECT_DOUBLE_EQ(meter_.BytesPerSecond(), 1'000'000);
  // 10,000,000 bytes remain at 1,000,000 a second, hence ten seconds.
  EXPECT_EQ(meter_.Eta(12'000'000), Duration(10s));
  EXPECT_EQ(meter_.Eta(1'000), Duration(0));  // already past the total
}

TEST_F(RateMeterTest, ACounterGoingBackStartsOver) {
  AddAfter(0ms, 1'000);
  AddAfter(1s, 9'000);
  // The drop from 9,000 to 5,000 discards both earlier readings and leaves just this one, so the
  // rate is 0. The next reading adds 1,000 bytes in one second.
  AddAfter(1s, 5'000);
  EXPECT_EQ(meter_.BytesPerSecond(), 0);
  AddAfter(1s, 6'000);
  EXPECT_DOUBLE_EQ(meter_.BytesPerSecond(), 1'000);
  meter_.Reset();
  EXPECT_EQ(meter_.BytesPerSecond(), 0);
}

TEST_F(RateMeterTest, WindowKeepsTheLastFiveSecondsAndTwoReadingsAtLeast) {
  // One reading a second for 20 s at a rising rate: only the last 5 s count.
  std::int64_t bytes = 0;
  for (int second = 0; second <= 20; ++second) {
    // Second n adds n * 100 bytes, so the rate depends on which readings are kept. The one at 15 s
    // is exactly 5 s old at the end and stays: 21,000 - 12,000 bytes over 5 s give 1800.
    bytes += second * 100;
    AddAfter(second == 0 ? 0ms : 1000ms, bytes);
  }
  // Readings at 15..20 s remain: (sum of 1600..2000 in steps of 100) over 5 s.
  EXPECT_DOUBLE_EQ(meter_.BytesPerSecond(), (1600 + 1700 + 1800 + 1900 + 2000) / 5.0);

  // An hour is far beyond the one-second window, yet trimming stops at two readings: 3600 bytes
  // over 3600 s.
  RateMeter short_window(Duration(1s));
  short_window.Add(clock_.UtcNow(), 0);
  clock_.Advance(1h);
  short_window.Add(clock_.UtcNow(), 3600);
  EXPECT_DOUBLE_EQ(short_window.BytesPerSecond(), 1);  // two old readings still stay
}

TEST(RateMeterFormatTest, Bytes) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  // Covers both sides of the step to KB, the one-decimal rounding (1280 / 1024 = 1.25 gives
  // "1.3"), the missing decimal from 100 up and the stop at TB.
  for (const Case c :
       {Case{-5, "-5 B"}, Case{0, "0 B"}, Case{512, "512 B"}, Case{1023, "1023 B"},
        Case{1024, "1.0 KB"}, Case{1280, "1.3 KB"}, Case{1'048'575, "1024 KB"},
        Case{1'572'864, "1.5 MB"}, Case{251'658'240, "240 MB"}, Case{107'374'182'400, "100 GB"},
        Case{1'099'511'627'776, "1.0 TB"}, Case{2'251'799'813'685'248, "2048 TB"}}) {
    EXPECT_EQ(RateMeter::FormatBytes(c.bytes, QLocale::c()), QString::fromLatin1(c.text))
        << c.bytes;
  }
  EXPECT_EQ(RateMeter::FormatBytes(1280, QLocale(QLocale::German)), QStringLiteral("1,3 KB"));
}

TEST(RateMeterFormatTest, Eta) {
  struct Case {
    Duration remaining;
    const char* text;
  };
  // The cases sit at the edges of the three forms: 59 s against 60 s, then 59 min 30 s, rounded
  // up, against a full hour, where seconds are dropped instead.
  for (const Case c :
       {Case{Duration(0), "< 1 min"}, Case{Duration(59s), "< 1 min"}, Case{Duration(60s), "1 min"},
        Case{Duration(61s), "2 min"}, Case{Duration(59min + 30s), "60 min"},
        Case{Duration(1h), "1 h 0 min"}, Case{Duration(2h + 5min + 59s), "2 h 5 min"},
        Case{Duration(26h + 1min), "26 h 1 min"}}) {
    EXPECT_EQ(RateMeter::FormatEta(c.remaining), QString::fromLatin1(c.text))
        << c.remaining.count();
  }
}

}  // namespace
}  // namespace wn6::launcher
