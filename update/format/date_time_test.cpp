/*
 * Checks which date-time texts are accepted, the instant and offset each one yields, and that
 * formatting gives back the written form. One test runs through a table of texts and then the ends
 * of the supported range; the other switches the process time zone to check text without an
 * offset.
 */
#include "update/format/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace wn6::update {
namespace {

TEST(DateTimeTest, DateTimes) {
  using namespace std::chrono;
  struct Case {
    std::string text;
    bool ok;
    // Whole seconds, rounded down, so the ".5" row expects the same number as the row without a
    // fraction. 1790857800 is 2026-10-01T12:30:00Z, which several rows write with different
    // offsets.
    std::int64_t unix_seconds;
    int offset_minutes;
  } cases[] = {
      {"2026-10-01T12:30:00Z", true, 1790857800, 0},
      {"2026-10-01T14:30:00+02:00", true, 1790857800, 120},
      {"2026-10-01T12:30Z", true, 1790857800, 0},
      {"2026-10-01T12:30:00.5Z", true, 1790857800, 0},
      {"2026-10-01T07:30:00-05:00", true, 1790857800, -300},
      {"2024-02-29T00:00:00Z", true, 1709164800, 0},
      {"2025-02-29T00:00:00Z", false, 0, 0},
      {"2026-13-01T00:00:00Z", false, 0, 0},
      {"2026-10-01T24:00:00Z", false, 0, 0},
      {"2026-10-01 12:30:00Z", false, 0, 0},
      {"2026-10-01T12:30:00+0200", false, 0, 0},
      {"26-10-01", false, 0, 0},
      {"2026-10-01T12:30:00+14:01", false, 0, 0},  // offsets end at 14 hours
      {"2026-10-01T12:30:00-15:00", false, 0, 0},
      {"2026-10-02T02:30:00+14:00", true, 1790857800, 840},
      {"0001-01-01T00:30:00+01:00", false, 0, 0},  // the instant falls before the year 1
      {"9999-12-31T23:30:00-01:00", false, 0, 0},  // and after the year 9999
      {"9999-12-31T23:30:00+01:00", true, 253402295400, 60},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseIso8601(c.text);
    // A mismatch must end the test here, since the lines below dereference the result.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(floor<seconds>(parsed->utc.time_since_epoch()).count(), c.unix_seconds) << c.text;
    EXPECT_EQ(parsed->offset.count(), c.offset_minutes) << c.text;
  }
  // The whole range documents may name, beyond what nanosecond clocks hold.
  EXPECT_EQ(FormatIso8601(*ParseIso8601("0001-01-01T00:00:00Z")), "0001-01-01T00:00:00+00:00");
  EXPECT_EQ(*ParseIso8601("0001-01-01T00:00:00Z"), JsonDateTime::Min());
  EXPECT_EQ(FormatIso8601(*ParseIso8601("9999-12-31T23:59:59.9999999Z")),
            "9999-12-31T23:59:59.9999999+00:00");
  // These comparisons hold only while both sides stay in 100 ns ticks; in 64-bit nanoseconds
  // neither the year 1 nor the year 9999 fits.
  EXPECT_LT(JsonDateTime::Min().utc, UtcNow());
  EXPECT_LT(UtcNow(), ParseIso8601("9999-01-01")->utc);
  EXPECT_EQ(FormatIso8601(*ParseIso8601("2026-10-01T14:30:00.25+02:00")),
            "2026-10-01T14:30:00.25+02:00");
  EXPECT_EQ(FormatIso8601(*ParseIso8601("2026-10-01T07:30:00-05:30")), "2026-10-01T07:30:00-05:30");
}

TEST(DateTimeTest, DateWithoutOffsetIsLocalTime) {
  setenv("TZ", "Asia/Tokyo", 1);
  // The C library takes up the changed TZ variable here, before the parser calls mktime.
  tzset();
  const auto parsed = ParseIso8601("2026-10-01T21:30:00");
  // The zone is cleared before the first assertion, so a failing check cannot leave Tokyo time set
  // for later tests.
  unsetenv("TZ");
  tzset();
  ASSERT_TRUE(parsed);
  // Tokyo is nine hours ahead, so 21:30 there is 12:30 UTC.
  EXPECT_EQ(parsed->offset.count(), 9 * 60);
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(parsed->utc.time_since_epoch()).count(),
            1790857800);
}

}  // namespace
}  // namespace wn6::update
