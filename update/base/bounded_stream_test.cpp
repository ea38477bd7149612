/*
 * Exercises a length-limited view over in-memory streams that log the size of each request. The
 * tests compare that log with the counts sent to the view's callback, so they see both what the
 * view asked for and what it got. Between them they cover exhaustion, an inner stream that ends
 * too soon, draining, cancellation and lending. Several failure cases also check the counters
 * after the throw, because bytes delivered earlier must stay counted.
 */
#include "update/base/bounded_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_streams.h"
#include "update/base/errors.h"

namespace wn6::update {
namespace {

using testing::MemoryReadStream;

// Counts the callback's reports the way the apply road's progress counters do.
struct Reports {
  std::vector<std::int32_t> counts;
  // The callback keeps a pointer to this object, so a Reports has to stay in place for as long as
  // the view may read.
  BoundedStream::OnRead Callback() {
    return [this](std::int32_t n) { counts.push_back(n); };
  }
  std::int64_t Total() const {
    std::int64_t total = 0;
    for (auto n : counts) total += n;
    return total;
  }
};

// Stops at the first read that returns 0. `buffer_size` must be above 0, since an empty buffer
// also reads as 0 and would look like the end.
std::string ReadAll(BoundedStream& view, std::size_t buffer_size) {
  std::string out;
  std::vector<char> buffer(buffer_size);
  while (std::size_t n = view.Read(buffer, {})) out.append(buffer.data(), n);
  return out;
}

TEST(BoundedStreamTest, ZeroLengthNeverTouchesInner) {
  MemoryReadStream inner("abc");
  Reports reports;
  BoundedStream view(inner, 0, reports.Callback());
  char buffer[8];
  EXPECT_EQ(view.Read(buffer, {}), 0u);
  EXPECT_EQ(view.Drain({}), 0);
  EXPECT_TRUE(inner.Requests().empty());
  EXPECT_TRUE(reports.counts.empty());
}

TEST(BoundedStreamTest, NeverAsksInnerForMoreThanRemaining) {
  MemoryReadStream inner("0123456789");
  Reports reports;
  BoundedStream view(inner, 6, reports.Callback());
  EXPECT_EQ(ReadAll(view, 4), "012345");
  // A 4-byte buffer over 6 bytes gives requests of min(4, 6) = 4 and min(4, 2) = 2; the read that
  // ends ReadAll adds none.
  EXPECT_THAT(inner.Requests(), ::testing::ElementsAre(4u, 2u));
  EXPECT_THAT(reports.counts, ::testing::ElementsAre(4, 2));
  EXPECT_EQ(inner.Position(), 6u);  // the bytes after the view stay for the next reader

  char buffer[100];
  EXPECT_EQ(view.Read(buffer, {}), 0u);  // exhausted: no further inner reads
  EXPECT_EQ(inner.Requests().size(), 2u);
}

TEST(BoundedStreamTest, LengthAndPositionFollowReads) {
  MemoryReadStream inner(std::string(100, 'x'), 7);
  BoundedStream view(inner, 50);
  EXPECT_EQ(view.Length(), 50);
  EXPECT_EQ(view.Position(), 0);
  std::vector<char> buffer(30);
  // The loop may overshoot 20, so the checks below use the count really read.
  std::int64_t read = 0;
  while (read < 20) read += static_cast<std::int64_t>(view.Read(buffer, {}));
  EXPECT_EQ(view.Position(), read);
  EXPECT_EQ(view.Remaining(), 50 - read);
  EXPECT_EQ(view.Length(), 50);
}

TEST(BoundedStreamTest, InnerEndingEarlyIsEndOfStream) {
  MemoryReadStream inner("abcd");
  Reports reports;
  BoundedStream view(inner, 5, reports.Callback());
  std::vector<char> buffer(3);
  EXPECT_EQ(view.Read(buffer, {}), 3u);
  // The view still wants 5 - 3 = 2 bytes but only 1 is left; a short read is no error, and only
  // the next one, which gets nothing, throws.
  EXPECT_EQ(view.Read(buffer, {}), 1u);
  try {
    view.Read(buffer, {});
    FAIL() << "no error";
  } catch (const EndOfStreamException& e) {
    EXPECT_STREQ(e.what(), "connection ended inside a file");
    EXPECT_EQ(e.TypeName(), "EndOfStreamException");
  }
  EXPECT_EQ(reports.Total(), 4);  // every delivered byte was reported before the failure
  EXPECT_EQ(view.Remaining(), 1);
  EXPECT_EQ(view.Position(), 4);
}

TEST(BoundedStreamTest, DrainReadsInChunksAndReportsEveryRead) {
  MemoryReadStream inner(std::string(200'000, 'z') + "tail");
  Reports reports;
  BoundedStream view(inner, 200'000, reports.Callback());
  EXPECT_EQ(view.Drain({}), 200'000);
  // Three chunks of 65536 make 196608, which leaves 200000 - 196608 = 3392 for the last.
  EXPECT_THAT(reports.counts, ::testing::ElementsAre(65536, 65536, 65536, 3392));
  EXPECT_EQ(view.Remaining(), 0);
  EXPECT_EQ(inner.Position(), 200'000u);
  EXPECT_EQ(view.Drain({}), 0);
}

TEST(BoundedStreamTest, DrainAfterPartialReadReturnsWhatRemained) {
  MemoryReadStream inner(std::string(1000, 'q'));
  BoundedStream view(inner, 1000);
  std::vector<char> buffer(300);
  ASSERT_EQ(view.Read(buffer, {}), 300u);
  EXPECT_EQ(view.Drain({}), 700);
}

TEST(BoundedStreamTest, DrainOfShortInnerFails) {
  MemoryReadStream inner(std::string(70'000, 'q'));
  Reports reports;
  BoundedStream view(inner, 100'000, reports.Callback());
  // The inner stream runs out 30000 bytes early; what came before the throw is still reported.
  EXPECT_THROW(view.Drain({}), EndOfStreamException);
  EXPECT_EQ(reports.Total(), 70'000);
}

TEST(BoundedStreamTest, CancellationPropagates) {
  MemoryReadStream inner(std::string(10, 'q'));
  BoundedStream view(inner, 10);
  std::stop_source stop;
  stop.request_stop();
  char buffer[4];
  EXPECT_THROW(view.Read(buffer, stop.get_token()), OperationCanceled);
  EXPECT_THROW(view.Drain(stop.get_token()), OperationCanceled);
  EXPECT_EQ(view.Remaining(), 10);
}

TEST(BoundedStreamTest, LendsWithinItsLengthWhenTheInnerStreamLends) {
  MemoryReadStream plain("abc");
  EXPECT_FALSE(BoundedStream(plain, 3).Lends());

  testing::LendingMemoryStream inner("0123456789", 4);
  Reports reports;
  BoundedStream view(inner, 7, reports.Callback());
  ASSERT_TRUE(view.Lends());
  std::string out;
  while (true) {
    const std::span<const char> lent = view.Lend(100, {});
    if (lent.empty()) break;
    out.append(lent.data(), lent.size());
  }
  EXPECT_EQ(out, "0123456");
  // A request for 100 is cut to the 7 bytes left; the inner stream lends 4, so the next asks for 7
  // - 4 = 3, and the last call returns empty without a request.
  EXPECT_THAT(inner.Requests(), ::testing::ElementsAre(7, 3));
  EXPECT_THAT(reports.counts, ::testing::ElementsAre(4, 3));

  testing::LendingMemoryStream short_inner("01");
  BoundedStream too_long(short_inner, 3);
  EXPECT_EQ(too_long.Lend(3, {}).size(), 2u);
  EXPECT_THROW(too_long.Lend(3, {}), EndOfStreamException);
  EXPECT_EQ(too_long.Remaining(), 1);
}

TEST(BoundedStreamTest, NegativeLengthIsRefused) {
  MemoryReadStream inner("");
  EXPECT_THROW(BoundedStream(inner, -1), ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace wn6::update
