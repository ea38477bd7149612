/*
 * Checks the automatic mode's rules mostly through tables of input and expected result, and its
 * file handling on real temporary folders. The DeviceProgressTest fixture writes player logs into
 * a "Logs" folder, sets their times where age matters, and compares the size and flag that come
 * back. The remaining tests call one DxvkAuto function each and need no shared setup. Links,
 * missing folders and files in the place of folders are built on purpose, to pin down that
 * failures stay quiet and nothing outside the game folder is touched.
 */
#include "launcher/core/addons/dxvk_auto.h"

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace wn6::launcher::addons {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using S = DxvkProbeStatus;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The rows fall into three groups: blank lists that become the bare pattern, lists that get it
// appended after trimming, and lists that already cover dzn and must come back character for
// character. "**" and "*dzn" look close to a covering entry but are not equal to one, so they
// still get the addition.
TEST(DxvkAutoTest, WithDzn) {
  struct Case {
    std::optional<QString> value;
    QString result;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "*dzn*"},
      {"", "*dzn*"},
      {" \t ", "*dzn*"},
      {"x", "x,*dzn*"},
      {" x , , y ", "x,y,*dzn*"},
      {",,", "*dzn*"},
      {" a, *DZN* ", " a, *DZN* "},
      {"~ALL~", "~ALL~"},
      {"x, * ", "x, * "},
      {"**", "**,*dzn*"},
      {"*dzn", "*dzn,*dzn*"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DxvkAuto::WithDzn(c.value), c.result) << c.value.value_or("(none)").toStdString();
  }
}

TEST(DxvkAutoTest, GameEnvironment) {
  const QProcessEnvironment bare = DxvkAuto::GameEnvironment(std::nullopt, std::nullopt);
  // The key count proves that nothing leaks in from the test's own environment and that no cache
  // variable is set without a path.
  EXPECT_EQ(bare.keys().size(), 2);
  EXPECT_EQ(bare.value("VK_LOADER_DRIVERS_DISABLE"), "*dzn*");
  EXPECT_EQ(bare.value("DXVK_LOG_LEVEL"), "none");

  const QProcessEnvironment full = DxvkAuto::GameEnvironment("/g/.hwn6/gfx", "nvidia*");
  EXPECT_EQ(full.keys().size(), 3);
  EXPECT_EQ(full.value("VK_LOADER_DRIVERS_DISABLE"), "nvidia*,*dzn*");
  EXPECT_EQ(full.value("DXVK_STATE_CACHE_PATH"), "/g/.hwn6/gfx");
}

TEST(DxvkAutoTest, GfxFolderIsMadeWhenMissing) {
  testing::TempDir root;
  const QString path = DxvkAuto::GfxFolder(Q(root.path()));
  EXPECT_EQ(path, Q(root / ".hwn6/gfx"));
  EXPECT_TRUE(fs::is_directory(root / ".hwn6/gfx"));
  EXPECT_EQ(DxvkAuto::GfxFolder(Q(root.path())), path) << "already there";

  // A plain file blocks the folder here. The path is returned all the same, because GfxFolder does
  // not report the failure.
  testing::TempDir blocked;
  testing::WriteFile(blocked / ".hwn6", "a file where the folder belongs");
  EXPECT_EQ(DxvkAuto::GfxFolder(Q(blocked.path())), Q(blocked / ".hwn6/gfx"));

  testing::TempDir elsewhere;
  testing::TempDir linked;
  // The link leads to a real, writable folder, so a version that followed it would succeed in
  // making "gfx" there and be caught.
  fs::create_directory_symlink(elsewhere.path(), linked / ".hwn6");
  DxvkAuto::GfxFolder(Q(linked.path()));
  EXPECT_FALSE(fs::exists(elsewhere / "gfx")) << "never made through a link";

  // A missing game root is not created; the path is still put together from it.
  EXPECT_EQ(DxvkAuto::GfxFolder(Q(root / "missing")), Q(root / "missing/.hwn6/gfx"));
}

