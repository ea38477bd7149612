#pragma once

// Threads for blocking calls into the update library, which may block for minutes (a whole
// game update). The pool grows when every worker is busy, so a long update never delays a
// short check queued behind it; workers are joined when the pool ends.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace wn6::launcher::async {

class BlockingCallPool {
 public:
  // The process's shared pool, ended (and joined) at exit.
  static BlockingCallPool& Shared();

  explicit BlockingCallPool(std::size_t max_threads = 64);
  // Runs the queued jobs to their end, then joins every worker.
  ~BlockingCallPool();
  BlockingCallPool(const BlockingCallPool&) = delete;
  BlockingCallPool& operator=(const BlockingCallPool&) = delete;

  // Queues a job; it runs on a worker thread. Jobs must not throw.
  void Start(std::function<void()> job);

  // Waits until no job is queued or running, at most `limit`; false when some still are.
  // Jobs hold references to services the caller owns: the launcher waits here before those
  // services go, since the pool itself lives until the process ends.
  bool WaitIdle(std::chrono::milliseconds limit);

 private:
  void Work(std::stop_token stop);

  const std::size_t max_threads_;
  // Guards jobs_, idle_, running_ and threads_; wake_ and done_ wait on it.
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any done_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  std::vector<std::jthread> threads_;
};

}  // namespace wn6::launcher::async
