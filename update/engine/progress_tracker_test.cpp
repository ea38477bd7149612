/*
 * These tests check the tracker's counters, speed window, timer and shutdown. Most use
 * ManualTracker, whose hour-long interval keeps the timer quiet while the test moves a manual
 * clock and calls Report itself, so speeds come out as exact numbers. The timer and shutdown tests
 * run on real time with short intervals and therefore assert only bounds, or that calls have
 * ceased. Sinks write to objects declared before the tracker, which thus outlive its timer thread.
 */
#include "update/engine/progress_tracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/manual_steady_clock.h"
#include "update/base/errors.h"

namespace wn6::update {
namespace {

using namespace std::chrono_literals;

// Collects reports; safe to call from the timer thread and the test thread at once.
class Recorder {
 public:
  ProgressTracker::Sink Sink() {
    // The sink keeps a pointer to this recorder, so the recorder must outlive the tracker it is
    // given to.
    return [this](const UpdateProgress& p) {
      std::lock_guard lock(mutex_);
      reports_.push_back(p);
    };
  }
  std::vector<UpdateProgress> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  UpdateProgress Last() {
    std::lock_guard lock(mutex_);
    // Needs at least one report; back() on an empty vector is undefined.
    return reports_.back();
  }

 private:
  std::mutex mutex_;  // guards reports_
  std::vector<UpdateProgress> reports_;
};

// A tracker whose timer never fires during a test, on a clock moved by hand.
struct ManualTracker {
  Recorder recorder;
  std::shared_ptr<testing::ManualSteadyClock> clock =
      std::make_shared<testing::ManualSteadyClock>();
  // Declared last, so it is destroyed first and its timer has been joined before the recorder
  // goes.
  ProgressTracker tracker{recorder.Sink(), 1h, clock};

