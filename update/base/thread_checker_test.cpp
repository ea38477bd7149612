/*
 * Pins down which thread a checker accepts: debug builds expect misuse to abort, in death tests,
 * while release builds expect an empty type that lets it pass.
 */
#include "update/base/thread_checker.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <type_traits>

namespace wn6::update {
namespace {

// Joining before returning keeps captured locals alive for the work and orders its checks before
// the caller's next step.
void OnOtherThread(const std::function<void()>& work) { std::thread(work).join(); }

#ifndef NDEBUG

class ThreadCheckerDeathTest : public ::testing::Test {
 protected:
  // The checks run with a second thread alive, which the default fork-only style warns of.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadCheckerDeathTest, BindsToItsConstructingThread) {
  ThreadChecker checker("Owned");
  checker.Check();
  EXPECT_DEATH(OnOtherThread([&] { checker.Check(); }),
               "Owned used on a thread that does not own it");
}

TEST_F(ThreadCheckerDeathTest, DetachedBindsToTheFirstThreadThatChecks) {
  ThreadChecker checker("IoSide");
  checker.Detach();
  OnOtherThread([&] { checker.Check(); });
  // The helper's id stays bound after it exits, so even the constructing thread is refused.
  EXPECT_DEATH(checker.Check(), "IoSide used on a thread");
}

TEST_F(ThreadCheckerDeathTest, DetachHandsOwnershipOn) {
  ThreadChecker checker("Moved");
  checker.Check();
  checker.Detach();
  OnOtherThread([&] {
    checker.Check();
    checker.Check();
  });
  // Detach does no check itself, so this thread may call it while the helper's id is bound.
  checker.Detach();
  checker.Check();
  EXPECT_DEATH(OnOtherThread([&] { checker.Check(); }), "Moved used on a thread");
}

#else

// Release builds keep nothing of the checks.
static_assert(std::is_empty_v<ThreadChecker>);

TEST(ThreadChecker, ChecksNothingInReleaseBuilds) {
  ThreadChecker checker("Owned");
  // Returning is the pass; in debug builds the same call aborts.
  OnOtherThread([&] { checker.Check(); });
}

#endif

}  // namespace
}  // namespace wn6::update
