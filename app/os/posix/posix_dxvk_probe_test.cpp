#include "app/os/posix/posix_dxvk_probe.h"

#include <unistd.h>

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "app/child_run_test_support.h"
#include "launcher/core/addons/dxvk_choice.h"
#include "launcher/core/async/single_thread_pump.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using launcher::addons::DxvkProbeResult;
using S = launcher::addons::DxvkProbeStatus;
using Clock = std::chrono::steady_clock;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// The test's own environment without the Vulkan loader's variables, which the cases set.
QProcessEnvironment BaseEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // keys() returns a list of its own, so removing entries does not disturb the loop.
  for (const QString& name : env.keys()) {
    if (name.startsWith(QLatin1String("VK_")) || name.startsWith(QLatin1String("DXVK_"))) {
      env.remove(name);
    }
  }
  return env;
}

// The result without the elapsed time the probe appends to every answered result: ", <n> ms"
// after a detail, "<n> ms" alone without one.
DxvkProbeResult WithoutElapsed(DxvkProbeResult result) {
  // The greedy group reaches to the last comma before the time, so a detail with commas in it
  // stays whole: "a, b, 12 ms" gives "a, b". For "12 ms" alone the group takes no part in the
  // match. A dot also matches line breaks, in case a loader message holds some.
  static const QRegularExpression elapsed(QStringLiteral("^(?:(.*), )?\\d+ ms$"),
                                          QRegularExpression::DotMatchesEverythingOption);
  // A missing detail is matched as an empty string, which fails the check below: timeout results,
  // which carry no elapsed time, must not be passed through here.
  const QRegularExpressionMatch match = elapsed.match(result.detail.value_or(QString()));
  EXPECT_TRUE(match.hasMatch()) << "no elapsed time in: " << result.ToString().toStdString();
  if (!match.hasMatch()) return result;
  // An unset group means the probe had no detail of its own, so the field becomes empty again and
  // equals an expected result that never set it.
  result.detail = match.hasCaptured(1) ? std::optional(match.captured(1)) : std::nullopt;
  return result;
}

// Processes of the process group `group` that still run (a killed one may wait as a zombie
// for a parent that never collects it).
std::vector<pid_t> LiveMembers(pid_t group) {
  std::vector<pid_t> live;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Processes are the entries of /proc with all-digit names; the rest is system information.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    // The process may end between the listing and this read. The text is then empty, no
    // parenthesis is found and the entry is skipped.
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself contain spaces or parentheses, so the
    // fields are counted from the last one: state, parent, process group.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    pid_t pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') live.push_back(std::stoi(name));
  }
  return live;
}

// Gives each test its own temporary directory and builds layer folders in it. A folder name can be
// used once per test, because copy_file without options fails on a file that is already there.
class PosixDxvkProbeTest : public ::testing::Test {
 protected:
  // A folder with the two stand-in libraries and their settings.
  fs::path Layer(const std::string& name, const std::string& settings) const {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    fs::copy_file(WN6_FAKE_DXGI, folder / "dxgi.dll");
    fs::copy_file(WN6_FAKE_D3D11, folder / "d3d11.dll");
    testing::WriteFile(folder / "fake_layer.txt", settings);
    return folder;
  }

  // A layer folder whose two libraries are Windows builds.
  fs::path WindowsLayer(const std::string& name) const {
    const fs::path folder = Layer(name, "");
    // 512 bytes that begin with the Windows executable signature and not with the ELF one, which
    // is enough for the child to refuse the file without calling dlopen.
    const std::string pe = "MZ" + std::string(510, '\0');
    testing::WriteFile(folder / "dxgi.dll", pe);
    testing::WriteFile(folder / "d3d11.dll", pe);
    return folder;
  }

  static PosixDxvkProbeOptions Options(std::chrono::milliseconds limit = 60s) {
    // The environment is passed explicitly, so graphics variables set on the machine running the
    // tests do not reach the child.
    return {.executable = QStringLiteral(WN6_LAUNCHER_EXE),
            .time_limit = limit,
            // Long enough for a child to end by itself, short for one that lingers.
            .exit_wait = 500ms,
            .environment = BaseEnvironment()};
  }

