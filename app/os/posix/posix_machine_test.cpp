/*
 * Runs PosixMachine against a machine put together from small parts: MachineRoots redirects the
 * Vulkan loader, the DRM listing, the machine id and the process table to temporary folders. The
 * GPU tests write a text list of devices beside a copied loader and check which adapter DetectGpu
 * picks, with a one-card DRM listing as the fallback. The process tests use real sleeping
 * children, held by Sleeper, or a hand-built table of links and command names. A real child must
 * have reached its exec before the machine looks, which Sleeper's constructor waits for.
 */
#include "app/os/posix/posix_machine.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/core/log.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A copy of the fake loader in a folder of its own, with its own device list.
std::string FakeLoader(const fs::path& dir, const std::string& devices) {
  fs::create_directories(dir);
  // copy_file throws when the target exists, so a second loader needs a fresh folder of its own.
  fs::copy_file(WN6_FAKE_VULKAN_LOADER, dir / "libvulkan.so.1");
  // One device a line: type, vendor and device id in hex, memory in MB, Vulkan minor version,
  // driver text, name. "discrete|10de|2484|8192|3|535|X" is a card of vendor 0x10DE with 8192 MB
  // that speaks Vulkan 1.3.
  testing::WriteFile(dir / "vulkan_devices.txt", devices);
  return (dir / "libvulkan.so.1").string();
}

// A DRM listing of one card, the fallback's answer.
MachineRoots RootsWithDrm(const testing::TempDir& dir, std::string loader) {
  const fs::path card = dir / "drm" / "card0" / "device";
  fs::create_directories(card);
  testing::WriteFile(card / "vendor", "0x1002\n");
  testing::WriteFile(card / "device", "0x73bf\n");
  MachineRoots roots;
  roots.vulkan_loader = std::move(loader);
  // The module folder and pci.ids are named but not created, so the listing offers ids without
  // readable names; the rows that end at DRM expect the bare "card0".
  roots.drm = DrmRoots{Q(dir / "drm"), Q(dir / "module"), Q(dir / "pci.ids")};
  return roots;
}

TEST(PosixMachineTest, VulkanFirstThenDrm) {
  struct Case {
    std::string name;
    std::optional<std::string> devices;  // none: no loader at all
    QString gpu_name;
    QString source;
    std::uint32_t vendor = 0;
    // Blanks around the text are expected to be trimmed (" 535.54.03 " in the first row), and an
    // empty text comes back as none (second row).
    std::optional<QString> driver;
    bool other_vendor = false;
  };
  const std::vector<Case> cases = {
      {"discrete beats integrated; its driver text",
       "integrated|8086|4680|0|3|Mesa 22.3.6|Intel(R) UHD Graphics 770\n"
       "discrete|10de|2484|8192|3| 535.54.03 |NVIDIA GeForce RTX 3070\n",
       QStringLiteral("NVIDIA GeForce RTX 3070"), QStringLiteral("vulkan"), 0x10DE,
       QStringLiteral("535.54.03")},
      // An integrated adapter has no dedicated memory, so it never marks another vendor.
      {"integrated memory is not dedicated",
       "discrete|1002|73bf|16384|3||AMD Radeon RX 6800\n"
       "integrated|8086|4680|4096|3||Intel(R) UHD Graphics 770\n",
       QStringLiteral("AMD Radeon RX 6800"), QStringLiteral("vulkan"), 0x1002, std::nullopt},
      {"two discrete vendors",
       "discrete|1002|73bf|16384|3|Mesa|AMD Radeon RX 6800\n"
       "discrete|10de|2484|8192|3|535|NVIDIA GeForce RTX 3070\n",
       QStringLiteral("AMD Radeon RX 6800"), QStringLiteral("vulkan"), 0x1002,
       QStringLiteral("Mesa"), true},
      {"a Vulkan 1.1 device is not asked for its driver",
       "discrete|10de|2484|8192|1|535|NVIDIA GeForce RTX 3070\n",
       QStringLiteral("NVIDIA GeForce RTX 3070"), QStringLiteral("vulkan"), 0x10DE, std::nullopt},
      {"only a CPU device: drm", "cpu|10005|0|0|3|Mesa|llvmpipe (LLVM 15.0.6, 256 bits)\n",
       QStringLiteral("card0"), QStringLiteral("drm"), 0x1002},
      {"no devices: drm", "", QStringLiteral("card0"), QStringLiteral("drm"), 0x1002},
      {"instance refused: drm", "fail\n", QStringLiteral("card0"), QStringLiteral("drm"), 0x1002},
      {"malformed lines are no devices: drm", "discrete|zz|1|x\n|||\n", QStringLiteral("card0"),
       QStringLiteral("drm"), 0x1002},
      {"no loader: drm", std::nullopt, QStringLiteral("card0"), QStringLiteral("drm"), 0x1002},
  };
  for (const Case& c : cases) {
    const testing::TempDir dir;
    // This asks for presence, not for content: the "no devices" row holds an empty text and still
    // gets a working loader, while none points at a path without a file.
    const std::string loader = c.devices ? FakeLoader(dir / "vulkan", *c.devices)
                                         : (dir / "absent" / "libvulkan.so.1").string();
    PosixMachine machine(RootsWithDrm(dir, loader));
    const std::optional<launcher::GpuInfo> gpu = machine.DetectGpu();
    ASSERT_TRUE(gpu) << c.name;
    EXPECT_EQ(gpu->name, c.gpu_name) << c.name;
    EXPECT_EQ(gpu->source, c.source) << c.name;
    EXPECT_EQ(gpu->vendor_id, c.vendor) << c.name;
    EXPECT_EQ(gpu->driver, c.driver) << c.name;
    EXPECT_EQ(gpu->other_vendor_beside, c.other_vendor) << c.name;
  }
}

