// The launcher executable as a child process: its modes, their lines, logs and exit codes.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/child_run_test_support.h"
#include "testing/comma_locale.h"
#include "testing/http_test_server.h"
#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::ChildEnd;
using testing_support::ChildStart;

constexpr char kUsage[] =
    "usage: hWN6Launcher [--check | --update | --repair | --play | --adopt <folder> | "
    "--self-update] [--dir <folder>] [--fake]\n"
    "       hWN6Launcher --gfx on|off|status|recheck [--gfx-mode auto|a|b|c] [--yes] "
    "[--dir <folder>] | --gfx-probe | --gpu\n"
    "       hWN6Launcher --version | --proof-selftest [--slow] | --uninstall [--quiet] "
    "[--delete-game]\n"
    "       hWN6Setup [--install <folder> [--no-launch]]\n";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    begin = end + 1;
  }
  return lines;
}

// How often `needle` occurs in `text`.
int Count(const std::string& text, const std::string& needle) {
  int count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

class ProgramTest : public ::testing::Test {
 public:
  ProgramTest() { Place("hWN6Launcher"); }

  // The executable under `name` in the test's folder, where it keeps its log and settings:
  // a hard link when the build folder allows one, else a copy.
  fs::path Place(const std::string& name) {
    const fs::path target = temp_ / name;
    std::error_code error;
    fs::create_hard_link(WN6_LAUNCHER_EXE, target, error);
    if (error) fs::copy_file(WN6_LAUNCHER_EXE, target);
    return target;
  }

  std::unique_ptr<Child> Start(ChildStart start, const std::string& name = "hWN6Launcher") {
    if (!start.env.contains("WN6_FAKE_SECONDS")) start.env["WN6_FAKE_SECONDS"] = "0.2";
    return std::make_unique<Child>(temp_ / name, temp_ / "user", std::move(start), temp_.path(),
                                   "run" + std::to_string(++runs_));
  }
  ChildEnd Run(ChildStart start, const std::string& name = "hWN6Launcher") {
    return Start(std::move(start), name)->Wait();
  }

  std::string Log() const {
    const fs::path log = temp_ / "hWN6Launcher.log";
    return fs::exists(log) ? testing::ReadFile(log) : std::string();
  }

  testing::TempDir temp_{"wn6-app"};
  int runs_ = 0;
};

TEST_F(ProgramTest, VersionAndBadOptionsEndBeforeAnyLog) {
  const ChildEnd version = Run({.args = {"--check", "--version"}});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "hWN6 Launcher " WN6_PROJECT_VERSION "\n");

  const ChildEnd bad = Run({.args = {"--check", "--Bogus"}});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, std::string("unknown option --Bogus\n") + kUsage);

  // Without its folder the probe child is no child: the option parser refuses it.
  const ChildEnd probe = Run({.args = {"--gfx-probe-child"}});
  EXPECT_EQ(probe.code, 2);
  EXPECT_EQ(probe.err, std::string("unknown option --gfx-probe-child\n") + kUsage);
  EXPECT_EQ(Log(), "");
}

// Linux lets a folder name hold bytes that are no UTF-8; as text they would turn into
// U+FFFD and so name another folder, which the launcher would then fill. Such an argument is
// refused before anything runs.
TEST_F(ProgramTest, AnArgumentThatIsNoUtf8TextIsRefused) {
  const fs::path game = temp_ / "Spiele\xff";
  fs::create_directory(game);
  struct Case {
    std::vector<std::string> args;
    const char* what;
  };
  const std::vector<Case> cases = {
      {{"--update", "--fake", "--dir", game.string()}, "--dir"},
      {{"--adopt", game.string(), "--fake"}, "--adopt"},
  };
  for (const Case& c : cases) {
    const ChildEnd end = Run({.args = c.args});
    EXPECT_EQ(end.code, 2) << c.what;
    EXPECT_EQ(end.out, "") << c.what;
    EXPECT_EQ(end.err.rfind("an argument is not UTF-8 text, as every folder name must be: '", 0),
              0u)
        << c.what << ": " << end.err;
  }
  EXPECT_FALSE(fs::exists(temp_ / "Spiele\xEF\xBF\xBD"));
  EXPECT_TRUE(fs::is_empty(game));
  EXPECT_EQ(Log(), "");
}

