#pragma once

// Checks, in debug builds, that an object whose state has no lock is only used on the one
// thread that owns it. A violation aborts at once with the object's name instead of
// becoming a race that shows up much later, somewhere else. Release builds (NDEBUG) keep
// nothing of it: the member is empty and every check is an empty inline call.
//
//   class Loop {
//     ThreadChecker io_thread_{"Loop"};
//     void Step() { io_thread_.Check(); ... }
//   };
//
// A checker binds to the thread that constructs it. Where an object is built on one thread
// and then handed to the thread that owns it (an I/O thread started by its constructor),
// the builder calls Detach() and the first Check() binds to its caller.

#ifndef NDEBUG
#include <atomic>
#include <thread>
#endif

namespace wn6::update {

#ifndef NDEBUG

class ThreadChecker {
 public:
  // `owner` names the object in the message of a violation; it must outlive the checker
  // (a string literal).
  explicit ThreadChecker(const char* owner) : owner_(owner), bound_(std::this_thread::get_id()) {}
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  // Aborts the program, naming the owner, unless the calling thread is the bound one.
  // Binds to the calling thread when detached.
  void Check() const;
  // Forgets the bound thread: ownership moves to the thread that checks next.
  void Detach() { bound_.store(std::thread::id(), std::memory_order_relaxed); }

 private:
  const char* const owner_;
  // Written by Detach and by the first check after it, read by every check. A check that
  // races a Detach is itself a misuse, so relaxed order is enough: the hand-over that moves
  // ownership orders the rest.
  mutable std::atomic<std::thread::id> bound_;
};

#else

class ThreadChecker {
 public:
  explicit ThreadChecker(const char*) {}
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;

  void Check() const {}
  void Detach() {}
};

#endif

}  // namespace wn6::update
