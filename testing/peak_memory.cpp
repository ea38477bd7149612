/*
 * Measures peak resident memory through the kernel's own per-process counter in /proc.
 */
#include "testing/peak_memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace wn6::testing {

void ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  if (!clear) ADD_FAILURE() << "cannot reset the peak memory through /proc/self/clear_refs";
}

std::int64_t PeakMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The figure is in kB, and stoll skips the padding before it and stops at the unit: "VmHWM:
    // 2048 kB" gives 2097152.
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}

}  // namespace wn6::testing
