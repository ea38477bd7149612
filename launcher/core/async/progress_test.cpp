/*
 * Checks PostingProgress with the test's thread as the owner's and other threads reporting. A
 * report only queues a call, and the handler runs when the owner's loop turns. The tests join the
 * worker before they turn the loop, which fixes what is still in flight at each step.
 */
#include "launcher/core/async/progress.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/async/spin_until_test_support.h"

namespace wn6::launcher::async {
namespace {

using test::SpinUntil;

TEST(PostingProgressTest, ReportsArriveOnTheOwnersThreadInOrder) {
  QObject owner;
  std::vector<int> seen;
  bool on_owner_thread = true;
  auto progress = std::make_shared<PostingProgress<int>>(&owner, [&](const int& value) {
    on_owner_thread = on_owner_thread && QThread::currentThread() == owner.thread();
    seen.push_back(value);
  });
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) progress->Report(i);
  });
  worker.join();
  // The join only proves that the reports were queued; the loop still has to hand them over.
  ASSERT_TRUE(SpinUntil([&] { return seen.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(on_owner_thread);
}

TEST(PostingProgressTest, DeliveredResumesAfterEveryEarlierReport) {
  QObject owner;
  std::vector<int> seen;
  auto progress = std::make_shared<PostingProgress<int>>(
      &owner, [&](const int& value) { seen.push_back(value); });
  const std::size_t seen_on_resume = SingleThreadPump::Run([&]() -> QCoro::Task<std::size_t> {
    // Joined at once, so 1 is queued before 2 although another thread reports it.
    std::thread([&] { progress->Report(1); }).join();
    progress->Report(2);  // the last report of an operation that ends here
    // Queues the resumption behind both reports, so `seen` holds two values when the flow goes on.
    co_await progress->Delivered();
    co_return seen.size();
  });
  EXPECT_EQ(seen_on_resume, 2u);
  EXPECT_EQ(seen, (std::vector{1, 2}));
}

TEST(PostingProgressTest, ReportsAfterTheOwnerWentAreDropped) {
  auto owner = std::make_unique<QObject>();
  int seen = 0;
  auto progress = std::make_shared<PostingProgress<int>>(owner.get(), [&](const int&) { ++seen; });
  std::thread([&] { progress->Report(1); }).join();  // in flight when the owner goes
  owner.reset();
  // Works without the owner: the progress keeps its own target, whose QPointer is null by now.
  progress->Report(2);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(seen, 0);
}

}  // namespace
}  // namespace wn6::launcher::async
