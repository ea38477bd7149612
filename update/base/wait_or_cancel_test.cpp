#include "update/base/wait_or_cancel.h"

#include <gtest/gtest.h>

#include "testing/stop_after.h"
#include "update/base/errors.h"

namespace wn6::update {
namespace {

using namespace std::chrono_literals;

TEST(WaitOrCancelTest, AStopEndsTheWaitAtOnce) {
  EXPECT_NO_THROW(WaitOrCancel(0ms, {}));
  EXPECT_NO_THROW(WaitOrCancel(1ms, {}));

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(WaitOrCancel(0ms, stopped.get_token()), OperationCanceled);

  // Without the wake-up this would sit out the whole minute.
  testing::StopAfter stop(5ms);
  EXPECT_THROW(WaitOrCancel(1min, stop.Token()), OperationCanceled);
}

}  // namespace
}  // namespace wn6::update
