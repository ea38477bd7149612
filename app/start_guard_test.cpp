// The launcher executable beside another launcher: the single-instance lock, a refused
// runtime folder, and the new build's side of a self-update hand-over.

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/child_run_test_support.h"
#include "app/os/posix/single_instance.h"
#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
  int code = -1;
  QString out;
  QString err;
};

class StartGuardTest : public ::testing::Test {
 public:
  StartGuardTest() {
    fs::copy_file(WN6_LAUNCHER_EXE, exe_);
    fs::permissions(exe_, fs::perms::owner_all);
    MakeFolder(runtime_, fs::perms::owner_all);
    MakeFolder(home_, fs::perms::owner_all);
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("XDG_RUNTIME_DIR", Text(runtime_));
    env_.insert("HOME", Text(home_));
    env_.insert("WN6_FAKE_SECONDS", "0.2");
  }

  static QString Text(const fs::path& path) { return QString::fromStdString(path.string()); }
  static void MakeFolder(const fs::path& folder, fs::perms perms) {
    fs::create_directories(folder);
    fs::permissions(folder, perms);
  }

  void Start(QProcess& process, const fs::path& program, const QStringList& args) {
    process.setProcessEnvironment(env_);
    process.start(Text(program), args);
    ASSERT_TRUE(process.waitForStarted(10'000));
  }
  static Outcome Finish(QProcess& process) {
    EXPECT_TRUE(process.waitForFinished(60'000));
    return Outcome{
        .code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        .out = QString::fromUtf8(process.readAllStandardOutput()),
        .err = QString::fromUtf8(process.readAllStandardError()),
    };
  }
  Outcome Run(const QStringList& args) {
    QProcess process;
    Start(process, exe_, args);
    return Finish(process);
  }
  std::string Log() const {
    const fs::path log = temp_ / "hWN6Launcher.log";
    return fs::exists(log) ? testing::ReadFile(log) : "";
  }

  testing::TempDir temp_{"wn6-guard"};
  fs::path exe_ = temp_ / "hWN6Launcher";
  fs::path runtime_ = temp_ / "run";
  fs::path home_ = temp_ / "home";
  QProcessEnvironment env_;
};

TEST_F(StartGuardTest, ASecondHeadlessRunBesideALongOneExitsFour) {
  env_.insert("WN6_FAKE_SECONDS", "30");
  QProcess update;
  Start(update, exe_, {"--update", "--fake"});
  QByteArray seen;
  while (!seen.contains("[Working]") && update.waitForReadyRead(10'000))
    seen += update.readAllStandardOutput();
  ASSERT_TRUE(seen.contains("[Working]")) << seen.toStdString();

  const Outcome second = Run({"--check", "--fake"});
  EXPECT_EQ(second.code, 4);
  EXPECT_TRUE(
      second.err.endsWith("another launcher is running\nThe launcher is already "
                          "running.\n"))
      << second.err.toStdString();
  EXPECT_NE(Run({"--gpu"}).code, 4) << "the GPU report only inspects the machine";
  env_.insert("QT_QPA_PLATFORM", "offscreen");
  const Outcome window = Run({});
  EXPECT_EQ(window.code, 0) << "a window start raises the running launcher and ends: "
                            << window.err.toStdString();
  env_.remove("QT_QPA_PLATFORM");

  ::kill(static_cast<pid_t>(update.processId()), SIGINT);
  EXPECT_EQ(Finish(update).code, 3);
  EXPECT_EQ(Run({"--check", "--fake"}).code, 10) << "the lock went with the first run";
}

TEST_F(StartGuardTest, AWindowStartRaisesTheRunningLauncherOnce) {
  const auto running = SingleInstance::TryAcquire(runtime_);
  ASSERT_NE(running, nullptr);
  std::atomic<int> activations{0};
  running->ListenForActivation([&] { activations.fetch_add(1); });

  // Spawned, not forked: the listener thread runs in this process.
  testing_support::Child window(
      exe_, temp_.path(),
      {.env = {{"XDG_RUNTIME_DIR", runtime_.string()}, {"QT_QPA_PLATFORM", "offscreen"}}},
      temp_.path(), "window");
  const testing_support::ChildEnd end = window.Wait();
  EXPECT_TRUE(end.exited && end.code == 0) << end.err;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (activations.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);  // a second signal would have arrived by now
  EXPECT_EQ(activations.load(), 1);
  running->Dispose();
}

TEST_F(StartGuardTest, AnUnsafeRuntimeFolderIsRefusedByName) {
  const fs::path open_runtime = temp_ / "open";
  MakeFolder(open_runtime, fs::perms::all);
  env_.insert("XDG_RUNTIME_DIR", Text(open_runtime));
  const Outcome open = Run({"--check", "--fake"});
  EXPECT_EQ(open.code, 1);
  EXPECT_TRUE(
      open.err.contains("runtime folder '" + Text(open_runtime) + "' is open to other users"))
      << open.err.toStdString();

  env_.remove("XDG_RUNTIME_DIR");
  const fs::path fallback = home_ / ".cache" / "hWN6";
  EXPECT_EQ(Run({"--check", "--fake"}).code, 10) << "the fallback is made private";
  EXPECT_EQ(fs::status(fallback).permissions(), fs::perms::owner_all);
  fs::permissions(fallback, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const Outcome loose = Run({"--check", "--fake"});
  EXPECT_EQ(loose.code, 1);
  // The log masks the home folder.
  EXPECT_TRUE(
      loose.err.contains("runtime folder '%USERPROFILE%/.cache/hWN6' is open to other users"))
      << loose.err.toStdString();
}

// Three processes: this test, a stand-in old launcher that holds the lock and hands over,
// and the real executable as the new build.
TEST_F(StartGuardTest, TheNewBuildReportsWaitsForTheOldOneAndCleansUp) {
  const fs::path old_launcher = temp_ / "old-launcher";
  fs::copy_file(WN6_HANDOVER_OLD_LAUNCHER, old_launcher);
  fs::permissions(old_launcher, fs::perms::owner_all);
  testing::WriteFile(exe_.string() + ".old", "the build before");

  QProcess old;
  // Files, not pipes: the new build keeps writing after the old one has ended.
  old.setStandardOutputFile(Text(temp_ / "old.out"));
  old.setStandardErrorFile(Text(temp_ / "old.err"));
  Start(old, old_launcher, {Text(exe_), "--check", "--fake"});
  EXPECT_TRUE(old.waitForFinished(30'000));
  EXPECT_EQ(old.exitCode(), 0);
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
