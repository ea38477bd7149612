#pragma once

// The peak resident memory of this process, for tests that must show a hostile file is
// never read whole: reset the peak, do the work, and compare.

#include <cstdint>

namespace wn6::testing {

// Makes the peak start again from what is resident now.
void ResetPeakMemory();

// The peak resident memory in bytes since the last reset (or since the process started).
std::int64_t PeakMemory();

}  // namespace wn6::testing
