#pragma once

// The one pause of the library's retry loops: a fixed wait that a stop request cuts short.

#include <chrono>
#include <stop_token>

namespace wn6::update {

// Waits `delay` (nothing for zero or less) unless the token is stopped first; throws
// OperationCanceled when it is stopped, before or during the wait.
void WaitOrCancel(std::chrono::milliseconds delay, const std::stop_token& token);

}  // namespace wn6::update
