#include "update/base/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "update/base/errors.h"

namespace wn6::update {

// One loop's shared state: every worker runs Work until the items run out, the caller's
// token stops or an item fails.
class ParallelLoop {
 public:
  ParallelLoop(std::size_t count, const std::stop_token& token, const LoopBody& body)
      : count_(count), body_(body), forward_(token, Forward{&stop_}) {}

  void Stop() { stop_.request_stop(); }

  void Work() {
    const std::stop_token token = stop_.get_token();
    while (!token.stop_requested()) {
      const std::size_t index = next_.fetch_add(1, std::memory_order_relaxed);
      if (index >= count_) return;
      try {
        body_(index, token);
      } catch (...) {
        std::lock_guard lock(error_mutex_);
        if (!first_error_) first_error_ = std::current_exception();
        stop_.request_stop();
        return;
      }
    }
  }

  // After every worker has left: the first error of an item wins; without one, a stop of
  // the caller's token that left items undone still ends the loop as canceled.
  void Finish(const std::stop_token& caller) {
    if (first_error_) std::rethrow_exception(first_error_);
    ThrowIfStopRequested(caller);
  }

 private:
  const std::size_t count_;
  const LoopBody& body_;
  struct Forward {
    std::stop_source* stop;
    void operator()() const { stop->request_stop(); }
  };

  std::stop_source stop_;  // the caller's stop and the first failure both end the loop
  std::stop_callback<Forward> forward_;
  std::atomic<std::size_t> next_{0};
  // Guards first_error_ while workers run; Finish reads it once they are joined.
  std::mutex error_mutex_;
  std::exception_ptr first_error_;
};

void ParallelFor(std::size_t count, int parallelism, std::stop_token token, const LoopBody& body) {
  if (count == 0) {
    ThrowIfStopRequested(token);
    return;
  }
  ParallelLoop loop(count, token, body);
  const std::size_t workers = std::min(count, static_cast<std::size_t>(std::max(1, parallelism)));
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    try {
      for (std::size_t i = 1; i < workers; ++i) threads.emplace_back([&loop] { loop.Work(); });
    } catch (...) {
      // No more threads to be had: stop the started ones, let them end, report.
      loop.Stop();
      throw;
    }
    loop.Work();
  }  // joins
  loop.Finish(token);
}

FanOutPool::FanOutPool(int threads) {
  const int helpers = std::max(1, threads) - 1;
  if (helpers > 0) starter_ = std::jthread([this, helpers] { StartHelpers(helpers); });
}

FanOutPool::~FanOutPool() {
  Close();
  if (starter_.joinable()) starter_.join();
  helpers_.clear();  // joins
}

void FanOutPool::Close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
}

void FanOutPool::StartHelpers(int helpers) {
  for (int i = 0; i < helpers; ++i) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
    }
    try {
      helpers_.emplace_back([this] { Serve(); });
    } catch (...) {
      // No more threads (or memory for one) to be had: the loops make do with fewer. An
      // exception must not leave this thread, which would end the program.
      return;
    }
  }
}

void FanOutPool::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || wanted_ > 0; });
    if (closing_) return;
    --wanted_;
    ++inside_;
    ParallelLoop* loop = loop_;
    lock.unlock();
    loop->Work();
    lock.lock();
    --inside_;
    left_.notify_all();
  }
}

void FanOutPool::ParallelFor(std::size_t count, int parallelism, std::stop_token token,
                             const LoopBody& body) {
  if (count == 0) {
    ThrowIfStopRequested(token);
    return;
  }
  std::lock_guard run(run_mutex_);
  ParallelLoop loop(count, token, body);
  const std::size_t workers = std::min(count, static_cast<std::size_t>(std::max(1, parallelism)));
  {
    std::lock_guard lock(mutex_);
    loop_ = &loop;
    wanted_ = static_cast<int>(workers) - 1;
  }
  if (workers > 1) wake_.notify_all();
  loop.Work();
  {
    // Every item is taken; no helper may join any more, and those inside finish theirs.
    std::unique_lock lock(mutex_);
    wanted_ = 0;
    left_.wait(lock, [this] { return inside_ == 0; });
    loop_ = nullptr;
  }
  loop.Finish(token);
}

}  // namespace wn6::update