TEST(DxvkAutoTest, DeleteByProductsLeavesEverythingElse) {
  testing::TempDir root;
  for (const char* name : {"wn6_d3d11.log", "wn6_dxgi.log", "wn6.dxvk-cache", "game.log"}) {
    testing::WriteFile(root / name, "x");
  }
  // In kByProducts this name comes before the cache file, so the cache being gone afterwards shows
  // that the loop went on past the failure.
  fs::create_directory(root / "wn6_d3d9.log");  // cannot be deleted as a file
  testing::WriteFile(root / "sub/wn6_dxgi.log", "x");
  testing::TempDir outside;
  testing::WriteFile(outside / "target", "x");
  // The plain file written above gives way to a link, to tell deleting the link from deleting its
  // target.
  fs::remove(root / "wn6_dxgi.log");
  fs::create_symlink(outside / "target", root / "wn6_dxgi.log");

  DxvkAuto::DeleteByProducts(Q(root.path()));
  // symlink_status looks at the entry itself; a plain exists would follow a link and say nothing
  // about the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "wn6_d3d11.log")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "wn6_dxgi.log"))) << "the link itself";
  EXPECT_FALSE(fs::exists(root / "wn6.dxvk-cache")) << "tried after the folder";
  EXPECT_TRUE(fs::is_directory(root / "wn6_d3d9.log"));
  EXPECT_TRUE(fs::exists(root / "game.log"));
  EXPECT_TRUE(fs::exists(root / "sub/wn6_dxgi.log"));
  EXPECT_TRUE(fs::exists(outside / "target"));

  DxvkAuto::DeleteByProducts(Q(root / "missing"));  // nothing to do, no error
}

// GoogleTest builds a new fixture for each test, so each starts with its own root and an empty
// "Logs" folder.
class DeviceProgressTest : public ::testing::Test {
 protected:
  // Must match the number in Log's default file name, since the log is looked up by process id.
  static constexpr std::int32_t kPid = 4242;
  static constexpr std::int64_t kLimit = DxvkAuto::kMaxPlayerLogRead;
  static constexpr const char* kMarker = "GfxDevice: creating device client";

  DeviceProgressTest() { fs::create_directory(root_ / "Logs"); }

  // Writing under the same name again replaces the log, which lets a table of cases reuse one
  // file.
  fs::path Log(const std::string& bytes, const std::string& name = "wn6_P4242_Player.log") {
    const fs::path path = root_ / "Logs" / name;
    testing::WriteFile(path, bytes);
    return path;
  }

