/*
 * Checks the derived values, equality and text form of UpdateProgress at their limits. Most cases
 * build a snapshot with Bytes and compare exact results, so a change in rounding or formatting
 * shows up here.
 */
#include "update/engine/update_progress.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wn6::update {
namespace {

// The default speed of 0 leaves Remaining empty, which suits cases that look at Fraction alone.
UpdateProgress Bytes(std::int64_t done, std::int64_t total, double speed = 0) {
  UpdateProgress p;
  p.phase = UpdatePhase::Downloading;
  p.bytes_done = done;
  p.bytes_total = total;
  p.bytes_per_second = speed;
  return p;
}

TEST(UpdateProgressTest, FractionStaysWithinZeroAndOne) {
  struct Case {
    std::int64_t done, total;
    double fraction;
  } cases[] = {
      {0, 0, 0}, {5, 0, 0}, {5, -10, 0}, {-5, 10, 0}, {15, 10, 1}, {10, 10, 1}, {1, 4, 0.25},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Bytes(c.done, c.total).Fraction(), c.fraction) << c.done << "/" << c.total;
  }
}

TEST(UpdateProgressTest, RemainingNeedsSpeedAboveOneAndBytesLeft) {
  EXPECT_FALSE(Bytes(0, 100, 1.0).Remaining());
  EXPECT_FALSE(Bytes(0, 100, 0.5).Remaining());
  EXPECT_FALSE(Bytes(0, 100, std::nan("")).Remaining());
  EXPECT_FALSE(Bytes(100, 100, 50).Remaining());
  EXPECT_FALSE(Bytes(120, 100, 50).Remaining());
  // 100 bytes at this speed take about 99.99999 s, or 999,999,900 ticks of 100 ns once the
  // fraction of a tick is cut off.
  EXPECT_EQ(Bytes(0, 100, 1.0000001).Remaining().value().count(), 999'999'900);
  // 75 bytes are left at 30 per second: 2.5 s, or 25,000,000 ticks.
  EXPECT_EQ(Bytes(25, 100, 30).Remaining(), TickDuration(25'000'000));
}

TEST(UpdateProgressTest, RemainingTooLongToRepresentIsClamped) {
  // About 6.1e25 ticks, far beyond the 9.2e18 a 64-bit count can hold.
  auto remaining = Bytes(0, std::numeric_limits<std::int64_t>::max(), 1.5).Remaining();
  ASSERT_TRUE(remaining);
  EXPECT_EQ(remaining->count(), std::numeric_limits<std::int64_t>::max());
}

TEST(UpdateProgressTest, EqualityComparesStoredFieldsAndTreatsNanAsEqual) {
  UpdateProgress a = Bytes(1, 2, std::nan(""));
  a.current_file = "data/a.bin";
  UpdateProgress b = a;
  EXPECT_EQ(a, b);
  b.current_file = "data/A.bin";
  EXPECT_NE(a, b);
  // Copying a again before each change leaves one differing field, so each inequality proves that
  // this field is compared.
  b = a;
  b.current_file.reset();
  EXPECT_NE(a, b);
  b = a;
  b.bytes_per_second = 3;
  EXPECT_NE(a, b);
  b = a;
  b.files_total = 1;
  EXPECT_NE(a, b);
}

TEST(UpdateProgressTest, TextForm) {
  UpdateProgress full = Bytes(25, 100, 12.5);
  full.files_done = 1;
  full.files_total = 3;
  full.current_file = "data/a.bin";
  EXPECT_EQ(full.ToString(),
            "UpdateProgress { Phase = Downloading, BytesDone = 25, BytesTotal = 100, "
            "FilesDone = 1, FilesTotal = 3, BytesPerSecond = 12.5, CurrentFile = data/a.bin, "
            "Remaining = 00:00:06, Fraction = 0.25 }");

  EXPECT_EQ(UpdateProgress{}.ToString(),
            "UpdateProgress { Phase = Idle, BytesDone = 0, BytesTotal = 0, FilesDone = 0, "
            "FilesTotal = 0, BytesPerSecond = 0, CurrentFile = , Remaining = , Fraction = 0 }");

  // Days and a fraction of a second.
  UpdateProgress slow = Bytes(1, 900000, 4);
  // 899,999 bytes at 4 per second take 224,999.75 s, which is 2 days, 14:29:59.75. The fraction
  // has exponent -6, below the plain-digit range, hence the E form.
  EXPECT_EQ(slow.ToString(),
            "UpdateProgress { Phase = Downloading, BytesDone = 1, BytesTotal = 900000, "
            "FilesDone = 0, FilesTotal = 0, BytesPerSecond = 4, CurrentFile = , "
            "Remaining = 2.14:29:59.7500000, Fraction = 1.111111111111111E-06 }");
}

TEST(UpdateProgressTest, SpeedsPrintInShortestRoundTripForm) {
  // The finite cases sit on both sides of the switch to E form: exponent 14 stays plain and 15
  // does not, -4 stays plain and -5 does not.
  struct Case {
    double speed;
    const char* text;
  } cases[] = {
      {1e15, "1E+15"},       {123456789012345.0, "123456789012345"},
      {0.0001, "0.0001"},    {0.00001, "1E-05"},
      {1.5e300, "1.5E+300"}, {std::numeric_limits<double>::infinity(), "Infinity"},
      {std::nan(""), "NaN"}, {-2.5, "-2.5"},
  };
  for (const auto& c : cases) {
    UpdateProgress p;
    p.bytes_per_second = c.speed;
    std::string text = p.ToString();
    // The trailing comma makes the match cover the whole number, so extra digits at its end would
    // fail.
    EXPECT_NE(text.find(std::string("BytesPerSecond = ") + c.text + ","), std::string::npos)
        << text;
  }
}

}  // namespace
}  // namespace wn6::update