  // Moves the clock, then reports, as the timer would.
  UpdateProgress ReportAfter(std::chrono::milliseconds elapsed) {
    clock->Advance(elapsed);
    tracker.Report();
    return recorder.Last();
  }
};

TEST(ProgressTrackerTest, PhaseChangeReportsAtOnceAndResetsTheCounters) {
  ManualTracker t;
  t.tracker.SetPhase(UpdatePhase::Verifying, 500, 5);
  t.tracker.AddBytesDone(200);
  t.tracker.AddFilesDone(2);
  t.tracker.SetCurrentFile("data/a.bin");
  t.tracker.Report();
  EXPECT_EQ(t.recorder.Last().bytes_done, 200);
  EXPECT_EQ(t.recorder.Last().current_file, "data/a.bin");

  t.tracker.SetPhase(UpdatePhase::Downloading, 1000, 3);
  auto reports = t.recorder.Reports();
  // One report from each SetPhase and one from the explicit Report; the counter and file updates
  // make none.
  ASSERT_EQ(reports.size(), 3u);
  // The fields left at their defaults check that the done counters, the speed and the current file
  // were reset.
  UpdateProgress expected;
  expected.phase = UpdatePhase::Downloading;
  expected.bytes_total = 1000;
  expected.files_total = 3;
  EXPECT_EQ(reports[2], expected) << reports[2].ToString();
  EXPECT_EQ(t.tracker.BytesDone(), 0);
  EXPECT_EQ(t.tracker.FilesDone(), 0);
}

TEST(ProgressTrackerTest, BytesDoneMayBeTakenBack) {
  ManualTracker t;
  t.tracker.SetPhase(UpdatePhase::Downloading, 100, 1);
  t.tracker.AddBytesDone(80);
  t.tracker.AddTransferred(80);
  t.tracker.AddBytesDone(-80);  // the job failed; its bytes will come again
  EXPECT_EQ(t.ReportAfter(1s).bytes_done, 0);
  EXPECT_EQ(t.tracker.Transferred(), 80);
}

TEST(ProgressTrackerTest, SpeedIsZeroUntilTheSamplesSpanMoreThanFiftyMilliseconds) {
  ManualTracker t;
  t.tracker.SetPhase(UpdatePhase::Downloading, 10'000, 1);
  EXPECT_EQ(t.recorder.Last().bytes_per_second, 0);  // a single sample
  t.tracker.AddTransferred(400);
  EXPECT_EQ(t.ReportAfter(40ms).bytes_per_second, 0);
  t.tracker.AddTransferred(600);
  // The samples are now 0 bytes at 0 s, 400 at 0.04 s and 1000 at 0.1 s. The span from the oldest
  // is 0.1 s, which gives 10,000 B/s; the previous report spanned only 0.04 s, below the 0.05 s
  // limit.
  EXPECT_DOUBLE_EQ(t.ReportAfter(60ms).bytes_per_second, 1000 / 0.1);
}

TEST(ProgressTrackerTest, SpeedOnlyWhileDownloading) {
  ManualTracker t;
  t.tracker.SetPhase(UpdatePhase::Verifying, 10'000, 1);
  t.tracker.AddBytesDone(5000);
  t.tracker.AddTransferred(5000);
  EXPECT_EQ(t.ReportAfter(1s).bytes_per_second, 0);
}

TEST(ProgressTrackerTest, SpeedCoversOnlyTheLastFiveSeconds) {
  ManualTracker t;
  t.tracker.SetPhase(UpdatePhase::Downloading, 1'000'000, 1);
  // Ten seconds of reports every 200 ms: 200 bytes a step for five seconds (1000 B/s), then
  // 600 bytes a step (3000 B/s).
  UpdateProgress last;
  for (int step = 1; step <= 50; ++step) {
    t.tracker.AddTransferred(step <= 25 ? 200 : 600);
    last = t.ReportAfter(200ms);
  }
  // At 10 s the oldest sample kept is the one at 5 s, with 5000 bytes. The total is 20,000, so the
  // speed is 15,000 / 5; an average over the whole run would be 2000.
  EXPECT_DOUBLE_EQ(last.bytes_per_second, 3000);
  ASSERT_TRUE(last.Remaining());
}

TEST(ProgressTrackerTest, StallLowersTheSpeedGradually) {
  ManualTracker t;
  t.tracker.SetPhase(UpdatePhase::Downloading, 1'000'000, 1);
  for (int step = 0; step < 10; ++step) {
    t.tracker.AddTransferred(1000);
    t.ReportAfter(500ms);
  }
  double before = t.recorder.Last().bytes_per_second;
  // The sample from SetPhase is exactly 5 s old and still counts, because only samples older than
  // the window are dropped.
  EXPECT_DOUBLE_EQ(before, 10'000 / 5.0);
  // At 6 s the samples at 0 and 0.5 s are dropped. The oldest left has 2000 bytes at 1 s, so the
  // speed falls to (10,000 - 2000) / 5 = 1600 B/s.
  double after_one_second = t.ReportAfter(1s).bytes_per_second;
  EXPECT_GT(after_one_second, 0);
  EXPECT_LT(after_one_second, before);
  // Long after the window the two newest samples still measure the bytes between them.
  t.tracker.AddTransferred(600);
  EXPECT_DOUBLE_EQ(t.ReportAfter(60s).bytes_per_second, 600 / 60.0);
}

TEST(ProgressTrackerTest, RemainingTimeFollowsTheMeasuredSpeed) {
  ManualTracker t;
  t.tracker.SetPhase(UpdatePhase::Downloading, 10'000, 1);
  t.tracker.AddTransferred(2000);
  t.tracker.AddBytesDone(2000);
  UpdateProgress p = t.ReportAfter(1s);
  EXPECT_DOUBLE_EQ(p.bytes_per_second, 2000);
  // 8000 bytes are left at 2000 B/s. The remaining time and the fraction use bytes done, the speed
  // uses bytes transferred, so the test adds to both.
  EXPECT_EQ(p.Remaining(), TickDuration(4s));
  EXPECT_DOUBLE_EQ(p.Fraction(), 0.2);
}

TEST(ProgressTrackerTest, TimerReportsEveryInterval) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::chrono::steady_clock::time_point> times;
  // Taken before the tracker exists, so the timer's first deadline cannot be earlier than this
  // plus one interval.
  auto created = std::chrono::steady_clock::now();
  ProgressTracker tracker(
      [&](const UpdateProgress&) {
        std::lock_guard lock(mutex);
        times.push_back(std::chrono::steady_clock::now());
        arrived.notify_all();
      },
      20ms);
  // Declared after the tracker, so it unlocks before the tracker's destructor joins; a sink
  // blocked on this mutex would otherwise never return. Until then it also keeps the sink from
  // changing times during the loop.
  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, 10s, [&] { return times.size() >= 4; }));
  // The k-th report never comes before k intervals have passed; a loaded machine may
  // deliver two late reports close together, so their spacing is not a bound.
  for (std::size_t i = 0; i < times.size(); ++i) {
    EXPECT_GE(times[i] - created, 20ms * static_cast<int>(i + 1)) << i;
  }
}

TEST(ProgressTrackerTest, DestructionWaitsForARunningReportAndStopsTheTimer) {
  std::atomic<int> calls{0};
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  {
    ProgressTracker tracker(
        [&](const UpdateProgress&) {
          inside = true;
          std::this_thread::sleep_for(30ms);
          finished = true;
          ++calls;
        },
        1ms);
    while (!inside) std::this_thread::yield();
  }
  // The scope was left while the sink was likely still in its 30 ms sleep, so finished is set only
  // if the destructor waited for it.
  EXPECT_TRUE(finished);
  int after_destruction = calls;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls, after_destruction);
}

TEST(ProgressTrackerTest, DisposeFromInsideTheSinkDoesNotDeadlock) {
  std::atomic<int> calls{0};
  // The timer can fire before the address is stored; such calls see null and only count.
  std::atomic<ProgressTracker*> self{nullptr};
  std::atomic<bool> disposed{false};
  ProgressTracker tracker(
      [&](const UpdateProgress&) {
        ++calls;
        if (ProgressTracker* t = self.load()) {
          t->Dispose();
          disposed = true;
        }
      },
      1ms);
  self = &tracker;
  while (!disposed) std::this_thread::yield();
  // The count is final here: the sink increments it before Dispose, and the loop sees the stop
  // flag once the sink returns.
  int after_dispose = calls;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls, after_dispose);
}

TEST(ProgressTrackerTest, CountersFromManyThreadsWhileTheTimerReports) {
  Recorder recorder;
  ProgressTracker tracker(recorder.Sink(), 1ms);
  // Set before the workers start, because a phase change zeroes the done counters and would lose
  // their increments.
  tracker.SetPhase(UpdatePhase::Downloading, 8 * 10'000, 8);
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&tracker, w] {
      for (int i = 0; i < 10'000; ++i) {
        tracker.AddBytesDone(1);
        tracker.AddTransferred(1);
        if (i % 1000 == 0) tracker.SetCurrentFile("file" + std::to_string(w));
      }
      tracker.AddFilesDone(1);
    });
  }
  // Joining makes every worker's increments visible to the report built next.
  for (auto& worker : workers) worker.join();
  tracker.Report();
  UpdateProgress last = recorder.Last();
  EXPECT_EQ(last.bytes_done, 80'000);
  EXPECT_EQ(last.files_done, 8);
  EXPECT_TRUE(last.current_file.has_value());
}

TEST(ProgressTrackerTest, RefusesANonPositiveInterval) {
  // Zero is the boundary: the smallest interval accepted is 1 ms.
  EXPECT_THROW(ProgressTracker([](const UpdateProgress&) {}, 0ms), ArgumentOutOfRangeException);
}

}  // namespace
}  // namespace wn6::update
