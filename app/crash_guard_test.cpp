/*
 * Checks that exceptions nobody catches end up in the log. The first test runs in this process: it
 * lets a queued call and a timer throw inside the event loop, then looks for both log lines and
 * for a later event that still ran. The second needs a process that dies, so a child started by
 * the death test writes the log and the parent reads it.
 */
#include "app/crash_guard.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>

#include "launcher/core/log.h"
#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

using launcher::Log;

std::string ReadLog(const testing::TempDir& dir) {
  const auto path = dir / "guard.log";
  return std::filesystem::exists(path) ? testing::ReadFile(path) : std::string();
}

// The test program's application object is the window modes' one (test_main_test.cpp).
TEST(CrashGuardTest, ExceptionsOutOfUiEventsAreLoggedAndTheLoopGoesOn) {
  testing::TempDir dir;
  Log::Init(QString::fromStdString(dir.path().string()), QStringLiteral("guard.log"));
  Log::SetRedactions({});

  qputenv("WN6_CRASH_TEST", "ui");
  CrashGuard::InstallUi();
  // InstallUi read the variable and queued the throwing call already, so it can go before the loop
  // runs; later tests do not see it.
  qunsetenv("WN6_CRASH_TEST");
  // An int is no std::exception, so this one takes the path that logs "unknown exception".
  QTimer::singleShot(0, [] { throw 42; });
  bool later_event_ran = false;
  QTimer::singleShot(0, [&] { later_event_ran = true; });
  // At most ten passes, so a loop that stopped delivering events fails the test instead of hanging
  // it.
  for (int i = 0; i < 10 && !later_event_ran; ++i) QCoreApplication::processEvents();

  EXPECT_TRUE(later_event_ran);
  const std::string log = ReadLog(dir);
  EXPECT_NE(log.find(" ERROR UI exception (launcher kept running): InvalidOperationException: "
                     "crash test (UI thread)\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" ERROR UI exception (launcher kept running): Exception: unknown "
                     "exception\r\n"),
            std::string::npos)
      << log;
  Log::Init(QString::fromStdString(dir.path().string()), QStringLiteral("other.log"));
}

// The death test's child runs this test again from its start, so the folder is named after
// the parent process, the one both can compute.
std::filesystem::path DeathTestFolder(pid_t parent) {
  return std::filesystem::temp_directory_path() / ("wn6-guard-" + std::to_string(parent));
}

TEST(CrashGuardDeathTest, AThrownObjectOfNoExceptionTypeIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path folder = DeathTestFolder(::getpid());
  std::filesystem::create_directories(folder);
  // The int leaves the thread's function, which calls the terminate handler; that logs and aborts,
  // hence SIGABRT. The join never returns.
  EXPECT_EXIT(
      {
        Log::Init(QString::fromStdString(DeathTestFolder(::getppid()).string()),
                  QStringLiteral("guard.log"));
        CrashGuard::Install(false);
        std::thread([] { throw 7; }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  const std::string log = testing::ReadFile(folder / "guard.log");
  std::filesystem::remove_all(folder);
  EXPECT_NE(log.find(" ERROR FATAL unhandled exception (terminating: True): Exception: unknown "
                     "exception\r\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace wn6::app