TEST(PosixMachineTest, AtMostSixteenDevicesAreLookedAt) {
  const testing::TempDir dir;
  std::string devices;
  for (int i = 0; i < 16; ++i) devices += "discrete|10de|" + std::to_string(i) + "|1024|3||small\n";
  // The seventeenth card has sixteen times the memory of the others, so looking at it could change
  // the answer. The others tie at 1024 MB with ids 0 to 15, and id 0 below means that the first
  // one listed wins.
  devices += "discrete|1002|73bf|16384|3||the seventeenth\n";
  PosixMachine machine(RootsWithDrm(dir, FakeLoader(dir / "vulkan", devices)));
  const std::optional<launcher::GpuInfo> gpu = machine.DetectGpu();
  ASSERT_TRUE(gpu);
  EXPECT_EQ(gpu->name, QStringLiteral("small"));
  EXPECT_EQ(gpu->device_id, 0u);
}

TEST(PosixMachineTest, NothingAnywhereIsNone) {
  const testing::TempDir dir;
  MachineRoots roots;
  roots.vulkan_loader = FakeLoader(dir / "vulkan", "");
  roots.drm = DrmRoots{Q(dir / "none"), Q(dir / "none"), Q(dir / "none")};
  EXPECT_EQ(PosixMachine(roots).DetectGpu(), std::nullopt);
}

