// The launcher executable beside another launcher: the single-instance lock, a refused
// runtime folder, and the new build's side of a self-update hand-over.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/child_run_test_support.h"
#include "app/os/posix/single_instance.h"
#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::ChildEnd;
using testing_support::ChildStart;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class StartGuardTest : public ::testing::Test {
 public:
  StartGuardTest() {
    // The test-key link: a copy of it outside the build still finds the UI module.
    fs::copy_file(WN6_TEST_KEY_LAUNCHER_EXE, exe_);
    fs::permissions(exe_, fs::perms::owner_all);
    MakeFolder(runtime_, fs::perms::owner_all);
    MakeFolder(home_, fs::perms::owner_all);
  }

  static void MakeFolder(const fs::path& folder, fs::perms perms) {
    fs::create_directories(folder);
    fs::permissions(folder, perms);
  }

  // Spawned, not forked from this multi-threaded test, which ThreadSanitizer cannot follow.
  // The child's output goes to `tag`.out and `tag`.err in the temporary folder; HOME is home_.
  std::unique_ptr<Child> Start(const fs::path& program, std::vector<std::string> args,
                               const std::string& tag, std::chrono::milliseconds limit = 60s) {
    return std::make_unique<Child>(
        program, temp_.path(),
        ChildStart{.args = std::move(args), .env = env_, .unset = unset_, .limit = limit},
        temp_.path(), tag);
  }
  std::unique_ptr<Child> Start(std::vector<std::string> args) {
    return Start(exe_, std::move(args), "run" + std::to_string(++runs_));
  }
  static Outcome Finish(Child& child) {
    const ChildEnd end = child.Wait();
    return Outcome{.code = end.exited ? end.code : -1, .out = end.out, .err = end.err};
  }
  Outcome Run(std::vector<std::string> args) { return Finish(*Start(std::move(args))); }
  std::string Log() const {
    const fs::path log = temp_ / "hWN6Launcher.log";
    return fs::exists(log) ? testing::ReadFile(log) : "";
  }

  testing::TempDir temp_{"wn6-guard"};
  int runs_ = 0;
  fs::path exe_ = temp_ / "hWN6Launcher";
  fs::path runtime_ = temp_ / "run";
  fs::path home_ = temp_ / "home";
  std::map<std::string, std::string> env_ = {{"XDG_RUNTIME_DIR", runtime_.string()},
                                             {"WN6_FAKE_SECONDS", "0.2"}};
  std::vector<std::string> unset_;
};

TEST_F(StartGuardTest, ASecondHeadlessRunBesideALongOneExitsFour) {
  env_["WN6_FAKE_SECONDS"] = "30";
  const std::unique_ptr<Child> update = Start(exe_, {"--update", "--fake"}, "update");
  const std::string seen =
      update->WaitForOutput([](const std::string& out) { return Contains(out, "[Working]"); }, 10s);
  ASSERT_TRUE(Contains(seen, "[Working]")) << seen;

  const Outcome second = Run({"--check", "--fake"});
  EXPECT_EQ(second.code, 4);
  EXPECT_TRUE(EndsWith(second.err,
                       "another launcher is running\nThe launcher is already "
                       "running.\n"))
      << second.err;
  EXPECT_NE(Run({"--gpu"}).code, 4) << "the GPU report only inspects the machine";
  env_["QT_QPA_PLATFORM"] = "offscreen";
  const Outcome window = Run({});
  EXPECT_EQ(window.code, 0) << "a window start raises the running launcher and ends: "
                            << window.err;
  env_.erase("QT_QPA_PLATFORM");

  update->Signal(SIGINT);
  EXPECT_EQ(Finish(*update).code, 3);
  EXPECT_EQ(Run({"--check", "--fake"}).code, 10) << "the lock went with the first run";
}

TEST_F(StartGuardTest, AWindowStartRaisesTheRunningLauncherOnce) {
  const auto running = SingleInstance::TryAcquire(runtime_);
  ASSERT_NE(running, nullptr);
  std::atomic<int> activations{0};
  running->ListenForActivation([&] { activations.fetch_add(1); });

  // Spawned, not forked: the listener thread runs in this process.
  Child window(exe_, temp_.path(),
               {.env = {{"XDG_RUNTIME_DIR", runtime_.string()}, {"QT_QPA_PLATFORM", "offscreen"}}},
               temp_.path(), "window");
  const ChildEnd end = window.Wait();
  EXPECT_TRUE(end.exited && end.code == 0) << end.err;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (activations.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);  // a second signal would have arrived by now
  EXPECT_EQ(activations.load(), 1);
  running->Dispose();
}

