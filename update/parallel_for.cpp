#include "update/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "update/errors.h"

namespace wn6::update {

void ParallelFor(std::size_t count, int parallelism, std::stop_token token,
                 const std::function<void(std::size_t, std::stop_token)>& body) {
  if (count == 0) {
    ThrowIfStopRequested(token);
    return;
  }
  // One source for the loop: the caller's stop and the first failure both end it.
  std::stop_source loop_stop;
  std::stop_callback forward(token, [&loop_stop] { loop_stop.request_stop(); });
  std::atomic<std::size_t> next{0};
  std::mutex error_mutex;
  std::exception_ptr first_error;

  auto work = [&] {
    const std::stop_token loop_token = loop_stop.get_token();
    while (!loop_token.stop_requested()) {
      std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= count) return;
      try {
        body(index, loop_token);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        loop_stop.request_stop();
        return;
      }
    }
  };

  const std::size_t workers = std::min(count, static_cast<std::size_t>(std::max(1, parallelism)));
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    try {
      for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    } catch (...) {
      // No more threads to be had: stop the started ones, let them end, report.
      loop_stop.request_stop();
      throw;
    }
    work();
  }  // joins

  // The first error of an item wins; without one, a stop of the caller's token that left
  // items undone still ends the loop as canceled.
  if (first_error) std::rethrow_exception(first_error);
  ThrowIfStopRequested(token);
}

}  // namespace wn6::update
