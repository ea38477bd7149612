/*
 * Checks the adapter parsing with hand-built description blocks and tables of cases, then the
 * GpuInfo helpers and the NullMachine double that work with the same data. Two builders supply the
 * input: Desc lays out a binary block byte by byte, and Gpu makes a record in which just the name
 * and vendor vary. The table tests attach the failing row's label or input to the message, so a
 * broken case can be told from its neighbours.
 */
#include "launcher/core/addons/gpu_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "update/base/errors.h"

namespace wn6::launcher::addons {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

GpuInfo Gpu(const char* name, std::uint32_t vendor) {
  return GpuInfo{.name = name, .source = "dxgi", .vendor_id = vendor, .device_id = 0x1234};
}

void PutU32(QByteArray& bytes, int offset, std::uint32_t value) {
  // Lowest byte first, the order in which ReadU32 expects them.
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

QByteArray Desc(const std::u16string& description, std::uint32_t vendor, std::uint32_t device,
                std::uint32_t flags) {
  QByteArray bytes(312, '\0');
  // Stops at 128 units, or 256 bytes, so a long text cannot run into the vendor id that follows.
  for (std::size_t i = 0; i < description.size() && i < 128; ++i) {
    bytes[static_cast<int>(2 * i)] = static_cast<char>(description[i] & 0xFF);
    bytes[static_cast<int>(2 * i + 1)] = static_cast<char>(description[i] >> 8);
  }
  PutU32(bytes, 256, vendor);
  PutU32(bytes, 260, device);
  PutU32(bytes, 264, 0xFFFFFFFF);  // the sub-system id must not leak into the fields read
  PutU32(bytes, 304, flags);
  PutU32(bytes, 308, 0xFFFFFFFF);
  return bytes;
}

TEST(GpuParseTest, FromDescReadsTheFieldsItUses) {
  // The accented letter has the low byte 0xE9, which would turn negative as a signed char, so it
  // also covers the unsigned casts in the decoder. The spaces on both sides cover the trimming.
  const AdapterDesc desc =
      GpuParse::FromDesc(Desc(u"  Radeon RX 6800 \u00e9  ", 0x1002, 0x73BF, 2));
  EXPECT_EQ(desc, (AdapterDesc{QString::fromUtf8("Radeon RX 6800 \u00e9"), 0x1002, 0x73BF, 2}));

  QByteArray cut = Desc(u"GeForce", 0x10DE, 1, 0);
  // "GeForce" fills bytes 0 to 13 and its NUL bytes 14 and 15, so this lands at byte 16, in the
  // first unit after the terminator.
  cut[2 * 7 + 2] = 'X';  // after the NUL: not part of the text
  EXPECT_EQ(GpuParse::FromDesc(cut).description, "GeForce");

  const AdapterDesc full = GpuParse::FromDesc(Desc(std::u16string(128, u'a'), 1, 2, 3));
  EXPECT_EQ(full.description, QString(128, 'a')) << "no NUL: all 128 units";

  // A block longer than 312 bytes is accepted and its tail ignored; only a shorter one is refused.
  const QByteArray longer = Desc(u"X", 1, 2, 3) + QByteArray(8, '\x7f');
  EXPECT_EQ(GpuParse::FromDesc(longer), (AdapterDesc{"X", 1, 2, 3}));
}

TEST(GpuParseTest, FromDescRefusesAShortBlock) {
  const QByteArray bytes = Desc(u"X", 1, 2, 3);
  try {
    // One byte short of the limit, although every field the decoder reads would still be within
    // range.
    GpuParse::FromDesc(QByteArrayView(bytes).first(311));
    FAIL() << "no error";
  } catch (const update::ArgumentException& e) {
    EXPECT_STREQ(e.what(), "DXGI_ADAPTER_DESC1 is 312 bytes");
  }
  EXPECT_THROW(GpuParse::FromDesc(QByteArrayView()), update::ArgumentException);
}

TEST(GpuParseTest, PickChoosesTheMainAdapter) {
  struct Case {
    const char* what;
    std::vector<ListedAdapter> adapters;
    std::optional<QString> chosen;
    bool other_vendor = false;
  };
  // Carries the flag as already set on input, to show that Pick computes it afresh: with no second
  // adapter the answer has to be false.
  GpuInfo marked = Gpu("Marked", 0x10DE);
  marked.other_vendor_beside = true;
  // The 512 MiB rows sit on both sides of the limit: exactly 512 MiB counts as another vendor's
  // adapter, one byte less does not. In the unusable rows the excluded adapters have the most
  // memory, so dropping a filter would change the chosen name. The Intel row with 0 bytes shows
  // that a usable adapter needs no minimum memory to be picked.
  const std::vector<Case> cases = {
      {"empty", {}, std::nullopt},
      {"equal memory: first listed",
       {{Gpu("First", 0x10DE), 4096 * kMiB, 0}, {Gpu("Second", 0x10DE), 4096 * kMiB, 0}},
       "First"},
      {"small integrated of another vendor",
       {{Gpu("Intel", 0x8086), 128 * kMiB, 0}, {Gpu("GeForce", 0x10DE), 4096 * kMiB, 0}},
       "GeForce"},
      {"512 MiB integrated of another vendor",
       {{Gpu("GeForce", 0x10DE), 4096 * kMiB, 0}, {Gpu("Intel", 0x8086), 512 * kMiB, 0}},
       "GeForce",
       true},
      {"just under 512 MiB",
       {{Gpu("GeForce", 0x10DE), 4096 * kMiB, 0}, {Gpu("Intel", 0x8086), 512 * kMiB - 1, 0}},
       "GeForce"},
      {"the two AMD ids are one vendor",
       {{Gpu("Radeon", 0x1002), 8192 * kMiB, 0}, {Gpu("Ryzen", 0x1022), 2048 * kMiB, 0}},
       "Radeon"},
      {"software and remote never chosen nor counted",
       {{Gpu("Software", 0x8086), 16384 * kMiB, 2},
        {Gpu("Remote", 0x8086), 16384 * kMiB, 1},
        {Gpu("GeForce", 0x10DE), 1024 * kMiB, 0}},
       "GeForce"},
      {"Microsoft's adapter never chosen",
       {{Gpu("Basic Render", 0x1414), 16384 * kMiB, 0}, {Gpu("Intel", 0x8086), 0, 0}},
       "Intel"},
      {"only unusable", {{Gpu("Software", 0x8086), 0, 2}, {Gpu("Basic", 0x1414), 0, 0}}, {}},
      {"a preset flag is replaced", {{marked, 1024 * kMiB, 0}}, "Marked", false},
  };
  for (const Case& c : cases) {
    const std::optional<GpuInfo> gpu = GpuParse::Pick(c.adapters);
    // Has to be an ASSERT: once both sides agree, the skip below also covers rows without an
    // expected name, and c.chosen can be dereferenced.
    ASSERT_EQ(gpu.has_value(), c.chosen.has_value()) << c.what;
    if (!gpu) continue;
    EXPECT_EQ(gpu->name, *c.chosen) << c.what;
    EXPECT_EQ(gpu->other_vendor_beside, c.other_vendor) << c.what;
  }
}

TEST(GpuParseTest, SameVendor) {
  struct Case {
    std::uint32_t a, b;
    bool same;
  };
  // The last row fixes that two zero ids count as equal; an unknown vendor gets no special
  // treatment.
  for (const Case& c : std::vector<Case>{{0x10DE, 0x10DE, true},
                                         {0x1002, 0x1022, true},
                                         {0x1022, 0x1002, true},
                                         {0x1002, 0x10DE, false},
                                         {0x8086, 0x10DE, false},
                                         {0, 0, true}}) {
    EXPECT_EQ(GpuParse::SameVendor(c.a, c.b), c.same) << std::hex << c.a << " " << c.b;
  }
}

TEST(GpuParseTest, DriverVersion) {
  // The upper parts are widened to 64 bits before shifting, since a shift by 32 or 48 is undefined
  // on a 32-bit value. The zero in second place must still be printed.
  const std::uint64_t v = std::uint64_t{31} << 48 | std::uint64_t{0} << 32 | 15u << 16 | 3623u;
  EXPECT_EQ(GpuParse::DriverVersion(v), "31.0.15.3623");
  EXPECT_EQ(GpuParse::DriverVersion(0xFFFF'FFFF'FFFF'FFFFull), "65535.65535.65535.65535");
  EXPECT_EQ(GpuParse::DriverVersion(0), std::nullopt);
}

TEST(GpuParseTest, PciIds) {
  struct Case {
    QString pnp;
    PciIdPair ids;
  };
  // A device part with too few digits, as in DEV_12, gives device 0 but keeps the vendor. A
  // malformed vendor is passed over, and the device is then taken from right behind the vendor
  // that did match.
  const std::vector<Case> cases = {
      {QString(), {}},
      {"", {}},
      {"PCI\\VEN_10DE&DEV_2484&SUBSYS_00000000&REV_A1", {0x10DE, 0x2484}},
      {"pci\\ven_1002&dev_73bf", {0x1002, 0x73BF}},
      {"PCI\\VEN_8086", {0x8086, 0}},
      {"PCI\\VEN_8086&DEV_12", {0x8086, 0}},
      {"PCI\\VEN_80&VEN_1002&DEV_0001", {0x1002, 0x0001}},
      {"PCI\\VEN_XYZW", {}},
      {"no ids here", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(GpuParse::PciIds(c.pnp), c.ids) << c.pnp.toStdString();
}

TEST(GpuParseTest, IsAmdName) {
  struct Case {
    QString name;
    bool amd;
  };
  // "NVIDIA Corporation" holds the letters "ati" in lower case, and "ATIX" holds them as the start
  // of a longer word; neither may count.
  const std::vector<Case> cases = {
      {QString(), false},
      {"", false},
      {"amd radeon graphics", true},
      {"RADEON RX 580", true},
      {"ATI Mobility FireGL", true},
      {"Mobility (ATI)", true},
      {"NVIDIA Corporation", false},
      {"ati mobility", false},
      {"ATIX 100", false},
      {"Intel(R) UHD Graphics", false},
  };
  for (const Case& c : cases) EXPECT_EQ(GpuParse::IsAmdName(c.name), c.amd) << c.name.toStdString();
}

TEST(GpuInfoTest, IsAmd) {
  struct Case {
    const char* name;
    std::uint32_t vendor;
    bool amd;
  };
  // The name decides only in the rows whose vendor id is 0. With 0x10DE set, even "Radeon" in the
  // name must not make the adapter AMD's.
  const std::vector<Case> cases = {
      {"Anything", 0x1002, true},
      {"Anything", 0x1022, true},
      {"Radeon by name only", 0x10DE, false},
      {"ATI Technologies", 0, true},
      {"NVIDIA Corporation", 0, false},
      {"radeon", 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Gpu(c.name, c.vendor).IsAmd(), c.amd) << c.name;
}

TEST(GpuInfoTest, ToString) {
  // Hex digits come out in upper case whatever the literal looks like. The driver and the note on
  // the second adapter are absent until they are set below.
  GpuInfo gpu{.name = "Radeon RX 6800", .source = "dxgi", .vendor_id = 0x1002, .device_id = 0x73bf};
  EXPECT_EQ(gpu.ToString(), "Radeon RX 6800 (vendor 0x1002, device 0x73BF, via dxgi)");
  gpu.driver = "31.0.21912.14";
  gpu.other_vendor_beside = true;
  gpu.source = "registry";
  EXPECT_EQ(gpu.ToString(),
            "Radeon RX 6800 (vendor 0x1002, device 0x73BF, driver 31.0.21912.14, plus another "
            "vendor's adapter, via registry)");
}

TEST(NullMachineTest, AnswersWhatWasPreset) {
  NullMachine machine;
  EXPECT_EQ(machine.DetectGpu(), std::nullopt);
  EXPECT_TRUE(machine.GameProcesses("wn6").isEmpty());
  machine.gpu = Gpu("GeForce", 0x10DE);
  // The repeated 7 shows that a kill removes one entry, not all equal ones. Id 42 is not in the
  // list, yet it is still recorded as killed.
  machine.game_ids = {7, 9, 7};
  EXPECT_EQ(machine.DetectGpu(), Gpu("GeForce", 0x10DE));
  EXPECT_EQ(machine.GameProcesses("ignored"), (QList<int>{7, 9, 7}));
  machine.KillProcess(7);
  machine.KillProcess(42);
  EXPECT_EQ(machine.killed, (QList<int>{7, 42}));
  EXPECT_EQ(machine.GameProcesses("wn6"), (QList<int>{9, 7})) << "the first 7 only";
}

}  // namespace
}  // namespace wn6::launcher::addons