// While a launcher hands over to a new build, the build before it waits beside the
// executable as its ".old" file, the one a failed hand-over rolls back to: a launcher started
// meanwhile (a second click, a scheduled check) is refused and must leave it in place.
TEST_F(StartGuardTest, AStartRefusedBesideARunningLauncherLeavesTheSelfUpdateFiles) {
  const auto running = SingleInstance::TryAcquire(runtime_);
  ASSERT_NE(running, nullptr);
  const fs::path old_build = exe_.string() + ".old";
  const fs::path bad_build = exe_.string() + ".bad";
  testing::WriteFile(old_build, "the build before");
  testing::WriteFile(bad_build, "a build that failed");

  EXPECT_EQ(Run({"--check", "--fake"}).code, 4);
  EXPECT_NE(Run({"--gpu"}).code, 4);
  env_["QT_QPA_PLATFORM"] = "offscreen";
  EXPECT_EQ(Run({}).code, 0) << "a window start raises the running launcher";
  env_.erase("QT_QPA_PLATFORM");
  EXPECT_TRUE(fs::exists(old_build));
  EXPECT_TRUE(fs::exists(bad_build));

  running->Dispose();
  EXPECT_EQ(Run({"--check", "--fake"}).code, 10);
  EXPECT_FALSE(fs::exists(old_build)) << "the launcher that holds the lock clears them";
  EXPECT_FALSE(fs::exists(bad_build));
}

TEST_F(StartGuardTest, AnUnsafeRuntimeFolderIsRefusedByName) {
  const fs::path open_runtime = temp_ / "open";
  MakeFolder(open_runtime, fs::perms::all);
  env_["XDG_RUNTIME_DIR"] = open_runtime.string();
  const Outcome open = Run({"--check", "--fake"});
  EXPECT_EQ(open.code, 1);
  EXPECT_TRUE(
      Contains(open.err, "runtime folder '" + open_runtime.string() + "' is open to other users"))
      << open.err;

  unset_.push_back("XDG_RUNTIME_DIR");
  const fs::path fallback = home_ / ".cache" / "hWN6";
  EXPECT_EQ(Run({"--check", "--fake"}).code, 10) << "the fallback is made private";
  EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
  fs::permissions(fallback, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const Outcome loose = Run({"--check", "--fake"});
  EXPECT_EQ(loose.code, 1);
  // The log masks the home folder.
  EXPECT_TRUE(
      Contains(loose.err, "runtime folder '%USERPROFILE%/.cache/hWN6' is open to other users"))
      << loose.err;
}

// Three processes: this test, a stand-in old launcher that holds the lock and hands over,
// and the real executable as the new build.
TEST_F(StartGuardTest, TheNewBuildReportsWaitsForTheOldOneAndCleansUp) {
  const fs::path old_launcher = temp_ / "old-launcher";
  fs::copy_file(WN6_HANDOVER_OLD_LAUNCHER, old_launcher);
  fs::permissions(old_launcher, fs::perms::owner_all);
  testing::WriteFile(exe_.string() + ".old", "the build before");

  // Its output in files, not pipes: the new build keeps writing after the old one has ended.
  const std::unique_ptr<Child> old =
      Start(old_launcher, {exe_.string(), "--check", "--fake"}, "old", 30s);
  EXPECT_EQ(Finish(*old).code, 0);
  const std::string old_out = testing::ReadFile(temp_ / "old.out");
  ASSERT_EQ(old_out.rfind("ready ", 0), 0u) << old_out;

  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (Log().find("headless exit") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const std::string log = Log();
  EXPECT_NE(log.find("starting headless Check (after self-update)"), std::string::npos) << log;
  EXPECT_EQ(log.find("another launcher is running"), std::string::npos) << log;
  EXPECT_EQ(log.find("still running after"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO headless exit 10"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(exe_.string() + ".old"));
  const std::string new_out = testing::ReadFile(temp_ / "old.out");
  EXPECT_NE(new_out.find("exit 10"), std::string::npos) << new_out;
}

}  // namespace
}  // namespace wn6::app
