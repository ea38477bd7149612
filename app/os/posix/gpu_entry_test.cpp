/*
 * Runs PickGpu over a table of adapter lists and checks the name it chooses and the mark for
 * another vendor.
 */
#include "app/os/posix/gpu_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace wn6::app {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

// `mib` is scaled to bytes, so 512 gives 536870912, exactly the size from which another vendor's
// adapter counts.
GpuEntry Entry(const char* name, std::uint32_t vendor, std::uint64_t mib, bool software = false) {
  GpuEntry entry;
  entry.gpu.name = QString::fromLatin1(name);
  entry.gpu.vendor_id = vendor;
  entry.gpu.source = QStringLiteral("vulkan");
  entry.dedicated_bytes = mib * kMiB;
  entry.software = software;
  return entry;
}

TEST(PickGpuTest, MostDedicatedMemoryAndTheOtherVendorMark) {
  struct Case {
    std::string name;
    std::vector<GpuEntry> entries;
    std::optional<std::string> chosen;
    bool other_vendor = false;
  };
  // The 512 and 511 MiB cases hold the threshold from both sides. Where a discrete adapter should
  // win it is listed second, so simply taking the first entry would fail.
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"only software and Microsoft's adapter",
       {Entry("llvmpipe", 0x10005, 0, true), Entry("Basic", 0x1414, 4096)},
       std::nullopt},
      {"equal memory: the first", {Entry("a", 0x10DE, 1024), Entry("b", 0x10DE, 1024)}, "a"},
      {"discrete beside a small integrated",
       {Entry("igpu", 0x8086, 128), Entry("dgpu", 0x10DE, 4096)},
       "dgpu"},
      {"integrated of 512 MiB is another vendor",
       {Entry("igpu", 0x8086, 512), Entry("dgpu", 0x10DE, 4096)},
       "dgpu",
       true},
      {"511 MiB is not", {Entry("igpu", 0x8086, 511), Entry("dgpu", 0x10DE, 4096)}, "dgpu"},
      {"both AMD ids are one vendor",
       {Entry("apu", 0x1022, 2048), Entry("dgpu", 0x1002, 8192)},
       "dgpu"},
      {"software with the most memory is passed over",
       {Entry("cpu", 0x10005, 65536, true), Entry("igpu", 0x8086, 0)},
       "igpu"},
  };
  for (const Case& c : cases) {
    const std::optional<launcher::GpuInfo> gpu = PickGpu(c.entries);
    // A mismatch ends the test here, so after the next line both optionals hold a value and
    // `*c.chosen` may be read.
    ASSERT_EQ(gpu.has_value(), c.chosen.has_value()) << c.name;
    if (!gpu) continue;
    EXPECT_EQ(gpu->name.toStdString(), *c.chosen) << c.name;
    EXPECT_EQ(gpu->other_vendor_beside, c.other_vendor) << c.name;
  }
}

}  // namespace
}  // namespace wn6::app