  // The pids the hanging layer wrote: the probe child's (its group's) and its own child's.
  static std::pair<pid_t, pid_t> WaitForPids(const fs::path& folder,
                                             std::chrono::milliseconds limit) {
    // The file is opened afresh in each round, since the layer may not have written it yet. It is
    // read before the clock is checked, so even a limit of zero gets one look; zeros for both pids
    // mean that nothing usable appeared.
    const auto deadline = Clock::now() + limit;
    for (;;) {
      std::ifstream in(folder / "fake_layer.pids");
      pid_t child = 0;
      pid_t grandchild = 0;
      if (in >> child >> grandchild) return {child, grandchild};
      if (Clock::now() >= deadline) return {0, 0};
      std::this_thread::sleep_for(5ms);
    }
  }

  // The hanging layer's child and grandchild, both gone with their group.
  static void ExpectGroupEnded(const fs::path& folder) {
    // The probe has returned by now, so there is nothing left to wait for and one look is enough.
    const auto [group, grandchild] = WaitForPids(folder, 0ms);
    // Without this stop a missing file would go on as group 0, which is not the child's group, and
    // the search below would say nothing about it.
    ASSERT_GT(group, 0) << "the layer did not get as far as its hang";
    EXPECT_NE(grandchild, 0);
    EXPECT_EQ(LiveMembers(group), std::vector<pid_t>{});
  }

  testing::TempDir dir_{"wn6-gfx-probe"};
};

constexpr char kName[] = "Fake Radeon RX 6800";

// The stand-in layer's answer when all goes well; `adapter` where the case names another.
DxvkProbeResult Works(const QString& adapter = kName) {
  // The mode is left out because it repeats the version passed to Probe; callers fill it in. Cases
  // that report something from inside the child receive it as the adapter name, the free text of a
  // successful answer.
  return {.status = S::Ok,
          .adapter = adapter,
          .vendor_id = 0x1002,
          .device_id = 0x73BF,
          .feature_level = 0xB100};
}

