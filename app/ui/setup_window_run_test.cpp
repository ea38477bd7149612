// The setup window and the uninstaller's boxes as a user meets them: the real executable
// started as a setup ("hWN6Setup" in a downloads folder) or as an installed launcher, with a
// home and runtime folder of its own, on an X server of its own.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/child_run_test_support.h"
#include "app/ui/theme.h"
#include "app/ui/x11_client_test_support.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"
#include "testing/xvfb_display.h"

namespace wn6::app::ui::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::ChildEnd;
using testing_support::ChildStart;
using wn6::testing::Eventually;

const std::string kVersion = WN6_PROJECT_VERSION;

std::string ReadIfThere(const fs::path& path) {
  return fs::exists(path) ? wn6::testing::ReadFile(path) : std::string();
}

void SaveScreenshot(const QImage& image, const char* name) {
  QDir().mkpath(QStringLiteral(WN6_SCREENSHOT_DIR));
  image.save(QStringLiteral(WN6_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name)));
}

// The process running `exe`, found by its executable; none when there is none.
std::optional<pid_t> ProcessOf(const fs::path& exe) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path running = fs::read_symlink(entry.path() / "exe", error);
    if (!error && running == exe) return static_cast<pid_t>(std::stoi(name));
  }
  return std::nullopt;
}

// One variable of a process's environment.
std::string EnvironmentOf(pid_t pid, const std::string& name) {
  const std::string text = ReadIfThere("/proc/" + std::to_string(pid) + "/environ");
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\0', begin);
    const std::string entry = text.substr(begin, end - begin);
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return {};
}

// Orphans of this process's children come to it while it lives, so a program that a child
// started and left behind is ended and collected by its own pid.
class OrphansComeHere {
 public:
  OrphansComeHere() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~OrphansComeHere() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  OrphansComeHere(const OrphansComeHere&) = delete;
  OrphansComeHere& operator=(const OrphansComeHere&) = delete;
};

class SetupWindowRunTest : public ::testing::Test {
 public:
  SetupWindowRunTest() {
    fs::create_directories(setup_.parent_path());
    fs::copy_file(WN6_TEST_KEY_LAUNCHER_EXE, setup_);
    fs::permissions(setup_, fs::perms::owner_all);
  }

  ChildStart OnTheDisplay(std::vector<std::string> args = {}) const {
    return ChildStart{.args = std::move(args),
                      .env = {{"DISPLAY", display_.Name()},
                              {"QT_QPA_PLATFORM", "xcb"},
                              {"QT_ENABLE_HIGHDPI_SCALING", "0"},
                              {"QT_FONT_DPI", "96"},
                              // A missing symbol of the UI module fails at once.
                              {"LD_BIND_NOW", "1"}},
                      .limit = 60s};
  }

  std::unique_ptr<Child> StartSetup() {
    return std::make_unique<Child>(setup_, temp_.path(), OnTheDisplay(), temp_.path(), "setup");
  }

  // The window of that title once it is mapped and drawn in the theme's background.
  std::optional<Window> WaitForDrawnWindow(X11Client& x, const std::string& title) {
    std::optional<Window> window;
    const bool drawn = Eventually(
        [&] {
          window = x.Find(title);
          return window && x.Viewable(*window) && x.Pixel(*window, 5, 5) == Theme::Bg();
        },
        30s);
    return drawn ? window : std::nullopt;
  }

  // Focus moves to the window, then the key follows, as a user clicks into it and types.
  static void TypeInto(X11Client& x, Window window, KeySym key) {
    x.Focus(window);
    std::this_thread::sleep_for(300ms);
    x.Type(window, key);
  }

  std::string SetupLog() const { return ReadIfThere(temp_ / "setup.runtime" / "hWN6Setup.log"); }

  // Room for the launcher's window too, which the install opens.
  wn6::testing::XvfbDisplay display_{20s, "1280x1024x24"};
  wn6::testing::TempDir temp_{"wn6-setup-run"};
  const fs::path setup_ = temp_ / "downloads" / "hWN6Setup";
  const fs::path home_ = temp_ / "home";
  const fs::path installed_ = home_ / "Games" / "hWN6" / "hWN6Launcher";
};

TEST_F(SetupWindowRunTest, ClosedWithoutInstallingEndsWithThree) {
  X11Client x(display_.Name().c_str());
  ASSERT_TRUE(x.Connected());
  const std::unique_ptr<Child> setup = StartSetup();
  const std::optional<Window> window = WaitForDrawnWindow(x, "hWN6 Setup");
  ASSERT_TRUE(window) << SetupLog();
  const QImage shot = x.Grab(*window);
  SaveScreenshot(shot, "setup_run_first_start");
  EXPECT_EQ(shot.size(), QSize(600, 420));
  EXPECT_EQ(x.Pixel(*window, 540, 345), Theme::Accent()) << "the install button";

  x.RequestClose(*window);
  const ChildEnd end = setup->Wait();
  EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.err;
  EXPECT_EQ(end.code, 3) << end.err;
  EXPECT_FALSE(fs::exists(installed_.parent_path()));
  EXPECT_NE(SetupLog().find(" INFO hWN6 Setup " + kVersion + " starting from " + setup_.string()),
            std::string::npos)
      << SetupLog();
}