  // Sets access and modification time alike, in whole seconds since the epoch. ASSERT_EQ needs a
  // function that returns void, and its failure leaves only this helper, not the calling test.
  static void SetWritten(const fs::path& path, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  // Without a start time a log of any age is accepted, so tests that do not care about age can
  // leave it out.
  DeviceProgressResult Progress(const std::optional<QDateTime>& started = std::nullopt) {
    return DxvkAuto::DeviceProgress(Q(root_.path()), kPid, started);
  }

  testing::TempDir root_;
};

// The marker alone is not enough: its line must be finished and something other than white space
// must follow. The rows also cover encodings. In the malformed row the bytes after the marker do
// not decode cleanly, yet they still count as text, because the game did write something.
TEST_F(DeviceProgressTest, JudgesTheTextAfterTheMarkerLine) {
  struct Case {
    const char* what;
    std::string text;
    bool passed;
  };
  const std::string marker = kMarker;
  const std::vector<Case> cases = {
      {"went on", "a\n" + marker + " d3d11\nRenderer ready\n", true},
      {"went on after CR LF", marker + "\r\nnext\r\n", true},
      {"marker on the last line", "a\n" + marker + "\n", false},
      {"only blanks after it", marker + " x\n \t\r\n\n", false},
      {"no line feed after it", "a\n" + marker + " and more", false},
      {"no marker", "a\nb\nc\n", false},
      {"marker in other case", "gfxdevice: creating device client\nnext\n", false},
      {"empty", "", false},
      {"UTF-8 mark", "\xEF\xBB\xBF" + marker + "\nnext", true},
      {"UTF-16 text",
       std::string("\xFF\xFE", 2) +
           [&] {
             std::string wide;
             // Each ASCII character becomes two bytes, low byte first, to fit the FF FE mark in
             // front. The 38 characters give 76 bytes and 78 with the mark, and that raw size is
             // what must be reported.
             for (char c : marker + "\nnext") wide += std::string{c, '\0'};
             return wide;
           }(),
       true},
      {"malformed bytes around it", "\xC3\x28\xFF\n" + marker + "\n\xFE\xFE", true},
  };
  for (const Case& c : cases) {
    Log(c.text);
    EXPECT_EQ(Progress(),
              (DeviceProgressResult{static_cast<std::int64_t>(c.text.size()), c.passed}))
        << c.what;
  }
}

TEST_F(DeviceProgressTest, ALogOverTheLimitCountsAsPassedUnread) {
  const std::string tail = std::string(kMarker) + "\n";
  // Filled up so that marker and line feed end exactly at the limit: the log is read, and nothing
  // follows the marker.
  std::string at_limit(static_cast<std::size_t>(kLimit) - tail.size(), 'x');
  at_limit += tail;
  Log(at_limit);
  EXPECT_EQ(Progress(), (DeviceProgressResult{kLimit, false})) << "read and judged";
  // Dropping the 34 bytes of the tail and 5 more makes room for the tail and "next\n", so the
  // total is again exactly the limit. The flag is true only if the very last bytes are read.
  Log(at_limit.substr(0, at_limit.size() - tail.size() - 5) + tail + "next\n");
  EXPECT_EQ(Progress(), (DeviceProgressResult{kLimit, true})) << "read to its end";
  // One byte over, and without any marker: a true flag here can only come from the size.
  Log(std::string(static_cast<std::size_t>(kLimit) + 1, 'x'));
  EXPECT_EQ(Progress(), (DeviceProgressResult{kLimit + 1, true}));
}

TEST_F(DeviceProgressTest, WithoutALog) {
  EXPECT_EQ(Progress(), DeviceProgressResult{}) << "empty Logs folder";
  // Both logs would pass if they were picked, so the result shows that process id and extension
  // each rule one out.
  Log(std::string(kMarker) + "\nnext", "wn6_P4243_Player.log");
  Log(std::string(kMarker) + "\nnext", "wn6_P4242_Player.txt");
  EXPECT_EQ(Progress(), (DeviceProgressResult{-1, false})) << "other process, other name";

  testing::TempDir outside;
  testing::WriteFile(outside / "log", std::string(kMarker) + "\nnext");
  // Name and content are right, which leaves the link as the only reason to refuse it.
  fs::create_symlink(outside / "log", root_ / "Logs/wn6_P4242_Player.log");
  EXPECT_EQ(Progress(), (DeviceProgressResult{-1, false})) << "a link is not the game's log";

  // From here on "Logs" is first missing and then a plain file; both must give the same result as
  // a folder without a log.
  fs::remove_all(root_ / "Logs");
  EXPECT_EQ(Progress(), (DeviceProgressResult{-1, false}));
  testing::WriteFile(root_ / "Logs", "not a folder");
  EXPECT_EQ(Progress(), (DeviceProgressResult{-1, false}));
}

TEST_F(DeviceProgressTest, ALogFromBeforeTheStartIsNotTheGamesLog) {
  // A fixed moment, with file times set around it, keeps the test independent of the clock and of
  // how fast it runs.
  const std::int64_t start = 1'800'000'000;
  const fs::path path = Log(std::string(kMarker) + "\nnext");
  const QDateTime started = QDateTime::fromSecsSinceEpoch(start);
  SetWritten(path, start - 6);
  EXPECT_EQ(Progress(started).size, -1) << "6 s before";
  EXPECT_TRUE(Progress().passed) << "no start time: any age";
  // The lookup allows a log to be up to 5 seconds older than the start, the limit itself included.
  SetWritten(path, start - 5);
  EXPECT_TRUE(Progress(started).passed) << "exactly 5 s before";
  // The same instant expressed in another zone must not shift the comparison by five hours.
  EXPECT_TRUE(Progress(started.toTimeZone(QTimeZone(3600 * 5))).passed) << "any time zone";

  // The older log still qualifies and would pass, so the false flag and the size of 13 bytes prove
  // that the newer one was read. Its other prefix does not matter.
  const fs::path newer = Log("no marker yet", "other_P4242_Player.log");
  SetWritten(newer, start + 1);
  EXPECT_EQ(Progress(started), (DeviceProgressResult{13, false})) << "the newest wins";
}

TEST(DxvkAutoTest, GpuKey) {
  struct Case {
    std::optional<GpuInfo> gpu;
    QString key;
  };
  // The rows cover padding of short ids (0x46 to "0046"), an id wider than four digits that stays
  // whole, and a driver that is absent or empty, both shown as "?".
  const std::vector<Case> cases = {
      {std::nullopt, "unknown"},
      {GpuInfo{.driver = "31.0.1", .vendor_id = 0x1002, .device_id = 0x73BF}, "1002:73bf:31.0.1"},
      {GpuInfo{.vendor_id = 0x8086, .device_id = 0x46}, "8086:0046:?"},
      {GpuInfo{.driver = ""}, "0000:0000:?"},
      {GpuInfo{.driver = "m", .vendor_id = 0x10005, .device_id = 1}, "10005:0001:m"},
  };
  for (const Case& c : cases) EXPECT_EQ(DxvkAuto::GpuKey(c.gpu), c.key);
}

TEST(DxvkAutoTest, OrderCandidates) {
  EXPECT_TRUE(DxvkAuto::OrderCandidates(nullptr).empty());
  update::Addon addon{.id = "gfx"};
  EXPECT_TRUE(DxvkAuto::OrderCandidates(&addon).empty());
  auto version = [](std::string text, std::string label) {
    return update::AddonVersion{.version = std::move(text), .label = std::move(label)};
  };
  // The list is shuffled so that neither its own order nor the version alone gives the right
  // answer. "a" and "b" do not parse and tie as 0.0.0, so they keep their order behind 2.0.0.
  addon.versions = {version("1.10.3", "legacy"),          version("a", "recommended"),
                    version("2.3.1", "compatibility"),    version("2.0.0", "recommended"),
                    version("2.4.0", "compatibility"),    version("b", "recommended"),
                    version("3.0.0-rc.1", "recommended"), version("3.0.0", "recommended"),
                    version("9.9.9", "nightly"),          version("1.0.0", "Recommended")};
  std::vector<std::string> order;
  for (const update::AddonVersion& v : DxvkAuto::OrderCandidates(&addon)) {
    order.push_back(v.version);
  }
  // Labels outweigh versions: 1.10.3 stands before 9.9.9 because "legacy" ranks ahead of
  // "nightly". "Recommended" with a capital is not the known label and ends up last.
  EXPECT_EQ(order, (std::vector<std::string>{"3.0.0", "3.0.0-rc.1", "2.0.0", "a", "b", "2.4.0",
                                             "2.3.1", "1.10.3", "9.9.9", "1.0.0"}));
}

TEST(DxvkAutoTest, IsRealGpu) {
  struct Case {
    std::optional<QString> name;
    std::uint32_t vendor;
    bool real;
  };
  // Most rows break one condition only: a harmless name with a refused vendor id, or an ordinary
  // vendor id with a software name in varying case. This shows that each check works without the
  // other.
  const std::vector<Case> cases = {
      {"AMD Radeon RX 6800", 0x1002, true},
      {"NVIDIA GeForce RTX 3060", 0x10DE, true},
      {std::nullopt, 0x1002, false},
      {"  ", 0x1002, false},
      {"Radeon", 0, false},
      {"Radeon", 0x1414, false},
      {"Radeon", 0x1AE0, false},
      {"Radeon", 0x10005, false},
      {"Microsoft Direct3D12 (AMD Radeon)", 0x1002, false},
      {"Dozen on Radeon", 0x1002, false},
      {"llvmpipe (LLVM 15.0.6, 256 bits)", 0x10005, false},
      {"LLVMPIPE", 0x1002, false},
      {"Lavapipe", 0x1002, false},
      {"Google SwiftShader", 0x1AE0, false},
      {"swiftshader device", 0x8086, false},
      {"Microsoft Basic Render Driver", 0x1414, false},
      {"basic render", 0x8086, false},
      {"warp adapter", 0x8086, false},
      {"microsoft", 0x8086, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DxvkAuto::IsRealGpu(c.name, c.vendor), c.real)
        << c.name.value_or("(none)").toStdString() << " " << std::hex << c.vendor;
  }
}

TEST(DxvkAutoTest, CheckAdapter) {
  const DxvkProbeResult radeon{.mode = "3.0.2",
                               .status = S::Ok,
                               .adapter = "AMD Radeon RX 6800",
                               .vendor_id = 0x1002,
                               .device_id = 0x73BF,
                               .feature_level = 0xB100,
                               .detail = "12 ms"};
  const DxvkProbeResult warp{.mode = "a", .status = S::Ok, .adapter = "WARP", .vendor_id = 0x1414};
  // These two differ from the good result in a single field, so a changed outcome can be traced to
  // that field.
  DxvkProbeResult failed = radeon;
  failed.status = S::Failed;
  DxvkProbeResult software = radeon;
  software.adapter = "llvmpipe";
  // Works on its own copy and changes status and detail only; the comparison then also proves that
  // CheckAdapter leaves mode, adapter and ids alone.
  auto rejected = [](DxvkProbeResult r, QString detail) {
    r.status = S::Rejected;
    r.detail = std::move(detail);
    return r;
  };
  struct Case {
    DxvkProbeResult in;
    std::uint32_t gpu_vendor;
    DxvkProbeResult out;
  };
  // The llvmpipe row has the machine's own vendor id and is still refused, by name. The result
  // without an adapter shows the id padded to 0x0000, and the failed one passes through with its
  // detail intact although the vendor differs.
  const std::vector<Case> cases = {
      {radeon, 0x1002, radeon},
      {radeon, 0, radeon},
      {radeon, 0x10DE, rejected(radeon, "other vendor 0x1002")},
      {radeon, 0x1022, rejected(radeon, "other vendor 0x1002")},
      {warp, 0x1002, rejected(warp, "not a real GPU (vendor 0x1414)")},
      {warp, 0, rejected(warp, "not a real GPU (vendor 0x1414)")},
      {software, 0x1002, rejected(software, "not a real GPU (vendor 0x1002)")},
      {DxvkProbeResult{.mode = "a", .status = S::Ok}, 0x1002,
       rejected(DxvkProbeResult{.mode = "a"}, "not a real GPU (vendor 0x0000)")},
      {failed, 0x10DE, failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DxvkAuto::CheckAdapter(c.in, c.gpu_vendor), c.out)
        << c.in.ToString().toStdString() << " on " << std::hex << c.gpu_vendor;
  }
}

TEST(DxvkAutoTest, Judge) {
  using V = StartVerdict;
  struct Case {
    bool passed;
    std::optional<std::int32_t> exit_code;
    std::chrono::milliseconds run_time;
    V verdict;
  };
  // Judged against a minimum of 15 s, so the rows at 10, 15 and 20 s lie below, on and above the
  // limit. Without an exit code the run time plays no part and the progress flag alone decides.
  const std::vector<Case> cases = {
      {false, 1, 10s, V::Failed},
      {true, 1, 10s, V::Failed},
      {true, 1, 20s, V::Works},
      {false, 1, 20s, V::Failed},
      {true, -1, 15s, V::Works},
      {false, 1, 15s, V::Failed},
      {false, std::nullopt, 0s, V::Undecided},
      {true, std::nullopt, 0s, V::Works},
      {false, 0, 1s, V::Works},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DxvkAuto::Judge(c.passed, c.exit_code, c.run_time, 15s), c.verdict)
        << c.passed << " " << c.exit_code.value_or(-999) << " " << c.run_time.count();
  }
}