// Covers each stage at which the child can stop, from loading the first library to creating the
// device, together with output that is noisy, absent or late.
TEST_F(PosixDxvkProbeTest, AnswersOfTheLayer) {
  // The string is built once and captured by reference in the last two cases, so it has to outlive
  // the table.
  const std::string pe = "MZ\x90" + std::string(200, '\0');
  struct Case {
    std::string name;
    std::string settings;
    // Runs after the folder is complete and before the probe; a null one leaves the folder as
    // built.
    std::function<void(const fs::path&)> change;  // to the folder's files
    DxvkProbeResult result;
    // Needed where the text ends in the system loader's own message, which differs between
    // systems.
    bool detail_prefix = false;  // the detail only begins as given
  };
  // A bar in the adapter name returns as a slash, because bars separate the fields of an answer.
  // Success codes with a null object count as failures too, hence the details with 0x00000000. The
  // crash is expected as 0x8B, which is 139 or 128 plus signal 11, the shell's way of writing a
  // segmentation fault. A marked line that the layer prints itself is taken as the answer, since
  // the first one counts.
  const std::vector<Case> cases = {
      {"works", "", nullptr, Works()},
      {"la|yer \xc3\xbc",
       "name=Radeon | RX \xc3\xbc 6800 \xe2\x9c\x93\nvendor=10de\ndevice=2484\n"
       "level=b000\n",
       nullptr,
       {.status = S::Ok,
        .adapter = QStringLiteral("Radeon / RX \u00fc 6800 \u2713"),
        .vendor_id = 0x10DE,
        .device_id = 0x2484,
        .feature_level = 0xB000}},
      {"factory fails",
       "factory=887A0004",
       nullptr,
       {.status = S::NoAdapter, .detail = "factory 0x887A0004"}},
      {"no factory",
       "factory=null",
       nullptr,
       {.status = S::NoAdapter, .detail = "factory 0x00000000"}},
      {"no adapter",
       "enum=887A0002",
       nullptr,
       {.status = S::NoAdapter, .detail = "no adapter found"}},
      {"no adapter given",
       "enum=null",
       nullptr,
       {.status = S::NoAdapter, .detail = "no adapter found"}},
      {"enumeration fails",
       "enum=80004005",
       nullptr,
       {.status = S::NoAdapter, .detail = "enum 0x80004005"}},
      {"description fails",
       "desc=80004005",
       nullptr,
       {.status = S::Failed, .detail = "desc 0x80004005"}},
      {"device fails",
       "create=887A0004",
       nullptr,
       {.status = S::Failed, .detail = "device 0x887A0004 on Fake Radeon RX 6800 0x1002"}},
      {"no device given",
       "create=null",
       nullptr,
       {.status = S::Failed, .detail = "device 0x00000000 on Fake Radeon RX 6800 0x1002"}},
      {"noisy output", "noise=1", nullptr, Works()},
      {"the layer's own CR LF lines",
       "print=talk\\r\\nHWN6GFX1|noadapter|said first\\r\\n",
       nullptr,
       {.status = S::NoAdapter, .detail = "said first"}},
      {"ends without an answer",
       "at_create=exit:3",
       nullptr,
       {.status = S::Failed, .detail = "exited 0x00000003 without answer"}},
      {"crashes",
       "at_create=crash",
       nullptr,
       {.status = S::Failed, .detail = "exited 0x0000008B without answer"}},
      {"only 0 to 2 are inherited", "report=fds", nullptr, Works("0,1,2")},
      {"lingers after answering", "linger=1", nullptr, Works()},
      {"no dxgi.dll",
       "",
       [](const fs::path& f) { fs::remove(f / "dxgi.dll"); },
       {.status = S::Failed, .detail = "load 1: DllNotFoundException"}},
      {"no d3d11.dll",
       "",
       [](const fs::path& f) { fs::remove(f / "d3d11.dll"); },
       {.status = S::Failed, .detail = "load 2: DllNotFoundException"}},
      {"a native file the loader refuses",
       "",
       [](const fs::path& f) {
         // The launcher is a native ELF file, so it passes the inspection and dlopen has to refuse
         // it. The colon at the end of the expected detail shows this: a file that fails the
         // inspection gives the same words without it.
         fs::copy_file(WN6_LAUNCHER_EXE, f / "dxgi.dll", fs::copy_options::overwrite_existing);
       },
       {.status = S::Failed, .detail = "load 1: DllNotFoundException: "},
       true},
      {"no factory export",
       "",
       [](const fs::path& f) {
         // Both files now load, but the one named dxgi.dll lacks the factory function, so the
         // child stops at its first symbol lookup.
         fs::copy_file(f / "d3d11.dll", f / "dxgi.dll", fs::copy_options::overwrite_existing);
       },
       {.status = S::Failed, .detail = "EntryPointNotFoundException: CreateDXGIFactory1"}},
      {"no device export",
       "",
       [](const fs::path& f) {
         // The reverse swap: factory, adapter and description all work, and only the later lookup
         // of the device function fails.
         fs::copy_file(f / "dxgi.dll", f / "d3d11.dll", fs::copy_options::overwrite_existing);
       },
       {.status = S::Failed, .detail = "EntryPointNotFoundException: D3D11CreateDevice"}},
      {"a Windows dxgi.dll",
       "",
       [&pe](const fs::path& f) { testing::WriteFile(f / "dxgi.dll", pe); },
       {.status = S::NoAdapter,
        .detail = "not applicable here: dxgi.dll is not a library for this system"}},
      {"a Windows d3d11.dll",
       "",
       [&pe](const fs::path& f) { testing::WriteFile(f / "d3d11.dll", pe); },
       {.status = S::NoAdapter,
        .detail = "not applicable here: d3d11.dll is not a library for this system"}},
  };
  // One probe serves all cases, since Probe is const and keeps nothing from one run to the next.
  const PosixDxvkProbe probe(Options());
  for (const Case& c : cases) {
    const fs::path folder = Layer(c.name, c.settings);
    if (c.change) c.change(folder);
    DxvkProbeResult expected = c.result;
    expected.mode = QStringLiteral("1.10.3");
    DxvkProbeResult result =
        WithoutElapsed(probe.Probe(QStringLiteral("1.10.3"), Q(folder), false, {}));
    // Cuts the detail down to the expected beginning so that the whole result can be compared at
    // once. A detail that begins differently is left alone and fails the comparison.
    if (c.detail_prefix && result.detail && expected.detail &&
        result.detail->startsWith(*expected.detail)) {
      result.detail = expected.detail;
    }
    EXPECT_EQ(result, expected) << c.name << ": " << result.ToString().toStdString();
  }
}

