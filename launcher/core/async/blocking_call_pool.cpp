/*
 * Runs blocking jobs on threads that are started on demand up to a limit and then reused. One
 * mutex guards the queue, the counters and the thread list.
 */
#include "launcher/core/async/blocking_call_pool.h"

#include <algorithm>

namespace wn6::launcher::async {

BlockingCallPool& BlockingCallPool::Shared() {
  static BlockingCallPool pool;
  return pool;
}

BlockingCallPool::BlockingCallPool(std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(1, max_threads)) {}

BlockingCallPool::~BlockingCallPool() {
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mutex_);
    // Joining under the lock would deadlock, since workers need the mutex to finish.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.request_stop();
  wake_.notify_all();
  threads.clear();  // joins
}

void BlockingCallPool::Start(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  // The new job is already counted: with one idle worker and two queued jobs, 1 >= 2 fails and a
  // thread is added.
  if (idle_ >= jobs_.size() || threads_.size() >= max_threads_) {
    wake_.notify_one();
    return;
  }
  threads_.emplace_back([this](std::stop_token stop) { Work(stop); });
}

void BlockingCallPool::Work(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    // Queued jobs still run after a stop request: their coroutines wait for them.
    wake_.wait(lock, stop, [&] { return !jobs_.empty(); });
    --idle_;
    // Empty here means a stop was requested and the queue is drained.
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    lock.unlock();
    job();
    // Destroys the job's captures before it counts as finished, so WaitIdle cannot return while
    // they still exist.
    job = nullptr;
    lock.lock();
    --running_;
    if (running_ == 0 && jobs_.empty()) done_.notify_all();
  }
}

bool BlockingCallPool::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return done_.wait_for(lock, limit, [&] { return running_ == 0 && jobs_.empty(); });
}

}  // namespace wn6::launcher::async