TEST_F(SetupWindowRunTest, EnterInstallsStartsTheLauncherAndCloses) {
  const OrphansComeHere orphans;
  X11Client x(display_.Name().c_str());
  ASSERT_TRUE(x.Connected());
  const std::unique_ptr<Child> setup = StartSetup();
  const std::optional<Window> window = WaitForDrawnWindow(x, "hWN6 Setup");
  ASSERT_TRUE(window) << SetupLog();

  TypeInto(x, *window, XK_Return);
  const ChildEnd end = setup->Wait();
  EXPECT_TRUE(end.exited) << "signal " << end.signal << "\n" << end.err;
  EXPECT_EQ(end.code, 0) << end.err << SetupLog();
  ASSERT_TRUE(fs::exists(installed_)) << SetupLog();
  EXPECT_EQ(fs::file_size(installed_), fs::file_size(setup_));
  EXPECT_TRUE(fs::exists(home_ / "Desktop" / "hWN6.desktop"));

  // The installed launcher runs on its own, in the setup's home and runtime folder, and
  // opens its window.
  std::optional<pid_t> launcher;
  ASSERT_TRUE(Eventually([&] { return (launcher = ProcessOf(installed_)).has_value(); }, 10s));
  EXPECT_EQ(EnvironmentOf(*launcher, "HOME"), home_.string());
  EXPECT_EQ(EnvironmentOf(*launcher, "XDG_RUNTIME_DIR"), (temp_ / "setup.runtime").string());
  const std::optional<Window> launcher_window = WaitForDrawnWindow(x, "hWN6 Launcher");
  EXPECT_TRUE(launcher_window) << ReadIfThere(installed_.parent_path() / "hWN6Launcher.log");
  if (launcher_window) SaveScreenshot(x.Grab(*launcher_window), "setup_run_started_launcher");
  EXPECT_NE(ReadIfThere(installed_.parent_path() / "hWN6Launcher.log")
                .find(" INFO hWN6 Launcher " + kVersion + " starting"),
            std::string::npos);

  ASSERT_EQ(::kill(*launcher, SIGTERM), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(*launcher, &status, 0), *launcher) << "ours once the setup has ended";
}

// The uninstaller's questions are the UI module's real message boxes; the answer typed into
// each decides what happens.
TEST_F(SetupWindowRunTest, TheUninstallersBoxesTakeTheUsersAnswers) {
  X11Client x(display_.Name().c_str());
  ASSERT_TRUE(x.Connected());
  const fs::path folder = installed_.parent_path();
  {
    Child install(setup_, temp_.path(), ChildStart{.args = {"--install", "--no-launch"}},
                  temp_.path(), "install");
    const ChildEnd end = install.Wait();
    ASSERT_EQ(end.code, 0) << end.out << end.err;
  }

  // No: nothing is removed, exit 3.
  {
    Child uninstall(installed_, temp_.path(), OnTheDisplay({"--uninstall"}), temp_.path(), "no");
    std::optional<Window> box;
    ASSERT_TRUE(
        Eventually([&] { return (box = x.Find("Uninstall hWN6")) && x.Viewable(*box); }, 30s));
    std::this_thread::sleep_for(300ms);
    SaveScreenshot(x.Grab(*box), "uninstall_confirm_box");
    TypeInto(x, *box, XK_Escape);
    const ChildEnd end = uninstall.Wait();
    EXPECT_EQ(end.code, 3) << end.err;
    EXPECT_TRUE(fs::exists(installed_));
    EXPECT_TRUE(fs::exists(home_ / "Desktop" / "hWN6.desktop"));
  }

  // Yes (the default, by Enter), then OK on the closing box: the launcher is gone.
  {
    Child uninstall(installed_, temp_.path(), OnTheDisplay({"--uninstall"}), temp_.path(), "yes");
    std::optional<Window> confirm;
    ASSERT_TRUE(Eventually(
        [&] { return (confirm = x.Find("Uninstall hWN6")) && x.Viewable(*confirm); }, 30s));
    TypeInto(x, *confirm, XK_Return);
    std::optional<Window> done;
    ASSERT_TRUE(Eventually(
        [&] {
          done = x.Find("Uninstall hWN6");
          return done && *done != *confirm && x.Viewable(*done);
        },
        30s))
        << "the closing box";
    std::this_thread::sleep_for(300ms);
    SaveScreenshot(x.Grab(*done), "uninstall_done_box");
    TypeInto(x, *done, XK_Return);
    const ChildEnd end = uninstall.Wait();
    EXPECT_EQ(end.code, 0) << end.err;
    EXPECT_EQ(end.out, "uninstalled " + folder.string() + " (0 file(s) in use left)\n");
    EXPECT_FALSE(fs::exists(installed_));
    EXPECT_FALSE(fs::exists(home_ / "Desktop" / "hWN6.desktop"));
  }
}

}  // namespace
}  // namespace wn6::app::ui::test
