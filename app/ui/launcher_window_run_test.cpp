#include "app/ui/launcher_window_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/child_run_test_support.h"
#include "app/ui/theme.h"
#include "app/ui/x11_client_test_support.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"

namespace wn6::app::ui::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::ChildStart;
using wn6::testing::Eventually;

// The real executable (the test-key link, which finds the UI module in the build) in a folder
// of its own, on this test's virtual X server.
class LauncherWindowRunTest : public ::testing::Test {
 public:
  LauncherWindowRunTest() {
    fs::copy_file(WN6_TEST_KEY_LAUNCHER_EXE, exe_);
    fs::permissions(exe_, fs::perms::owner_all);
  }

  ChildStart WindowStart() const {
    ChildStart start{.args = {"--fake"},
                     .env = {{"QT_QPA_PLATFORM", "xcb"},
                             {"QT_ENABLE_HIGHDPI_SCALING", "0"},
                             {"WN6_FAKE_SECONDS", "1"},
                             // Every symbol the UI module takes from the executable is bound
                             // when it loads, so a missing one fails at once.
                             {"LD_BIND_NOW", "1"}},
                     .limit = 60s};
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
      if (const char* value = std::getenv(name)) start.env[name] = value;
    }
    return start;
  }

  // The launcher's window once it is mapped and drawn in the theme's background; none
  // when it is not within 20 s.
  static std::optional<Window> DrawnWindow(X11Client& x) {
    std::optional<Window> window;
    const bool drawn = Eventually(
        [&] {
          window = x.Find("hWN6 Launcher (simulated updates)");
          return window && x.Viewable(*window) && x.Pixel(*window, 5, 5) == Theme::Bg();
        },
        20s);
    return drawn ? window : std::nullopt;
  }

  std::string Log() const {
    const fs::path log = temp_.path() / "hWN6Launcher.log";
    return fs::exists(log) ? wn6::testing::ReadFile(log) : std::string();
  }

  wn6::testing::TempDir temp_{"wn6-window-run"};
  const fs::path exe_ = temp_.path() / "hWN6Launcher";
};

TEST_F(LauncherWindowRunTest, TheWindowOpensIsRaisedByASecondStartAndClosesWithZero) {
  X11Client x;
  ASSERT_TRUE(x.Connected());
  Child launcher(exe_, temp_.path(), WindowStart(), temp_.path(), "window");

  // The first frame: the window is mapped and drawn in the theme's background.
  const std::optional<Window> window = DrawnWindow(x);
  ASSERT_TRUE(window) << Log();
  EXPECT_EQ(x.Pixel(*window, 460, 300), Theme::Bg());

  // A second start asks the running launcher to come to the front, and ends with 0.
  const Window cover = x.Cover();
  ASSERT_TRUE(x.IsAbove(cover, *window));
  ChildStart second = WindowStart();
  second.env["XDG_RUNTIME_DIR"] = (temp_.path() / "window.runtime").string();
  const fs::path second_folder = temp_.path() / "second";
  fs::create_directories(second_folder);
  const fs::path second_exe = second_folder / "hWN6Launcher";
  fs::copy_file(exe_, second_exe);
  Child again(second_exe, temp_.path(), second, second_folder, "second");
  const testing_support::ChildEnd second_end = again.Wait();
  EXPECT_TRUE(second_end.exited && second_end.code == 0) << second_end.err;
  EXPECT_TRUE(Eventually([&] { return x.IsAbove(*window, cover); }, 10s)) << "raised";
  EXPECT_TRUE(launcher.Running());

  // Closed as a window manager closes it, once the start flow has ended (see below).
  EXPECT_TRUE(Eventually([&] { return Log().find("INFO gpu: ") != std::string::npos; }, 20s));
  x.RequestClose(*window);
  const testing_support::ChildEnd end = launcher.Wait();
  EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.err;
  EXPECT_EQ(end.code, 0) << end.err;
  const std::string log = Log();
  EXPECT_NE(log.find(" INFO launcher closed\r\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("UI exception"), std::string::npos) << log;
  EXPECT_EQ(log.find("FATAL"), std::string::npos) << log;
}

TEST_F(LauncherWindowRunTest, AUiCrashTestIsLoggedAndTheWindowStaysUsable) {
  X11Client x;
  ASSERT_TRUE(x.Connected());
  ChildStart start = WindowStart();
  start.env["WN6_CRASH_TEST"] = "ui";
  Child launcher(exe_, temp_.path(), start, temp_.path(), "window");
  const std::optional<Window> window = DrawnWindow(x);
  ASSERT_TRUE(window) << Log();
  EXPECT_TRUE(
      Eventually([&] { return Log().find("crash test (UI thread)") != std::string::npos; }, 10s))
      << Log();
  EXPECT_TRUE(launcher.Running());
  // The start flow has ended (check, then the graphics refresh): a flow left suspended at
  // the end of the process counts as a leak under a sanitizer build, and a process that ends
  // during the GPU detection crashes in the graphics driver's threads (a fault of its own).
  EXPECT_TRUE(Eventually([&] { return Log().find("INFO gpu: ") != std::string::npos; }, 20s));
  x.RequestClose(*window);
  const testing_support::ChildEnd end = launcher.Wait();
  EXPECT_EQ(end.code, 0) << "signal " << end.signal << "\n" << end.err << Log();
  EXPECT_NE(Log().find(" INFO launcher closed\r\n"), std::string::npos) << Log();
}

// A socket's name has room for about a hundred bytes; the lock file's has not that limit. In a
// runtime folder of a long name the launcher holds its lock but cannot listen for a second
// start: its window still opens and runs, only without being raised by one.
TEST_F(LauncherWindowRunTest, ARuntimeFolderTooLongForTheActivationSocketStillOpensTheWindow) {
  X11Client x;
  ASSERT_TRUE(x.Connected());
  fs::path runtime = temp_.path() / "runtime";
  while (runtime.string().size() < 100) runtime /= "a-long-folder-name";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  ChildStart start = WindowStart();
  start.env["XDG_RUNTIME_DIR"] = runtime.string();
  Child launcher(exe_, temp_.path(), start, temp_.path(), "window");

  const std::optional<Window> window = DrawnWindow(x);
  ASSERT_TRUE(window) << Log();
  EXPECT_TRUE(Eventually([&] { return Log().find("INFO gpu: ") != std::string::npos; }, 20s))
      << Log();
  EXPECT_TRUE(launcher.Running()) << Log();
  EXPECT_NE(Log().find(" WARN activation: "), std::string::npos) << Log();
  x.RequestClose(*window);
  const testing_support::ChildEnd end = launcher.Wait();
  EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.err << Log();
  EXPECT_EQ(end.code, 0) << end.err;
  EXPECT_EQ(Log().find("FATAL"), std::string::npos) << Log();
}

}  // namespace
}  // namespace wn6::app::ui::test