TEST_F(PosixDxvkProbeTest, WindowsBuildsAreNotApplicableHere) {
  const DxvkProbeResult result = PosixDxvkProbe(Options()).Probe(
      QStringLiteral("3.0.2"), Q(WindowsLayer("windows")), false, {});
  EXPECT_TRUE(result.IsNotApplicable()) << result.ToString().toStdString();
  // The counterpart: a native library was loaded and its device creation failed, which does say
  // something about this machine and must not be reported as not applicable.
  EXPECT_FALSE(PosixDxvkProbe(Options())
                   .Probe(QStringLiteral("3.0.2"), Q(Layer("native", "create=80004005")), false, {})
                   .IsNotApplicable());
}

// The automatic choice over the real child: Windows builds alone leave the pick unknown
// (nothing was tried); beside a native build that works, that one is chosen.
TEST_F(PosixDxvkProbeTest, TheChoiceOverWindowsBuildsDecidesNothing) {
  const fs::path windows = WindowsLayer("windows-choice");
  const fs::path native = Layer("native-choice", "");
  struct Case {
    const char* name;
    fs::path legacy_folder;  // 1.7.3's; 3.0.2 is always the Windows build
    std::optional<QString> pick;
  };
  // An empty pick means undecided, which differs from a decision against the addon. In the mixed
  // case the older version wins only because the newer one could not be tried.
  const Case cases[] = {{"all Windows", windows, std::nullopt}, {"mixed", native, "1.7.3"}};
  update::Addon addon{.id = "gfx"};
  addon.versions = {{.version = "3.0.2", .label = "recommended"},
                    {.version = "1.7.3", .label = "legacy"}};
  PosixDxvkProbe probe(Options());
  for (const Case& c : cases) {
    launcher::addons::ChoiceServices services{
        .ensure = [&](const update::AddonVersion& v, std::stop_token) -> QCoro::Task<QString> {
          // This lambda is a coroutine, so its captures live in the closure and not in the
          // coroutine's frame. The closure is held by services, which stays alive until Run has
          // returned.
          co_return Q(v.version == "3.0.2" ? windows : c.legacy_folder);
        },
        .probe = probe,
        .log = [](const QString&) {}};
    launcher::DxvkAutoState state;
    launcher::async::SingleThreadPump::Run(
        [&] { return launcher::addons::ChooseAsync(&addon, services, state, 0, false, {}); });
    EXPECT_EQ(state.pick, c.pick) << c.name;
    // Asserted, not just expected, because the next line indexes the list. Two entries show that
    // the Windows build did not end the search.
    ASSERT_EQ(state.probes.size(), 2u) << c.name;
    EXPECT_TRUE(state.probes[0].startsWith("A: NoAdapter (not applicable here")) << c.name;
  }
}

// The layer starts a process of its own before it hangs. Killing the child alone would leave that
// one running, so its end shows that the whole group was reached.
TEST_F(PosixDxvkProbeTest, AHangIsEndedWithItsWholeGroup) {
  const fs::path folder = Layer("hang", "grandchild=1\nat_create=hang\n");
  const auto started = Clock::now();
  // 1.5 s: the limit is written rounded to whole seconds.
  const DxvkProbeResult result =
      PosixDxvkProbe(Options(1500ms)).Probe(QStringLiteral("a"), Q(folder), false, {});
  // Guards against a probe that gives up early, for example by taking the child's silence for an
  // exit.
  EXPECT_GE(Clock::now() - started, 1500ms);
  // Compared directly, without WithoutElapsed, because a timeout names its limit and gets no
  // elapsed time. The 1500 ms limit appears as 2 s.
  EXPECT_EQ(result, (DxvkProbeResult{
                        .mode = "a", .status = S::Timeout, .detail = "no answer in 2 s, ended"}));
  // Checked at once, with no time allowed: the group must already be dead when Probe returns.
  ExpectGroupEnded(folder);
}

