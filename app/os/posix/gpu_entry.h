#pragma once

// One display adapter as the machine lists it, before the choice among them.

#include <cstdint>
#include <optional>
#include <vector>

#include "launcher/core/machine_info.h"

namespace wn6::app {

struct GpuEntry {
  launcher::GpuInfo gpu;
  std::uint64_t dedicated_bytes = 0;  // device-local memory of a discrete adapter, else 0
  bool software = false;              // rendered on the CPU

  bool operator==(const GpuEntry&) const = default;
};

// The adapter the game most likely runs on: the usable one (not software, not Microsoft's
// basic adapter) with the most dedicated memory, the first listed on a tie; marked when a
// usable adapter of another vendor with at least 512 MiB sits beside it. None when nothing
// is usable.
std::optional<launcher::GpuInfo> PickGpu(const std::vector<GpuEntry>& entries);

}  // namespace wn6::app