TEST(DxvkAutoStateTest, HasFailedComparesModeLetters) {
  DxvkAutoState state;
  // One entry is a version and the other a mode, as the record may hold either form.
  state.failed = {"3.0.2", "b"};
  EXPECT_FALSE(DxvkAuto::HasFailed(state, std::nullopt));
  EXPECT_TRUE(DxvkAuto::HasFailed(state, "a")) << "3.0.2 is mode a's version";
  EXPECT_TRUE(DxvkAuto::HasFailed(state, "1.10.3")) << "mode b's version";
  EXPECT_FALSE(DxvkAuto::HasFailed(state, "1.7.3"));
  EXPECT_FALSE(DxvkAuto::HasFailed(state, "A")) << "upper case is M";
  // Versions without a letter of their own share "M", so one failed build also rules out the
  // others in that group.
  state.failed = {"2.1.0"};
  EXPECT_TRUE(DxvkAuto::HasFailed(state, "2.9.0")) << "both are M";
  EXPECT_FALSE(DxvkAuto::HasFailed(DxvkAutoState{}, "a"));
}

TEST(DxvkAutoStateTest, Rekey) {
  // Fields are filled with values other than their defaults, so one that wrongly survives a reset,
  // or is wrongly lost without one, shows in the comparison.
  DxvkAutoState learnt{.gpu_key = "1002:73bf:31.0.1",
                       .pick = "3.0.2",
                       .failed = {"b"},
                       .failed_utc = "2026-01-31T08:15:00.0000000+00:00",
                       .hangs = {{"A", 1}},
                       .fell_back = true,
                       .applied = true,
                       .probes = {"M: Ok"}};
  struct Case {
    const char* what;
    std::optional<QString> stored;
    std::optional<QString> key;
    bool changed;
  };
  // Keys are compared exactly: a change in letter case counts as a new adapter, and so does going
  // from no key to "unknown" or back.
  const std::vector<Case> cases = {
      {"same key", "1002:73bf:31.0.1", "1002:73bf:31.0.1", false},
      {"two nulls", std::nullopt, std::nullopt, false},
      {"new driver", "1002:73bf:31.0.1", "1002:73bf:31.0.2", true},
      {"case counts", "1002:73bf:x", "1002:73BF:x", true},
      {"first key", std::nullopt, "unknown", true},
      {"key dropped", "unknown", std::nullopt, true},
  };
  for (const Case& c : cases) {
    DxvkAutoState state = learnt;
    state.gpu_key = c.stored;
    // A value that no row stores, so the check below fails if Rekey returns early without writing
    // the old key.
    std::optional<QString> old_key = "stale";
    EXPECT_EQ(DxvkAuto::Rekey(state, c.key, old_key), c.changed) << c.what;
    EXPECT_EQ(old_key, c.stored) << c.what;
    DxvkAutoState expected = learnt;
    expected.gpu_key = c.stored;
    // After a change only the new key and `applied` remain; the rest is back to its defaults.
    if (c.changed) expected = DxvkAutoState{.gpu_key = c.key, .applied = true};
    EXPECT_EQ(state, expected) << c.what;
  }
}

}  // namespace
}  // namespace wn6::launcher::addons
