// The launcher executable as a child process: its headless modes, their lines and codes.

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "testing/temp_dir.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code = -1;
  QStringList out;
  QString err;
};

class ProgramTest : public ::testing::Test {
 public:
  ProgramTest() {
    // A copy beside its own folder: the launcher keeps its log, settings and game there.
    fs::copy_file(WN6_LAUNCHER_EXE, exe_);
    fs::permissions(exe_, fs::perms::owner_all);
  }

  void Start(QProcess& process, const QStringList& args, const char* fake_seconds = "0.2") {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("WN6_FAKE_SECONDS", fake_seconds);
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString(exe_.string()), args);
    ASSERT_TRUE(process.waitForStarted(10'000));
  }
  static Outcome Finish(QProcess& process) {
    EXPECT_TRUE(process.waitForFinished(60'000));
    Outcome outcome;
    outcome.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    outcome.out =
        QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
  }
  Outcome Run(const QStringList& args, const char* fake_seconds = "0.2") {
    QProcess process;
    Start(process, args, fake_seconds);
    return Finish(process);
  }

  testing::TempDir temp_{"wn6-app"};
  fs::path exe_ = temp_ / "hWN6Launcher";
};

TEST_F(ProgramTest, VersionBadOptionsAndNoOptionEndWithTheirCodes) {
  const Outcome version = Run({"--check", "--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, QStringList{"hWN6 Launcher " WN6_PROJECT_VERSION});

  const Outcome bad = Run({"--check", "--Bogus"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(bad.out.isEmpty());
  EXPECT_TRUE(bad.err.startsWith("unknown option --Bogus\nusage: hWN6Launcher.exe [--check"))
      << bad.err.toStdString();

  const Outcome none = Run({});
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.err.count('\n'), 1);
}

TEST_F(ProgramTest, ChecksUpdatesAndStopsOnInterrupt) {
  const Outcome first = Run({"--check", "--fake"});
  EXPECT_EQ(first.code, 10);
  ASSERT_GE(first.out.size(), 2);
  EXPECT_EQ(first.out.last(), "exit 10");

  QProcess update;
  Start(update, {"--update", "--fake"}, "30");
  QByteArray seen;
  while (!seen.contains("[Working]") && update.waitForReadyRead(10'000)) {
    seen += update.readAllStandardOutput();
  }
  ASSERT_TRUE(seen.contains("[Working]")) << seen.toStdString();
  ::kill(static_cast<pid_t>(update.processId()), SIGINT);
  const Outcome stopped = Finish(update);
  EXPECT_EQ(stopped.code, 3);
  ASSERT_GE(stopped.out.size(), 2);
  EXPECT_TRUE(stopped.out[stopped.out.size() - 2].startsWith("state: "))
      << stopped.out.join('|').toStdString();
  EXPECT_EQ(stopped.out.last(), "exit 3");

  const Outcome rerun = Run({"--update", "--fake"});
  EXPECT_EQ(rerun.code, 0) << rerun.out.join('|').toStdString();
  EXPECT_EQ(Run({"--check", "--fake"}).code, 0);
  EXPECT_EQ(Run({"--self-update", "--fake"}).code, 1) << "no launcher is published";
}

}  // namespace
}  // namespace wn6::app
