#include "update/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "update/errors.h"

namespace wn6::update {
namespace {

TEST(ParallelForTest, RunsEveryIndexOnceWithinTheBound) {
  struct Case {
    std::size_t count;
    int parallelism;
    int bound;
  };
  for (const Case& c : {Case{0, 4, 4}, Case{1, 4, 1}, Case{100, 4, 4}, Case{50, 0, 1},
                        Case{50, -3, 1}, Case{3, 64, 3}}) {
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    ParallelFor(c.count, c.parallelism, {}, [&](std::size_t i, std::stop_token) {
      int now = running.fetch_add(1) + 1;
      int old = peak.load();
      while (now > old && !peak.compare_exchange_weak(old, now)) {
      }
      seen[i].fetch_add(1);
      running.fetch_sub(1);
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i].load(), 1) << i;
    EXPECT_LE(peak.load(), c.bound) << c.count << " items, parallelism " << c.parallelism;
  }
}

TEST(ParallelForTest, OneWorkerTakesItemsInOrder) {
  std::vector<std::size_t> order;
  ParallelFor(5, 1, {}, [&](std::size_t i, std::stop_token) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST(ParallelForTest, FirstErrorStopsTheLoopAndIsRethrown) {
  std::atomic<int> started{0};
  EXPECT_THROW(ParallelFor(1000, 1, {},
                           [&](std::size_t i, std::stop_token) {
                             started.fetch_add(1);
                             if (i == 3) throw std::runtime_error("item 3");
                           }),
               std::runtime_error);
  EXPECT_EQ(started.load(), 4);

  // With several workers the others see their token stop, so the loop ends at all.
  try {
    ParallelFor(8, 8, {}, [&](std::size_t i, std::stop_token token) {
      if (i == 0) throw InvalidDataException("bad");
      while (!token.stop_requested()) std::this_thread::yield();
    });
    ADD_FAILURE() << "no error";
  } catch (const InvalidDataException& e) {
    EXPECT_STREQ(e.what(), "bad");
  }
}

TEST(ParallelForTest, CallersStopEndsTheLoopAsCanceled) {
  std::stop_source source;
  std::atomic<int> done{0};
  EXPECT_THROW(ParallelFor(1000, 2, source.get_token(),
                           [&](std::size_t i, std::stop_token) {
                             if (i == 10) source.request_stop();
                             done.fetch_add(1);
                           }),
               OperationCanceled);
  EXPECT_LT(done.load(), 1000);

  source = std::stop_source();
  source.request_stop();
  EXPECT_THROW(ParallelFor(0, 2, source.get_token(), [](std::size_t, std::stop_token) {}),
               OperationCanceled);
}

}  // namespace
}  // namespace wn6::update
