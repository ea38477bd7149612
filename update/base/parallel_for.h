#pragma once

// Bounded parallel loops for the library's own fan-out (examining and hashing the files of
// a check, the range jobs of an apply), taking indexes in order from a shared counter so
// that the items given first start first.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace wn6::update {

using LoopBody = std::function<void(std::size_t index, std::stop_token token)>;

class ParallelLoop;

// Runs body(i) for every i in [0, count) on at most max(1, parallelism) threads (the calling
// thread is one of them); the other threads are started by the call and joined before it
// returns. The token is checked before each item; a stop ends the loop with
// OperationCanceled once the running items return, and the token handed to the body stops
// too. The first error of any item stops the others from starting new items and is
// rethrown here after every worker has ended.
void ParallelFor(std::size_t count, int parallelism, std::stop_token token, const LoopBody& body);

// A fixed set of threads kept for several loops in a row, each loop fanning out over them
// and the caller and ending before the next starts. Starting a thread costs tens of microseconds,
// about as much as looking at a few dozen files, so a pool made at the start of an
// operation starts its threads in the background while the operation does its first,
// serial steps, and its loops then find them waiting.
class FanOutPool {
 public:
  // Keeps up to max(1, threads) − 1 threads; the caller of ParallelFor is the last worker.
  explicit FanOutPool(int threads);
  // Ends and joins every thread; no loop may be running.
  ~FanOutPool();
  // Tells the threads to end without waiting for them, so they wind down while the caller
  // goes on; later loops run on the caller alone. No loop may be running.
  void Close();
  FanOutPool(const FanOutPool&) = delete;
  FanOutPool& operator=(const FanOutPool&) = delete;

  // As the free ParallelFor, with this pool's threads (those started by now; the loop never
  // waits for one). One loop at a time: a second caller waits for the first loop to end.
  void ParallelFor(std::size_t count, int parallelism, std::stop_token token, const LoopBody& body);

 private:
  void StartHelpers(int helpers);
  void Serve();

  std::mutex run_mutex_;  // one loop at a time
  // Guards loop_, wanted_, inside_ and closing_; wake_ and left_ wait on it.
  std::mutex mutex_;
  std::condition_variable wake_;  // helpers: a loop wants them, or the pool closes
  std::condition_variable left_;  // the loop's caller: a helper left the loop
  ParallelLoop* loop_ = nullptr;
  int wanted_ = 0;  // helpers the current loop still takes
  int inside_ = 0;  // helpers running the current loop
  bool closing_ = false;
  std::vector<std::jthread> helpers_;  // written only by starter_ until it is joined
  std::jthread starter_;
};

}  // namespace wn6::update