TEST(PosixMachineTest, AdaptersAndTheVulkanFailureAreLogged) {
  std::ostringstream log;
  launcher::Log::SetEcho(&log);
  {
    const testing::TempDir dir;
    PosixMachine(RootsWithDrm(dir, (dir / "absent.so").string())).DetectGpu();
    PosixMachine(RootsWithDrm(dir, FakeLoader(dir / "vulkan",
                                              "cpu|10005|0|0|3||llvmpipe\n"
                                              "discrete|10de|2484|8192|3||RTX 3070\n")))
        .DetectGpu();
  }
  // The echo still points at the local stream, so it is unset before the stream goes away and
  // later tests log.
  launcher::Log::SetEcho(nullptr);
  const std::string text = log.str();
  EXPECT_NE(text.find("WARN gpu: Vulkan failed (VulkanError: cannot load "), std::string::npos)
      << text;
  EXPECT_NE(text.find("), trying drm"), std::string::npos) << text;
  // Ids are padded to four hex digits but not cut: 0 becomes 0x0000 while 10005 stays 0x10005. The
  // CPU device is logged even though it is passed over as an answer.
  EXPECT_NE(text.find("INFO gpu adapter: llvmpipe 0x10005:0x0000 dedicated 0 MB flags 2"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("INFO gpu adapter: RTX 3070 0x10DE:0x2484 dedicated 8192 MB flags 0"),
            std::string::npos)
      << text;
}

// The system's loader with a CPU renderer (Mesa's lavapipe) lists a software device only,
// so the answer comes from DRM.
TEST(PosixMachineTest, RealLoaderCpuDeviceFallsBackToDrm) {
  if (!fs::exists("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")) {
    GTEST_SKIP() << "no CPU Vulkan driver installed (mesa-vulkan-drivers)";
  }
#if defined(__SANITIZE_ADDRESS__)
  // Mesa's CPU driver leaves allocations behind when its instance ends; the fake loader
  // covers the same paths under the leak checker.
  GTEST_SKIP() << "the system's Vulkan driver leaks at exit";
#endif
  const testing::TempDir dir;
  MachineRoots roots = RootsWithDrm(dir, "libvulkan.so.1");
  PosixMachine machine(roots);
  const std::optional<launcher::GpuInfo> gpu = machine.DetectGpu();
  ASSERT_TRUE(gpu);
  EXPECT_EQ(gpu->source, QStringLiteral("drm"));
}

TEST(PosixMachineTest, MachineGuidIsTheMachineIdFile) {
  const testing::TempDir dir;
  testing::WriteFile(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
  MachineRoots roots;
  roots.machine_id = Q(dir / "machine-id");
  EXPECT_EQ(PosixMachine(roots).MachineGuid(), QStringLiteral("0123456789abcdef0123456789abcdef"));
  roots.machine_id = Q(dir / "none");
  EXPECT_EQ(PosixMachine(roots).MachineGuid(), std::nullopt);
}

// A sleeping child started from a copy of sleep; killed and reaped by its own pid at the end.
class Sleeper {
 public:
  explicit Sleeper(const fs::path& program) {
    fs::create_directories(program.parent_path());
    // Two sleepers may share one program: the second finds the copy and skips copy_file, which
    // would throw on the existing file.
    if (!fs::exists(program)) fs::copy_file("/bin/sleep", program);
    std::string path = program.string();
    std::string seconds = "30";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
    // The exe link names the copy only once the child has run its exec.
    const std::string exe = "/proc/" + std::to_string(pid_) + "/exe";
    // Up to 2000 looks a millisecond apart, so about two seconds. An unreadable link yields an
    // empty path and counts as not ready. When the time runs out the constructor returns anyway,
    // and the test's own expectations decide.
    for (int i = 0; i < 2000; ++i) {
      std::error_code error;
      if (fs::read_symlink(exe, error) == program) break;
      ::usleep(1000);
    }
  }
  ~Sleeper() {
    ::kill(pid_, SIGKILL);
    // The signal has to go first: waitpid blocks, and would otherwise sit out the thirty seconds
    // of sleep.
    Reap();
  }
  // Blocks until the child ends and returns its wait status. The status comes once: after a
  // successful wait, further calls return 0, which reads as a normal exit, so a test must keep the
  // first value.
  int Reap() {
    int status = 0;
    if (!reaped_ && ::waitpid(pid_, &status, 0) == pid_) reaped_ = true;
    return status;
  }
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

TEST(PosixMachineTest, GameProcessesOfOneFolder) {
  const testing::TempDir dir;
  const Sleeper a1(dir / "a" / "wn6.exe");
  const Sleeper a2(dir / "a" / "wn6.exe");
  const Sleeper b(dir / "b" / "wn6.exe");
  const Sleeper other(dir / "a" / "other.exe");
  PosixMachine machine;

  EXPECT_EQ(machine.GameProcessIds(Q(dir / "a")), (QList<int>{a1.Pid(), a2.Pid()}));
  EXPECT_EQ(machine.GameProcessIds(Q(dir / "b") + QStringLiteral("/")), QList<int>{b.Pid()});
  EXPECT_TRUE(machine.GameProcessIds(Q(dir / "c")).isEmpty());
  fs::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_EQ(machine.GameProcessIds(Q(dir / "link")), (QList<int>{a1.Pid(), a2.Pid()}));
  // The view model asks by the game's path, which may reach the folder through a link.
  EXPECT_EQ(machine.GameProcesses(Q(dir / "link" / "wn6.exe")), (QList<int>{a1.Pid(), a2.Pid()}));
  EXPECT_TRUE(machine.IsGameRunning(Q(dir / "a")));
  EXPECT_EQ(machine.GameProcesses(Q(dir / "a" / "wn6.exe")), (QList<int>{a1.Pid(), a2.Pid()}));
  EXPECT_EQ(machine.GameProcesses(Q(dir / "a" / "other.exe")), QList<int>{other.Pid()});
  // A bare name is matched in whatever folder and without regard to case. The machine reads the
  // system's own process table here, which may list other games too, hence contains instead of an
  // exact comparison.
  const QList<int> by_name = machine.GameProcesses(QStringLiteral("WN6.EXE"));
  for (const int pid : {a1.Pid(), a2.Pid(), b.Pid()}) EXPECT_TRUE(by_name.contains(pid)) << pid;
  EXPECT_FALSE(by_name.contains(other.Pid()));
}

// A fabricated process table: what cannot be read counts as running, never as an id.
TEST(PosixMachineTest, ProcessTableFixture) {
  const testing::TempDir dir;
  const fs::path proc = dir / "proc";
  // An empty exe or comm leaves that file out, which stands for a detail that cannot be read. The
  // exe links may dangle, because the path they hold is enough.
  const auto process = [&](const std::string& pid, const std::string& exe,
                           const std::string& comm) {
    fs::create_directories(proc / pid);
    if (!exe.empty()) fs::create_symlink(exe, proc / pid / "exe");
    if (!comm.empty()) testing::WriteFile(proc / pid / "comm", comm);
  };
  const std::string game = (dir / "game" / "wn6.exe").string();
  process("10", game, "wn6.exe\n");
  // Linux appends " (deleted)" to the exe link once the file is unlinked; such a game still runs
  // and must be found under its old path. It is created after 10, and the expected {9, 10} shows
  // an order by number, where text order would put 10 first.
  process("9", game + " (deleted)", "wn6.exe\n");
  process("11", (dir / "elsewhere" / "Wn6.EXE").string(), "");
  // A readable exe outranks the command name: this one runs "tool", so a comm of "wn6" must not
  // make it a game.
  process("12", (dir / "game" / "tool").string(), "wn6\n");
  process("self", game, "");
  process("x1", game, "");
  MachineRoots roots;
  roots.proc = Q(proc);
  PosixMachine machine(roots);

  EXPECT_EQ(machine.GameProcessIds(Q(dir / "game")), (QList<int>{9, 10}));
  EXPECT_TRUE(machine.GameProcessIds(Q(dir / "elsewhere")).isEmpty());  // other spelling
  EXPECT_FALSE(machine.IsGameRunning(Q(dir / "other")));
  process("13", "", "WN6.EXE\n");  // exe unreadable: the command name tells
  EXPECT_TRUE(machine.IsGameRunning(Q(dir / "other")));
  EXPECT_EQ(machine.GameProcessIds(Q(dir / "game")), (QList<int>{9, 10}));
  // The name works without its extension: 9 and 10 match by path, 11 in another spelling, 13 by
  // its command name.
  EXPECT_EQ(machine.GameProcesses(QStringLiteral("wn6")), (QList<int>{9, 10, 11, 13}));
}

TEST(PosixMachineTest, KillGameEndsOnlyTheGame) {
  const testing::TempDir dir;
  MachineRoots roots;
  roots.kill_wait = 2s;
  PosixMachine machine(roots);

  Sleeper game(dir / "a" / "wn6.exe");
  EXPECT_TRUE(machine.KillGame(game.Pid()));
  // The child belongs to the test, so it stays a zombie until this call. KillGame had to report
  // success while the pid still existed, and without collecting the status checked here.
  const int status = game.Reap();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  Sleeper other(dir / "a" / "other");
  EXPECT_FALSE(machine.KillGame(other.Pid()));
  EXPECT_EQ(::kill(other.Pid(), 0), 0) << "another program was ended";

  Sleeper gone(dir / "b" / "wn6.exe");
  ::kill(gone.Pid(), SIGKILL);
  // Reaping frees the pid, so KillGame meets a process that is already gone and counts that as
  // success.
  gone.Reap();
  EXPECT_TRUE(machine.KillGame(gone.Pid()));

  Sleeper seam(dir / "c" / "wn6.exe");
  machine.KillProcess(seam.Pid());
  EXPECT_TRUE(WIFSIGNALED(seam.Reap()));
}

}  // namespace
}  // namespace wn6::app