TEST_F(PosixDxvkProbeTest, ACancellationEndsTheChildAndPropagates) {
  const fs::path folder = Layer("cancel", "grandchild=1\nat_create=hang\n");
  std::stop_source stop;
  // Waits for the pids so that the stop arrives while the layer hangs and not before the child has
  // started. If they never appear, the stop still comes after 30 s and the test ends. The thread
  // is joined when it goes out of scope, before the stop source it uses.
  std::jthread canceller([&] {
    WaitForPids(folder, 30s);
    stop.request_stop();
  });
  const auto started = Clock::now();
  EXPECT_THROW(
      PosixDxvkProbe(Options()).Probe(QStringLiteral("a"), Q(folder), false, stop.get_token()),
      update::OperationCanceled);
  // Lies between the canceller's longest wait of 30 s and the probe's own limit of 60 s, so a
  // probe that ignored the stop and ran into its limit would fail here.
  EXPECT_LT(Clock::now() - started, 40s);
  ExpectGroupEnded(folder);
}

TEST_F(PosixDxvkProbeTest, AChildThatCannotStartIsTheCallersError) {
  PosixDxvkProbeOptions missing_program = Options();
  // The layer folder used with it does exist, which leaves the program as the one thing missing.
  missing_program.executable = Q(dir_ / "no-such-launcher");
  EXPECT_THROW(PosixDxvkProbe(missing_program).Probe("a", Q(Layer("x", "")), false, {}),
               std::system_error);
  // The build folder is also the child's working directory, so its absence makes the start itself
  // fail and is not turned into a probe result.
  EXPECT_THROW(PosixDxvkProbe(Options()).Probe("a", Q(dir_ / "no-such-folder"), false, {}),
               std::system_error);
}

TEST_F(PosixDxvkProbeTest, ProbeAsyncAwaitsTheChildOffTheCallersThread) {
  const fs::path folder = Layer("async", "");
  PosixDxvkProbe probe(Options());
  // The pump runs the coroutine to its end on this thread and hands back its result, while the
  // probe itself blocks a worker.
  const DxvkProbeResult result = launcher::async::SingleThreadPump::Run(
      [&] { return probe.ProbeAsync("b", Q(folder), true, {}); });
  DxvkProbeResult expected = Works();
  expected.mode = "b";
  EXPECT_EQ(WithoutElapsed(result), expected);

  // The token is already stopped when the call is made. The cancellation must come out of the
  // awaited task as an exception, just as it does from the synchronous Probe.
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_THROW(launcher::async::SingleThreadPump::Run(
                   [&] { return probe.ProbeAsync("b", Q(folder), true, stopped.get_token()); }),
               update::OperationCanceled);
}

// ChildEnvironment depends on its arguments alone, so whole environments are compared and a
// variable too many fails as surely as a missing one.
TEST(PosixDxvkProbeEnvironmentTest, TheGamesGraphicsVariables) {
  const auto env = [](std::initializer_list<std::pair<const char*, const char*>> pairs) {
    QProcessEnvironment e;
    for (const auto& [name, value] : pairs) e.insert(name, value);
    return e;
  };
  struct Case {
    std::string name;
    QProcessEnvironment own;
    bool keep_dozen;
    QProcessEnvironment child;
  };
  // With the driver switched off, an own list of "nv*" grows to "nv*,*dzn*"; with it kept, the
  // list stays "nv*" and an empty one disappears altogether. Unrelated variables such as PATH pass
  // through, while a log level set by the launcher's environment gives way to the game's.
  const std::vector<Case> cases = {
      {"dzn off, loader debug gone", env({{"PATH", "/bin"}, {"VK_LOADER_DEBUG", "all"}}), false,
       env({{"PATH", "/bin"},
            {"VK_LOADER_DRIVERS_DISABLE", "*dzn*"},
            {"DXVK_LOG_LEVEL", "none"},
            {"DXVK_STATE_CACHE_PATH", "/b"}})},
      {"added to the launcher's list", env({{"VK_LOADER_DRIVERS_DISABLE", "nv*"}}), false,
       env({{"VK_LOADER_DRIVERS_DISABLE", "nv*,*dzn*"},
            {"DXVK_LOG_LEVEL", "none"},
            {"DXVK_STATE_CACHE_PATH", "/b"}})},
      {"kept: the launcher's list", env({{"VK_LOADER_DRIVERS_DISABLE", "nv*"}}), true,
       env({{"VK_LOADER_DRIVERS_DISABLE", "nv*"},
            {"DXVK_LOG_LEVEL", "none"},
            {"DXVK_STATE_CACHE_PATH", "/b"}})},
      {"kept: none", env({}), true,
       env({{"DXVK_LOG_LEVEL", "none"}, {"DXVK_STATE_CACHE_PATH", "/b"}})},
      {"kept: an empty one is none", env({{"VK_LOADER_DRIVERS_DISABLE", ""}}), true,
       env({{"DXVK_LOG_LEVEL", "none"}, {"DXVK_STATE_CACHE_PATH", "/b"}})},
      {"the game's values win", env({{"DXVK_LOG_LEVEL", "debug"}}), false,
       env({{"VK_LOADER_DRIVERS_DISABLE", "*dzn*"},
            {"DXVK_LOG_LEVEL", "none"},
            {"DXVK_STATE_CACHE_PATH", "/b"}})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PosixDxvkProbe::ChildEnvironment(c.own, "/b", c.keep_dozen), c.child) << c.name;
  }
}

