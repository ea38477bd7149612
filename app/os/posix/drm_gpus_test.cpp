/*
 * Builds imitation sysfs trees in a temporary folder and checks what DrmGpus makes of them, so no
 * real graphics hardware is needed. Card lays out one card folder with its id files and driver
 * link; the tests then point DrmRoots at that tree, a module folder and an id list. The last test
 * queries PciIdsFile directly.
 */
#include "app/os/posix/drm_gpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;

// A cut of the PCI id list with its comment, class and subsystem lines and damage.
constexpr const char* kPciIds =
    "# pci.ids\n"
    "10de  NVIDIA Corporation\n"
    "\t2484  GA104 [GeForce RTX 3070]\n"
    "\t\t10de 146b  subsystem line\n"
    "\tzz84  not an id\n"
    "\t2485\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
    "8086  Intel Corporation\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// An empty vendor, device or driver leaves that file or link out. The link may dangle, since
// DrmGpus uses only the last component of its target.
void Card(const fs::path& drm, const std::string& name, const std::string& vendor,
          const std::string& device, const std::string& driver = {}) {
  const fs::path dir = drm / name / "device";
  fs::create_directories(dir);
  if (!vendor.empty()) testing::WriteFile(dir / "vendor", vendor);
  if (!device.empty()) testing::WriteFile(dir / "device", device);
  if (!driver.empty()) fs::create_symlink("../../../bus/pci/drivers/" + driver, dir / "driver");
}

TEST(DrmGpusTest, CardsInOrderWithNamesAndDriverVersions) {
  const testing::TempDir dir;
  const fs::path drm = dir / "drm";
  // Cards are created out of order, with 10 beside 2, so that sorting by name instead of number
  // would show.
  Card(drm, "card10", "0x8086\n", "0x4680\n");
  Card(drm, "card2", "0x1002\n", "0x73bf\n", "amdgpu");
  Card(drm, "card0", "0x10de\n", "0x2484\n", "nvidia");
  // A connector of card0, which must not be listed as a second card.
  Card(drm, "card0-DP-1", "0x10de\n", "0x2484\n");
  Card(drm, "card1", "0x1414\n", "0x008c\n");
  // Neither id parses: one lacks "0x" and the other has more than four digits. The driver version
  // is found all the same.
  Card(drm, "card3", "nonsense\n", "0x12345678\n", "nvidia");
  Card(drm, "card4", "", "");
  fs::create_directories(drm / "renderD128");
  fs::create_directories(dir / "module" / "nvidia");
  testing::WriteFile(dir / "module" / "nvidia" / "version", "535.54.03\n");
  fs::create_directories(dir / "module" / "amdgpu");  // built in: no version file
  testing::WriteFile(dir / "pci.ids", kPciIds);

  const std::vector<launcher::GpuInfo> gpus =
      DrmGpus(DrmRoots{Q(drm), Q(dir / "module"), Q(dir / "pci.ids")});

  struct Row {
    const char* name;
    std::uint32_t vendor, device;
    std::optional<QString> driver;
  };
  // Eight folders go in and five rows come out. The Intel device is not in the list, so its vendor
  // name stands alone.
  const std::vector<Row> expected = {
      {"NVIDIA Corporation GA104 [GeForce RTX 3070]", 0x10DE, 0x2484, QStringLiteral("535.54.03")},
      {"Advanced Micro Devices, Inc. [AMD/ATI] Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]", 0x1002,
       0x73BF, std::nullopt},
      {"card3", 0, 0, QStringLiteral("535.54.03")},
      {"card4", 0, 0, std::nullopt},
      {"Intel Corporation", 0x8086, 0x4680, std::nullopt},
  };
  ASSERT_EQ(gpus.size(), expected.size());
  for (std::size_t i = 0; i < gpus.size(); ++i) {
    EXPECT_EQ(gpus[i].name, QString::fromUtf8(expected[i].name)) << i;
    EXPECT_EQ(gpus[i].vendor_id, expected[i].vendor) << i;
    EXPECT_EQ(gpus[i].device_id, expected[i].device) << i;
    EXPECT_EQ(gpus[i].driver, expected[i].driver) << i;
    EXPECT_EQ(gpus[i].source, QStringLiteral("drm")) << i;
  }
}

TEST(DrmGpusTest, MissingFolderAndListGiveNoneOrBareNames) {
  const testing::TempDir dir;
  EXPECT_TRUE(DrmGpus(DrmRoots{Q(dir / "none"), Q(dir / "none"), Q(dir / "none")}).empty());
  Card(dir / "drm", "card0", "0x10de\n", "0x2484\n");
  const std::vector<launcher::GpuInfo> gpus =
      DrmGpus(DrmRoots{Q(dir / "drm"), Q(dir / "none"), Q(dir / "none")});
  ASSERT_EQ(gpus.size(), 1u);
  EXPECT_EQ(gpus[0].name, QStringLiteral("card0"));
  EXPECT_EQ(gpus[0].vendor_id, 0x10DEu);
}

TEST(PciIdsFileTest, OverlongLineIsNotReadAsAnId) {
  const testing::TempDir dir;
  // The tail of a long line, cut where a line is cut, starts like a vendor line.
  std::string long_line = "1234  Long ";
  // The line is filled to exactly 8192 characters, so a reader taking pieces of that size would
  // start its next piece at "10de  Fake".
  long_line.resize(8192, 'x');
  testing::WriteFile(dir / "pci.ids", long_line + "10de  Fake\n10de  NVIDIA Corporation\n");
  const PciIdsFile names(Q(dir / "pci.ids"));
  // Device 1 is not listed, so the vendor name comes back alone, and it has to come from the
  // genuine line.
  EXPECT_EQ(names.Name(0x10DE, 1), QStringLiteral("NVIDIA Corporation"));
  EXPECT_EQ(names.Name(0x9999, 1), std::nullopt);
}

}  // namespace
}  // namespace wn6::app
