#include "update/base/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "update/base/errors.h"

namespace wn6::update {
namespace {

// Every loop behaves the same whether its threads are started for it or kept in a pool.
using Runner = std::function<void(std::size_t, int, std::stop_token, const LoopBody&)>;

struct Runners {
  FanOutPool pool{64};
  std::vector<std::pair<const char*, Runner>> all{
      {"threads of the call",
       [](std::size_t count, int parallelism, std::stop_token token, const LoopBody& body) {
         ParallelFor(count, parallelism, std::move(token), body);
       }},
      {"pool",
       [this](std::size_t count, int parallelism, std::stop_token token, const LoopBody& body) {
         pool.ParallelFor(count, parallelism, std::move(token), body);
       }}};
};

TEST(ParallelForTest, RunsEveryIndexOnceWithinTheBound) {
  Runners runners;
  for (const auto& [name, run] : runners.all) {
    SCOPED_TRACE(name);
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
      run(c.count, c.parallelism, {}, [&](std::size_t i, std::stop_token) {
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
}

TEST(ParallelForTest, OneWorkerTakesItemsInOrder) {
  Runners runners;
  for (const auto& [name, run] : runners.all) {
    std::vector<std::size_t> order;
    run(5, 1, {}, [&](std::size_t i, std::stop_token) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4})) << name;
  }
}

TEST(ParallelForTest, FirstErrorStopsTheLoopAndIsRethrown) {
  Runners runners;
  for (const auto& [name, run] : runners.all) {
    SCOPED_TRACE(name);
    std::atomic<int> started{0};
    EXPECT_THROW(run(1000, 1, {},
                     [&](std::size_t i, std::stop_token) {
                       started.fetch_add(1);
                       if (i == 3) throw std::runtime_error("item 3");
                     }),
                 std::runtime_error);
    EXPECT_EQ(started.load(), 4);

    // With several workers the others see their token stop, so the loop ends at all.
    try {
      run(8, 8, {}, [&](std::size_t i, std::stop_token token) {
        if (i == 0) throw InvalidDataException("bad");
        while (!token.stop_requested()) std::this_thread::yield();
      });
      ADD_FAILURE() << "no error";
    } catch (const InvalidDataException& e) {
      EXPECT_STREQ(e.what(), "bad");
    }
  }
}

TEST(ParallelForTest, CallersStopEndsTheLoopAsCanceled) {
  Runners runners;
  for (const auto& [name, run] : runners.all) {
    SCOPED_TRACE(name);
    std::stop_source source;
    std::atomic<int> done{0};
    // Items after the stopping one wait until the stop has reached the loop, so a worker
    // that outruns the one holding item 10 cannot finish the loop before it.
    EXPECT_THROW(run(1000, 2, source.get_token(),
                     [&](std::size_t i, std::stop_token token) {
                       if (i == 10) source.request_stop();
                       while (i > 10 && !token.stop_requested()) std::this_thread::yield();
                       done.fetch_add(1);
                     }),
                 OperationCanceled);
    // Items 0 to 10, and at most the one item the other worker had taken by then.
    EXPECT_LE(done.load(), 12);

    source = std::stop_source();
    source.request_stop();
    EXPECT_THROW(run(0, 2, source.get_token(), [](std::size_t, std::stop_token) {}),
                 OperationCanceled);
  }
}

TEST(ParallelForTest, APoolServesLoopAfterLoopWhateverEndedTheLastOne) {
  FanOutPool pool(4);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::atomic<int>> seen(100);
    pool.ParallelFor(seen.size(), 4, {}, [&](std::size_t i, std::stop_token) { ++seen[i]; });
    for (std::size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << round << ' ' << i;

    if (round % 10 == 3) {
      EXPECT_THROW(pool.ParallelFor(100, 4, {},
                                    [](std::size_t i, std::stop_token) {
                                      if (i == 7) throw std::runtime_error("item 7");
                                    }),
                   std::runtime_error);
    }
    if (round % 10 == 6) {
      std::stop_source stop;
      EXPECT_THROW(pool.ParallelFor(100, 4, stop.get_token(),
                                    [&](std::size_t i, std::stop_token) {
                                      if (i == 5) stop.request_stop();
                                    }),
                   OperationCanceled);
    }
  }
}

TEST(ParallelForTest, APoolsThreadsJoinItsLoops) {
  // Items 0 and 1 each wait for the other to start, which only a second thread can do; the
  // pool's threads start in the background and join the loop once they are up.
  FanOutPool pool(2);
  std::atomic<int> started{0};
  std::atomic<bool> together{true};
  pool.ParallelFor(2, 2, {}, [&](std::size_t, std::stop_token) {
    started.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started.load() < 2) {
      if (std::chrono::steady_clock::now() > give_up) {
        together = false;
        return;
      }
      std::this_thread::yield();
    }
  });
  EXPECT_TRUE(together.load());
}

TEST(ParallelForTest, APoolMayEndWhileItsThreadsAreStillStarting) {
  for (int i = 0; i < 20; ++i) FanOutPool pool(16);
  // A closed pool's loops run on the caller alone.
  FanOutPool closed(8);
  closed.Close();
  std::atomic<int> done{0};
  closed.ParallelFor(100, 8, {}, [&](std::size_t, std::stop_token) { ++done; });
  EXPECT_EQ(done.load(), 100);

  FanOutPool single(1);  // the caller alone: no thread at all
  std::vector<std::size_t> order;
  single.ParallelFor(3, 8, {}, [&](std::size_t i, std::stop_token) { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));
}

}  // namespace
}  // namespace wn6::update