// The launcher keeps its log and settings beside itself; from a folder whose name is no
// UTF-8 text it would look for them in another folder (the name with U+FFFD), and write there
// once that folder exists. It says so and ends instead.
TEST_F(ProgramTest, ALauncherInAFolderWhoseNameIsNoTextEndsAtOnce) {
  const fs::path folder = temp_ / "Spiele\xff";
  const fs::path lookalike = temp_ / "Spiele\xEF\xBF\xBD";
  fs::create_directory(folder);
  fs::create_directory(lookalike);
  Place("Spiele\xff/hWN6Launcher");
  const ChildEnd end = Run({.args = {"--check", "--fake"}}, "Spiele\xff/hWN6Launcher");
  EXPECT_EQ(end.code, 2);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(
      end.err.rfind("the launcher cannot run from a folder whose name is not UTF-8 text: '", 0), 0u)
      << end.err;
  EXPECT_TRUE(fs::is_empty(lookalike));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// A folder named on the command line comes back in a headless line; its control characters
// must not reach the terminal as they are.
TEST_F(ProgramTest, ConsoleLinesCannotSteerTheTerminal) {
  const std::string folder = (temp_ / "builds\x1b]0;owned\x07").string();
  const ChildEnd end = Run({.args = {"--gfx-probe", "--gfx-from", folder}});
  EXPECT_EQ(end.code, 1) << end.out << end.err;
  EXPECT_NE(end.out.find("probe: "), std::string::npos) << end.out;
  EXPECT_NE(end.out.find("builds\\x1b]0;owned\\x07"), std::string::npos) << end.out;
  EXPECT_EQ(end.out.find_first_of("\x1b\x07"), std::string::npos) << end.out;
}

// Started under another name, the executable is a setup window; without a display it says so
// in its log and to the user, and ends with 1 before Qt is started.
TEST_F(ProgramTest, TheSetupWindowWithoutADisplayEndsWithOne) {
  Place("hWN6Setup");
  const ChildEnd end = Run({}, "hWN6Setup");
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(end.err.rfind("Setup could not finish.\n\n", 0), 0u) << end.err;
  EXPECT_NE(end.err.find("DISPLAY"), std::string::npos) << end.err;
  const std::string log =
      testing::ReadFile(temp_ / ("run" + std::to_string(runs_) + ".runtime") / "hWN6Setup.log");
  EXPECT_NE(log.find(" INFO hWN6 Setup " WN6_PROJECT_VERSION " starting from " +
                     (temp_ / "hWN6Setup").string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" ERROR could not load the UI libraries: "), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(temp_ / "user" / "home" / "Games"));
}

// The product looks for its UI module beside itself only: a copy elsewhere opens no window.
// (The test-key link also finds the one in the build folder.)
TEST_F(ProgramTest, TheProductFindsItsUiModuleOnlyBesideItself) {
  const ChildEnd window = Run({.args = {"--fake"}, .env = {{"QT_QPA_PLATFORM", "offscreen"}}});
  EXPECT_EQ(window.code, 1);
  EXPECT_NE(window.err.find("hWN6LauncherUi.so not found (looked in: " +
                            (temp_ / "hWN6LauncherUi.so").string() + ")"),
            std::string::npos)
      << window.err;
  EXPECT_EQ(Log().find("launcher closed"), std::string::npos) << Log();
}

TEST_F(ProgramTest, CheckWithSimulatedEngineOnAnotherFolder) {
  const std::string game = (temp_ / "Games" / "WN6").string();
  const ChildEnd end = Run({.args = {"--check", "--fake", "--dir", game}});
  EXPECT_EQ(end.code, 10);
  const std::vector<std::string> out = Lines(end.out);
  ASSERT_GE(out.size(), 4u) << end.out;
  EXPECT_EQ(out[0], "simulated update engine (--fake)");
  EXPECT_EQ(out[1], "install folder: " + game);
  EXPECT_EQ(out.back(), "exit 10");

  const std::string log = Log();
  const std::vector<std::string> lines = Lines(log);
  ASSERT_GE(lines.size(), 3u) << log;
  EXPECT_NE(
      lines.front().find(" INFO hWN6 Launcher " WN6_PROJECT_VERSION " starting headless Check"),
      std::string::npos)
      << log;
  EXPECT_TRUE(lines.front().ends_with("starting headless Check")) << log;
  EXPECT_NE(log.find(" INFO mirrors: cdn.wn6.example/, www.wn6.example/launcher/ (simulated "
                     "engine)\r\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(lines.back().ends_with(" INFO headless exit 10")) << log;
  EXPECT_EQ(log.find("endpoint"), std::string::npos) << "no discovery with the simulated engine";
  // Headless runs echo every log line on standard error.
  for (std::string line : lines) {
    if (line.ends_with('\r')) line.pop_back();
    EXPECT_NE(end.err.find(line), std::string::npos) << line << "\n" << end.err;
  }
  EXPECT_FALSE(fs::exists(temp_ / "hWN6Launcher.settings.json"))
      << "a folder override writes no settings";

  const ChildEnd after = Run({.args = {"--updated", "--wait-pid", "4242", "--check", "--fake"}});
  EXPECT_EQ(after.code, 10);
  EXPECT_NE(Log().find("starting headless Check (after self-update)\r\n"), std::string::npos)
      << Log();
}

// Without the simulated engine the signed endpoint list is looked for, also at the mirror
// "launcher.ini" names; finding none keeps the configured and built-in addresses.
TEST_F(ProgramTest, EndpointDiscoveryAsksTheConfiguredMirror) {
  testing::HttpTestServer server;
  const std::string mirror = server.Url("/wn6/").ToString();
  testing::WriteFile(temp_ / "launcher.ini", "mirror = " + mirror + "\n");
  const ChildEnd end = Run({.args = {"--check"}});
  EXPECT_TRUE(end.exited);

  bool asked = false;
  for (const testing::HttpRecordedRequest& request : server.Requests()) {
    if (request.target != "/wn6/endpoints/endpoints.json") continue;
    asked = true;
    EXPECT_EQ(request.Header("User-Agent"), "hWN6Launcher/" WN6_PROJECT_VERSION);
  }
  EXPECT_TRUE(asked);
  const std::string log = Log();
  EXPECT_NE(log.find(" INFO endpoints: no signed list found; compiled defaults\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("endpoint list discovery failed"), std::string::npos) << log;
  EXPECT_NE(log.find(" INFO mirrors: 127.0.0.1/wn6/, www.wn6.example/launcher/\r\n"),
            std::string::npos)
      << log;
}

// A private mirror's password reaches that mirror and nowhere else: the documents it serves
// too large for their limits fail the discovery and the check, and the lines and the errors
// that name the mirror show its address with the user information masked.
TEST_F(ProgramTest, AMirrorsPasswordIsSentButNeverPrinted) {
  testing::HttpTestServer server;
  server.SetPatternBody("/wn6/endpoints/endpoints.json", 65'537);
  server.SetPatternBody("/wn6/channels/live/release.json", 65'537);
  server.SetPatternBody("/wn6b/channels/live/release.json", 65'537);
  const std::string host = "127.0.0.1:" + std::to_string(server.Port());
  testing::WriteFile(temp_ / "launcher.ini", "mirror = http://player:secret@" + host +
                                                 "/wn6/\n"
                                                 "fallback = http://player:secret@" +
                                                 host + "/wn6b/\n");
  const ChildEnd end = Run({.args = {"--check"}});
  EXPECT_EQ(end.code, 1);

  int asked = 0;
  for (const testing::HttpRecordedRequest& request : server.Requests()) {
    if (!request.target.ends_with("/channels/live/release.json")) continue;
    ++asked;
    EXPECT_EQ(request.Header("Authorization"), "Basic cGxheWVyOnNlY3JldA==") << request.target;
  }
  EXPECT_EQ(asked, 2);
  const std::string log = Log();
  EXPECT_NE(log.find(" INFO endpoints probe 127.0.0.1/wn6: unreachable (http://***@" + host +
                     "/wn6/endpoints/endpoints.json is larger than 65536 bytes)\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" ERROR failed: UpdaterException: no mirror reachable: http://***@" + host +
                     "/wn6b/channels/live/release.json is larger than 65536 bytes"),
            std::string::npos)
      << log;
  for (const std::string* text : {&log, &end.out, &end.err}) {
    EXPECT_EQ(text->find("secret"), std::string::npos) << *text;
  }
}

// A line of "launcher.ini" that is not taken is logged so the player can find the typo, but
// a password in it is not.
TEST_F(ProgramTest, IgnoredIniLinesAreLoggedWithoutTheirPassword) {
  testing::WriteFile(temp_ / "launcher.ini",
                     "mirror = http://player:secret@mirror.example/wn6/\n"
                     "mirrors = https://player:secret@mirror.example/wn6/\n");
  const ChildEnd end = Run({.args = {"--check", "--fake"}});
  EXPECT_EQ(end.code, 10);
  const std::string log = Log();
  for (const char* line :
       {"mirror = http://***@mirror.example/wn6/", "mirrors = https://***@mirror.example/wn6/"}) {
    EXPECT_NE(log.find(" WARN launcher.ini: ignored '" + std::string(line) + "' (only URL keys"),
              std::string::npos)
        << log;
  }
  for (const std::string* text : {&log, &end.out, &end.err}) {
    EXPECT_EQ(text->find("secret"), std::string::npos) << *text;
  }
}

TEST_F(ProgramTest, OutputToAClosedPipeDoesNotEndTheRun) {
  const ChildEnd end = Run({.args = {"--check", "--fake"}, .stdout_broken_pipe = true});
  EXPECT_TRUE(end.exited) << "signal " << end.signal;
  EXPECT_EQ(end.code, 10);
  EXPECT_NE(Log().find(" INFO headless exit 10\r\n"), std::string::npos) << Log();
}

TEST_F(ProgramTest, UnreadableIniFallsBackToBuiltInDefaults) {
  const fs::path ini = temp_ / "launcher.ini";
  // One byte over what a hand-written ini file may hold; then a FIFO nobody writes to.
  const std::function<void()> faults[] = {
      [&] { testing::WriteFile(ini, std::string(1024 * 1024 + 1, ';')); },
      [&] { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); },
  };
  for (const auto& make_fault : faults) {
    fs::remove(ini);
    fs::remove(temp_ / "hWN6Launcher.log");
    make_fault();
    const ChildEnd end = Run({.args = {"--check", "--fake"}});
    EXPECT_EQ(end.code, 10);
    EXPECT_NE(Log().find(" WARN launcher.ini: not readable (LocalFileException); built-in "
                         "defaults\r\n"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("mirrors: cdn.wn6.example/, www.wn6.example/launcher/"),
              std::string::npos);
  }
}

// A German user's launcher runs in a locale with a decimal comma: its sizes keep their one
// decimal, written with the user's comma.
TEST_F(ProgramTest, SizesReadWellInALocaleWithADecimalComma) {
  const ChildEnd end = Run({.args = {"--update", "--fake"},
                            .env = {{"LC_ALL", testing::kCommaLocale},
                                    {"LOCPATH", testing::CommaLocaleFolder().string()}}});
  EXPECT_EQ(end.code, 0) << end.err;
  const std::regex done(R"(^\[Working\] Done 100,0% (\d+,\d) GB of \1 GB$)");
  const std::vector<std::string> lines = Lines(end.out);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return std::regex_match(line, done);
  })) << end.out.substr(0, 2000);
}

// A set simulated duration is taken, clamped, or left at its default of 8 s: short runs end
// at once, long ones are still downloading when the short ones are long done.
TEST_F(ProgramTest, SimulatedDurationFromTheEnvironment) {
  const std::chrono::milliseconds hold{500};
  struct Case {
    const char* seconds;
    bool short_run;
  };
  const Case cases[] = {
      {"0.2", true},  {" +2,0e-2 ", true}, {"-5", true},    {"1e-300", true},
      {"0.1", true},  {"NaN", false},      {"abc", false},  {"", false},
      {"1e9", false}, {"1,000e-4", true},  {"0x10", false}, {"20.", false},
  };
  std::vector<std::unique_ptr<Child>> children;
  for (const Case& c : cases) {
    const std::string game = (temp_ / ("game" + std::to_string(children.size()))).string();
    children.push_back(Start(
        {.args = {"--update", "--fake", "--dir", game}, .env = {{"WN6_FAKE_SECONDS", c.seconds}}}));
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (cases[i].short_run) {
      EXPECT_EQ(children[i]->Wait().code, 0) << cases[i].seconds;
    }
  }
  std::this_thread::sleep_for(hold);
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (cases[i].short_run) continue;
    EXPECT_TRUE(children[i]->Running()) << cases[i].seconds;
    children[i]->Signal(SIGINT);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (!cases[i].short_run) {
      EXPECT_EQ(children[i]->Wait().code, 3) << cases[i].seconds;
    }
  }
}

TEST_F(ProgramTest, ChecksUpdatesAndStopsOnInterrupt) {
  const ChildEnd first = Run({.args = {"--check", "--fake"}});
  EXPECT_EQ(first.code, 10);
  EXPECT_EQ(Lines(first.out).back(), "exit 10");

  const std::unique_ptr<Child> update =
      Start({.args = {"--update", "--fake"}, .env = {{"WN6_FAKE_SECONDS", "30"}}});
  const fs::path out = temp_ / ("run" + std::to_string(runs_) + ".out");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (testing::ReadFile(out).find("[Working]") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  update->Signal(SIGINT);
  const ChildEnd stopped = update->Wait();
  EXPECT_EQ(stopped.code, 3);
  const std::vector<std::string> lines = Lines(stopped.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("state: ")) << stopped.out;
  EXPECT_EQ(lines.back(), "exit 3");

  EXPECT_EQ(Run({.args = {"--update", "--fake"}}).code, 0);
  EXPECT_EQ(Run({.args = {"--check", "--fake"}}).code, 0);
  EXPECT_EQ(Run({.args = {"--self-update", "--fake"}}).code, 1) << "no launcher is published";
}

TEST_F(ProgramTest, CrashTestsLeaveTheirTraceInTheLog) {
  // Long enough that the run is still going when the fail-fast test ends it.
  const std::map<std::string, std::string> slow{{"WN6_FAKE_SECONDS", "30"}};
  auto with = [&](const char* test) {
    auto env = slow;
    env["WN6_CRASH_TEST"] = test;
    return env;
  };
  const fs::path thread_folder = temp_ / "thread";
  const fs::path failfast_folder = temp_ / "failfast";
  const fs::path console_folder = temp_ / "console";
  const fs::path letter_folder = temp_ / "letter";
  for (const fs::path& folder : {thread_folder, failfast_folder, console_folder, letter_folder}) {
    fs::create_directories(folder);
    std::error_code error;
    fs::create_hard_link(WN6_LAUNCHER_EXE, folder / "hWN6Launcher", error);
    if (error) fs::copy_file(WN6_LAUNCHER_EXE, folder / "hWN6Launcher");
  }
  auto start = [&](const fs::path& folder, ChildStart child) {
    return std::make_unique<Child>(folder / "hWN6Launcher", temp_ / "user", std::move(child),
                                   folder, "run");
  };
  auto log_of = [](const fs::path& folder) {
    return testing::ReadFile(folder / "hWN6Launcher.log");
  };

  auto thread = start(thread_folder, {.args = {"--update", "--fake"}, .env = with("thread")});
  // Started from a desktop: no standard error, so the runtime's last words go to the log.
  auto failfast =
      start(failfast_folder,
            {.args = {"--update", "--fake"}, .env = with("failfast"), .close_stderr = true});
  auto console = start(console_folder, {.args = {"--update", "--fake"}, .env = with("failfast")});
  auto letter = start(
      letter_folder,
      {.args = {"--check", "--fake"}, .env = {{"WN6_CRASH_TEST", "Thread"}}, .close_stderr = true});

  const ChildEnd thread_end = thread->Wait();
  EXPECT_EQ(thread_end.signal, SIGABRT);
  EXPECT_NE(log_of(thread_folder)
                .find(" ERROR FATAL unhandled exception (terminating: True): "
                      "InvalidOperationException: crash test (worker "
                      "thread)\r\n"),
            std::string::npos)
      << log_of(thread_folder);

  EXPECT_EQ(failfast->Wait().signal, SIGABRT);
  EXPECT_NE(log_of(failfast_folder).find("crash test (fail-fast)\n"), std::string::npos)
      << log_of(failfast_folder);
  EXPECT_EQ(log_of(failfast_folder).find("FATAL"), std::string::npos);
  // The log is standard error now: its lines are not echoed there a second time.
  EXPECT_EQ(Count(log_of(failfast_folder), "starting headless Update"), 1);

  const ChildEnd console_end = console->Wait();
  EXPECT_EQ(console_end.signal, SIGABRT);
  EXPECT_NE(console_end.err.find("crash test (fail-fast)\n"), std::string::npos) << console_end.err;
  EXPECT_EQ(log_of(console_folder).find("fail-fast"), std::string::npos)
      << "a standard error of its own stays where it was";

  const ChildEnd letter_end = letter->Wait();
  EXPECT_EQ(letter_end.code, 10) << "a value in other letters selects no test";
  const std::string letter_log = log_of(letter_folder);
  EXPECT_EQ(letter_log.find("FATAL"), std::string::npos) << letter_log;
  EXPECT_EQ(Count(letter_log, "headless exit 10"), 1) << letter_log;
}

TEST_F(ProgramTest, WindowStartWithoutADisplayEndsWithTheLoggedError) {
  const ChildEnd none = Run({});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err,
            "Something went wrong. See the log for details.\n\nno display to open a window on "
            "(neither WAYLAND_DISPLAY nor DISPLAY is set)\n");
  EXPECT_NE(Log().find(" ERROR could not load the UI libraries: NotSupportedException: no "
                       "display to open a window on (neither WAYLAND_DISPLAY nor DISPLAY is "
                       "set)\r\n"),
            std::string::npos)
      << Log();

  // A display is named, but Qt's platform plugin cannot start on it.
  const ChildEnd plugin =
      Run({.env = {{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "no-such-platform"}}});
  EXPECT_TRUE(plugin.exited);
  EXPECT_EQ(plugin.code, 1);
  EXPECT_NE(plugin.err.find("Something went wrong. See the log for details.\n\n"),
            std::string::npos)
      << plugin.err;
  EXPECT_EQ(Count(Log(), " ERROR could not load the UI libraries: NotSupportedException: "), 2)
      << Log();
}

// Ctrl+C in the terminal that started the window ends it, as it ends any program there; only a
// headless run turns it into a stop request of its own.
TEST_F(ProgramTest, InterruptEndsTheWindow) {
  const fs::path module = fs::path(WN6_LAUNCHER_EXE).parent_path() / "hWN6LauncherUi.so";
  std::error_code error;
  fs::create_hard_link(module, temp_.path() / module.filename(), error);
  if (error) fs::copy_file(module, temp_.path() / module.filename());

  const std::unique_ptr<Child> window =
      Start({.args = {"--fake"},
             .env = {{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "offscreen"}},
             .limit = std::chrono::seconds(20)});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Log().find(" INFO check: ") == std::string::npos && window->Running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(window->Running()) << Log();
  window->Signal(SIGINT);
  const ChildEnd end = window->Wait();
  EXPECT_EQ(end.signal, SIGINT) << "exited " << end.exited << " with " << end.code;
}

// The UI module is looked for beside the executable first: one there that is no library stops
// the window with the logged error, and a headless run never loads it.
TEST_F(ProgramTest, TheUiModuleBesideTheExecutableIsTheOneLoaded) {
  testing::WriteFile(temp_ / "hWN6LauncherUi.so", "not a library");

  const ChildEnd window = Run({.args = {"--fake"}, .env = {{"QT_QPA_PLATFORM", "offscreen"}}});
  EXPECT_EQ(window.code, 1);
  EXPECT_TRUE(window.err.starts_with("Something went wrong. See the log for details.\n\n"))
      << window.err;
  EXPECT_NE(window.err.find((temp_ / "hWN6LauncherUi.so").string()), std::string::npos)
      << window.err;
  EXPECT_EQ(Count(Log(), " ERROR could not load the UI libraries: NotSupportedException: "), 1)
      << Log();
  EXPECT_EQ(Log().find("launcher closed"), std::string::npos) << Log();

  EXPECT_EQ(Run({.args = {"--check", "--fake"}}).code, 10);
}

}  // namespace
}  // namespace wn6::app
