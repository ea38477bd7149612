/*
 * Blocks on a private condition variable that nothing notifies, so only the elapsed delay or a
 * stop request ends the wait.
 */
#include "update/base/wait_or_cancel.h"

#include <condition_variable>
#include <mutex>

#include "update/base/errors.h"

namespace wn6::update {

void WaitOrCancel(std::chrono::milliseconds delay, const std::stop_token& token) {
  if (delay > std::chrono::milliseconds::zero()) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake-up goes back to waiting.
    wake.wait_for(lock, token, delay, [] { return false; });
  }
  ThrowIfStopRequested(token);
}

}  // namespace wn6::update