// Checks what the layer sees from inside the process, after the spawn, where the table above only
// checks the computed map.
TEST_F(PosixDxvkProbeTest, TheChildRunsInThatEnvironment) {
  const fs::path folder =
      Layer("env",
            "report=env:VK_LOADER_DRIVERS_DISABLE,VK_LOADER_DEBUG,DXVK_LOG_LEVEL,"
            "DXVK_STATE_CACHE_PATH,WN6_GFX_PROBE_PARENT\n");
  PosixDxvkProbeOptions options = Options();
  // Set on purpose: the dash expected for it then proves that it was removed, not that it was
  // never there.
  options.environment->insert("VK_LOADER_DEBUG", "all");
  // The driver is kept and the base environment has no list of its own, so the first value is
  // expected as a dash, for unset. The last one must be this test's own pid, because the probe
  // runs in this process.
  const DxvkProbeResult result =
      PosixDxvkProbe(options).Probe(QStringLiteral("a"), Q(folder), true, {});
  // In that order: VK_LOADER_DRIVERS_DISABLE, VK_LOADER_DEBUG, DXVK_LOG_LEVEL,
  // DXVK_STATE_CACHE_PATH and the parent.
  EXPECT_EQ(result.adapter, QStringLiteral("-;-;none;%1;%2").arg(Q(folder)).arg(::getpid()))
      << result.ToString().toStdString();
}

TEST(PosixDxvkProbeHrTest, EightUpperCaseDigits) {
  EXPECT_EQ(PosixDxvkProbe::Hr(0), "0x00000000");
  // The literal does not fit a positive 32-bit integer; the cast gives the negative value that a
  // failing call returns.
  EXPECT_EQ(PosixDxvkProbe::Hr(static_cast<std::int32_t>(0x887A0002u)), "0x887A0002");
  EXPECT_EQ(PosixDxvkProbe::Hr(0xb100), "0x0000B100");
  EXPECT_EQ(PosixDxvkProbe::Hr(-1), "0xFFFFFFFF");
}

// The child mode of the built executable, started as the probe starts it.
TEST(GfxProbeChildTest, OneAnswerLineAndExitCodeZero) {
  const testing::TempDir dir("wn6-gfx-child");
  fs::create_directories(dir / "empty");
  const auto run = [&](const std::string& tag, std::map<std::string, std::string> env) {
    testing_support::Child child(
        WN6_LAUNCHER_EXE, dir.path(),
        {.args = {"--gfx-probe-child", (dir / "empty").string()}, .env = std::move(env)},
        dir.path(), tag);
    return child.Wait();
  };
  // Without the parent variable the child skips the comparison with getppid and goes on to answer.
  const testing_support::ChildEnd end = run("plain", {});
  EXPECT_EQ(end.code, 0);
  // The complete output is compared: marker, answer and one newline, with nothing before or after.
  // A failed load still exits with 0, since the failure is told in the line and not in the code.
  EXPECT_EQ(end.out, "HWN6GFX1|fail|load 1: DllNotFoundException\n");

  // Started by a launcher that is gone by now: nobody would read the answer.
  const testing_support::ChildEnd orphan = run("orphan", {{"WN6_GFX_PROBE_PARENT", "1"}});
  // The child's real parent is this test and not process 1, so RunChild returns before it loads or
  // writes anything, still with 0.
  EXPECT_EQ(orphan.code, 0);
  EXPECT_EQ(orphan.out, "");
}

}  // namespace
}  // namespace wn6::app
