#include "update/base/thread_checker.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

namespace wn6::update {

void ThreadChecker::Check() const {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id bound = bound_.load(std::memory_order_relaxed);
  if (bound == self) return;
  if (bound == std::thread::id() &&
      bound_.compare_exchange_strong(bound, self, std::memory_order_relaxed)) {
    return;
  }
  // Like a failed assert: the program is already wrong, and this is the last word it says.
  std::fprintf(stderr, "%s used on a thread that does not own it\n", owner_);
  std::abort();
}

}  // namespace wn6::update

#endif
