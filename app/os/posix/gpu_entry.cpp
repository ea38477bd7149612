/*
 * Goes over the adapter list twice, because the mark for another vendor depends on the final
 * choice: the first pass settles the adapter, the second compares the other usable ones with it.
 */
#include "app/os/posix/gpu_entry.h"

namespace wn6::app {

namespace {

constexpr std::uint32_t kMicrosoftVendor = 0x1414;
constexpr std::uint64_t kOtherVendorBytes = 512ull << 20;

bool Usable(const GpuEntry& entry) {
  return !entry.software && entry.gpu.vendor_id != kMicrosoftVendor;
}

bool IsAmdVendor(std::uint32_t vendor) { return vendor == 0x1002 || vendor == 0x1022; }

bool SameVendor(std::uint32_t a, std::uint32_t b) {
  return a == b || (IsAmdVendor(a) && IsAmdVendor(b));
}

}  // namespace

std::optional<launcher::GpuInfo> PickGpu(const std::vector<GpuEntry>& entries) {
  const GpuEntry* chosen = nullptr;
  for (const GpuEntry& entry : entries) {
    if (!Usable(entry)) continue;
    // The null check lets an adapter with 0 dedicated bytes win when nothing better is listed; the
    // strict comparison keeps the earlier of two equals.
    if (chosen == nullptr || entry.dedicated_bytes > chosen->dedicated_bytes) chosen = &entry;
  }
  if (chosen == nullptr) return std::nullopt;
  launcher::GpuInfo gpu = chosen->gpu;
  gpu.other_vendor_beside = false;
  for (const GpuEntry& entry : entries) {
    if (&entry == chosen || !Usable(entry)) continue;
    if (entry.dedicated_bytes >= kOtherVendorBytes &&
        !SameVendor(entry.gpu.vendor_id, chosen->gpu.vendor_id)) {
      gpu.other_vendor_beside = true;
    }
  }
  return gpu;
}

}  // namespace wn6::app
