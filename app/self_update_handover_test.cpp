#include "app/self_update_handover.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/os/posix/child_process.h"
#include "app/os/posix/local_socket.h"
#include "app/os/posix/started_event.h"
#include "app/program.h"
#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/log.h"
#include "launcher/core/selfupdate/launcher_feed.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "testing/memory_streams.h"
#include "testing/temp_dir.h"
#include "update/crypto/sha256.h"

namespace wn6::app {
namespace {

namespace fs = std::filesystem;
using launcher::selfupdate::SelfUpdater;
using namespace std::chrono_literals;

// Offers a single build held in memory. Hash and size are computed from the same bytes the stream
// delivers, so the download can be verified against them.
class OneBuildFeed final : public launcher::selfupdate::ILauncherFeed {
 public:
  explicit OneBuildFeed(std::string bytes) : bytes_(std::move(bytes)) {}
  QCoro::Task<std::optional<update::LauncherInfo>> GetLatestAsync(std::stop_token) override {
    co_return std::optional<update::LauncherInfo>(Info());
  }
  QCoro::Task<std::unique_ptr<update::ReadStream>> OpenExeAsync(update::LauncherInfo,
                                                                std::stop_token) override {
    co_return std::make_unique<testing::MemoryReadStream>(bytes_, 4'096);
  }
  update::LauncherInfo Info() const {
    update::LauncherInfo info;
    // Higher than the 1.0.0 that the test gives the updater as the running version.
    info.version = "9.9.9";
    info.path = "hWN6Launcher";
    info.sha256 = update::Sha256Hex(bytes_);
    info.size = static_cast<std::int64_t>(bytes_.size());
    return info;
  }

 private:
  std::string bytes_;
};

// What the stand-in new build wrote about itself.
struct Report {
  pid_t pid = 0;
  std::string cwd;
  QStringList args;
  std::vector<int> fds;
};

std::optional<Report> ReadReport(const fs::path& file) {
  if (!fs::exists(file)) return std::nullopt;
  Report report;
  for (const QString& line : QString::fromStdString(testing::ReadFile(file)).split('\n')) {
    // Takes everything after the first space, so an argument that contains spaces stays whole:
    // "arg /g x" gives "/g x".
    const QString value = line.section(' ', 1);
    if (line.startsWith("pid ")) report.pid = value.toInt();
    if (line.startsWith("cwd ")) report.cwd = value.toStdString();
    if (line.startsWith("arg ")) report.args << value;
    if (line.startsWith("fd ")) report.fds.push_back(value.toInt());
  }
  return report;
}

// Signal 0 only asks whether the pid exists. ESRCH is required because kill also fails, with
// EPERM, for a live process of another user. A zombie still exists, so true also means that the
// child was reaped.
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Missing skips the download, so there is nothing to swap in; NotRunnable downloads the build and
// then takes away its execute permission.
enum class Build { Published, Missing, NotRunnable };

struct Case {
  const char* name;
  const char* mode;
  Build build = Build::Published;
  // Generous where the child's own behaviour decides the case, short where the limit is meant to
  // run out.
  std::chrono::milliseconds ready = 10'000ms;
  bool handed_over = false;
  std::vector<const char*> lines;  // in the log, in this order
};

// One temporary folder acts as the install folder and holds the log; the runtime folder for the
// ready event lies below it.
class HandoverTest : public ::testing::Test {
 public:
  HandoverTest() {
    // The mode is set afterwards because the one create_directory leaves depends on the umask.
    fs::create_directory(runtime_);
    ::chmod(runtime_.c_str(), 0700);
    launcher::Log::Init(QString::fromStdString(folder_.string()), "hWN6Launcher.log");
  }

  bool HandOver(const Case& c, SelfUpdater& updater, const QStringList& args) {
    // The second line passes on the runtime folder, which belongs to this fixture and is not among
    // the child's arguments.
    testing::WriteFile(folder_ / "standin.mode", std::string(c.mode) + "\n" + runtime_.string());
    if (c.build != Build::Missing) {
      launcher::async::SingleThreadPump::Run(
          [&] { return updater.DownloadAsync(feed_.Info(), nullptr, {}); });
    }
    // The download waits beside the executable as ".new". Without execute bits it can still be
    // swapped in but not started, which forces a rollback with no child to stop.
    if (c.build == Build::NotRunnable) ::chmod((exe_.string() + ".new").c_str(), 0644);
    const HandoverLimits limits{.ready = c.ready, .slice = 50ms, .stop = 5'000ms};
    return SelfUpdateHandover::HandOver(updater, args, runtime_, limits);
  }

  std::string Side(const char* suffix) const {
    const fs::path path = exe_.string() + suffix;
    return fs::exists(path) ? testing::ReadFile(path) : "<none>";
  }
  QString LogText() const {
    const fs::path log = folder_ / "hWN6Launcher.log";
    return fs::exists(log) ? QString::fromStdString(testing::ReadFile(log)) : QString();
  }

  // The order of these members matters: the paths are built from temp_, and feed_ copies
  // new_build_, so each must come after what it uses.
  testing::TempDir temp_{"wn6-handover"};
  fs::path folder_ = temp_.path();
  fs::path runtime_ = temp_ / "run";
  fs::path exe_ = temp_ / "hWN6Launcher";
  std::string new_build_ = testing::ReadFile(WN6_HANDOVER_NEW_BUILD);
  OneBuildFeed feed_{new_build_};
};

TEST_F(HandoverTest, StartsTheNewBuildOrRollsBack) {
  // "<pid>" stands for the child's pid, which is replaced in the log before the comparison. Code
  // 134 in the abort case is 128 + 6, the number of SIGABRT.
  const Case cases[] = {
      {"signals",
       "signal",
       Build::Published,
       10'000ms,
       true,
       {"INFO self-update: new launcher (pid <pid>) is running, handing over"}},
      {"exits 3 at once",
       "exit3",
       Build::Published,
       10'000ms,
       false,
       {"ERROR self-update: new launcher did not start, rolling back: IOException: the new "
        "launcher exited with code 3 before it was ready",
        "INFO self-update: rolled back to the previous launcher"}},
      {"crashes at once",
       "abort",
       Build::Published,
       10'000ms,
       false,
       {"ERROR self-update: new launcher did not start, rolling back: IOException: the new "
        "launcher exited with code 134 before it was ready",
        "INFO self-update: rolled back to the previous launcher"}},
      {"hangs",
       "hang",
       Build::Published,
       400ms,
       false,
       {"ERROR self-update: new launcher did not start, rolling back: TimeoutException: the "
        "new launcher did not report ready within 0.4 s",
        "INFO self-update: rolled back to the previous launcher"}},
      {"reports as another user",
       "foreign",
       Build::Published,
       1'500ms,
       false,
       {"ERROR self-update: new launcher did not start, rolling back: TimeoutException: the "
        "new launcher did not report ready within 1.5 s",
        "INFO self-update: rolled back to the previous launcher"}},
      {"no new build",
       "signal",
       Build::Missing,
       10'000ms,
       false,
       {"ERROR self-update: swap failed, old launcher kept: FileNotFoundException: no "
        "verified launcher to install"}},
      {"not runnable",
       "signal",
       Build::NotRunnable,
       10'000ms,
       false,
       {"ERROR self-update: new launcher did not start, rolling back: IOException: the new "
        "launcher did not start\n ---> IOException: cannot start",
        "INFO self-update: rolled back to the previous launcher"}},
  };
  // A descriptor without close-on-exec, as a careless library might leave one.
  const int leaked = ::open("/dev/null", O_RDONLY);
  // Holds the remains of an earlier hand-over, whose 77 must give way to our pid, and a value with
  // a space that must arrive as one argument.
  const QStringList args = {"--updated", "--wait-pid", "77", "--check", "--dir", "/g x"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.mode) == "foreign" && ::geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": needs root to become another user\n";
      continue;
    }
    // The cases share one folder. Without this, the ".skip" and ".bad" files of one rollback would
    // still be there for the next case, which uses the same build.
    for (const char* suffix : {".old", ".bad", ".skip", ".new"}) fs::remove(exe_.string() + suffix);
    fs::remove(folder_ / "standin.report");
    fs::remove(folder_ / "hWN6Launcher.log");
    testing::WriteFile(exe_, "old build");
    fs::permissions(exe_, fs::perms::owner_all);
    SelfUpdater updater(feed_, nullptr, QString::fromStdString(exe_.string()),
                        update::SemVersion(1, 0, 0));

    // Our own user but not the child: a ready that must not count.
    std::jthread impostor;
    // Only the hanging case gets an impostor: no genuine report can come there, so a hand-over
    // would show that the wrong process was believed.
    if (std::string(c.mode) == "hang") {
      impostor = std::jthread([this](std::stop_token stop) {
        // Sending is repeated until it succeeds, because the event does not exist until HandOver
        // has begun to listen.
        const fs::path event = runtime_ / StartedEventName(::getpid());
        while (!stop.stop_requested() && !SendByteTo(event)) std::this_thread::sleep_for(5ms);
      });
    }
    EXPECT_EQ(HandOver(c, updater, args), c.handed_over);
    // Assigning an empty jthread asks the old one to stop and joins it, so no sender is left when
    // the folder is inspected below.
    impostor = {};

    const std::optional<Report> report = ReadReport(folder_ / "standin.report");
    const bool started = c.build == Build::Published;
    ASSERT_EQ(report.has_value(), started);
    QString log = LogText();
    if (report) {
      log.replace(QString::number(report->pid), "<pid>");
      EXPECT_EQ(report->cwd, folder_.string());
      // The list starts with the program's own path, then the new hand-over arguments, then the
      // caller's remaining ones.
      EXPECT_EQ(report->args,
                QStringList({QString::fromStdString(exe_.string()), "--updated", "--wait-pid",
                             QString::number(::getpid()), "--check", "--dir", "/g x"}));
      // Only the standard streams may reach the child; an inherited copy of the leaked descriptor
      // would appear as a further number.
      EXPECT_EQ(report->fds, (std::vector<int>{0, 1, 2}));
      // After a success the child is left unreaped, so the test collects it; otherwise ProcessGone
      // would find a zombie. After a failure HandOver must already have done so.
      if (c.handed_over) {
        int status = 0;
        EXPECT_EQ(::waitpid(report->pid, &status, 0), report->pid);
      }
      EXPECT_TRUE(ProcessGone(report->pid)) << "no child left";
    }
    // Each search starts at the previous match, which enforces the order of the lines. A miss sets
    // this to -1, from where indexOf looks only at the last character, so the lines after it fail
    // as well.
    qsizetype at = 0;
    for (const char* line : c.lines) {
      at = log.indexOf(QString::fromUtf8(line), at);
      EXPECT_GE(at, 0) << line << "\nin:\n" << log.toStdString();
    }
    EXPECT_FALSE(log.contains("could not stop")) << log.toStdString();
    // The event has to disappear with its listener, whatever the outcome.
    EXPECT_FALSE(fs::exists(runtime_ / StartedEventName(::getpid())));

    // A hand-over keeps the previous executable as ".old", the copy a rollback would need.
    if (c.handed_over) {
      EXPECT_EQ(Side(""), new_build_);
      EXPECT_EQ(Side(".old"), "old build");
      EXPECT_EQ(Side(".bad"), "<none>");
    } else if (c.build == Build::Missing) {
      // The swap failed before it changed a file, so no neighbour may have appeared.
      EXPECT_EQ(Side(""), "old build");
      EXPECT_EQ(Side(".old"), "<none>");
      EXPECT_EQ(Side(".bad"), "<none>");
      EXPECT_EQ(Side(".skip"), "<none>");
    } else {
      // The rollback uses up ".old", sets the rejected build aside as ".bad" and records its hash
      // in ".skip".
      EXPECT_EQ(Side(""), "old build");
      EXPECT_EQ(Side(".old"), "<none>");
      EXPECT_EQ(Side(".bad"), new_build_);
      EXPECT_EQ(Side(".skip"), feed_.Info().sha256);
    }
  }
  ::close(leaked);
}

TEST(HandoverArgsTest, StripsWaitPidAndUpdatedWherever) {
  // The value goes together with "--wait-pid", a trailing "--wait-pid" is dropped alone, and names
  // in another letter case stay as ordinary arguments.
  const struct {
    QStringList args;
    QStringList stripped;
  } cases[] = {
      {{"--updated", "--wait-pid", "12", "--check"}, {"--check"}},
      {{"--check", "--wait-pid"}, {"--check"}},
      {{"--dir", "a", "--updated", "--fake", "--updated"}, {"--dir", "a", "--fake"}},
      {{"--wait-pid", "--updated", "--check"}, {"--check"}},
      {{"--Updated", "--WAIT-PID", "3"}, {"--Updated", "--WAIT-PID", "3"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    EXPECT_EQ(Program::StripHandoverArgs(c.args), c.stripped);
  }
  // The stale 9 must not survive beside 40, or a later reader of the list could wait for the wrong
  // process.
  EXPECT_EQ(SelfUpdateHandover::HandoverArgs(40, {"--updated", "--wait-pid", "9", "--fake"}),
            QStringList({"--updated", "--wait-pid", "40", "--fake"}));
}

TEST(HandoverArgsTest, ReadsTheFirstWaitPidAsAPositiveDecimal) {
  // 2147483647 is the largest 32-bit int, so one more must give none instead of wrapping to a
  // negative number. "17x" shows that the whole text has to be a number.
  const struct {
    QStringList args;
    std::optional<int> pid;
  } cases[] = {
      {{"--updated", "--wait-pid", "4242", "--check"}, 4242},
      {{"--wait-pid", " \t17 "}, 17},
      {{"--wait-pid", "+17"}, 17},
      {{"--wait-pid", "2147483647"}, 2147483647},
      {{"--wait-pid", "2147483648"}, std::nullopt},
      {{"--wait-pid", "-17"}, std::nullopt},
      {{"--wait-pid", "0"}, std::nullopt},
      {{"--wait-pid", "17x"}, std::nullopt},
      {{"--wait-pid", "0x11"}, std::nullopt},
      {{"--wait-pid", ""}, std::nullopt},
      {{"--wait-pid"}, std::nullopt},
      {{"--wait-pid", "5", "--wait-pid", "6"}, 5},
      {{"--Wait-Pid", "5"}, std::nullopt},
      {{"--check"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The bar keeps arguments apart that contain blanks or tabs themselves.
    SCOPED_TRACE(c.args.join('|').toStdString());
    EXPECT_EQ(SelfUpdateHandover::WaitPid(c.args), c.pid);
  }
}

TEST(HandoverNewSideTest, SignalsTheOldPidsEventOnlyWithAnId) {
  testing::TempDir runtime("wn6-handover-new");
  // No process 4321 is needed, since only the event's name ties the listener to that pid.
  const update::UniqueFd listener = ListenAt(runtime / StartedEventName(4321));
  // Neither call may reach the listener: the first has no readable id, and the second names the
  // event of 4322, where nobody listens.
  SelfUpdateHandover::SignalStarted({"--wait-pid", "x4321"}, runtime.path());
  SelfUpdateHandover::SignalStarted({"--wait-pid", "4322"}, runtime.path());
  EXPECT_EQ(AcceptPeer(listener.Get()), std::nullopt);
  SelfUpdateHandover::SignalStarted({"--updated", "--wait-pid", "4321"}, runtime.path());
  const std::optional<PeerCredentials> peer = AcceptPeer(listener.Get());
  ASSERT_TRUE(peer.has_value());
  // The credentials are those of the sending process, here the test itself, and not of the pid in
  // the arguments.
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::geteuid());
}

TEST(HandoverNewSideTest, WaitsForThePreviousProcessAndWarnsWhenItStays) {
  testing::TempDir folder("wn6-handover-wait");
  launcher::Log::Init(QString::fromStdString(folder.path().string()), "hWN6Launcher.log");
  const fs::path log_file = folder / "hWN6Launcher.log";

  ChildProcess quick = ChildProcess::Spawn("/bin/sleep", {"0.2"}, "/");
  const auto started = std::chrono::steady_clock::now();
  SelfUpdateHandover::WaitForPrevious({"--wait-pid", QString::number(quick.Pid())}, 10'000ms);
  // Less than the 200 ms of the sleep, because part of it may have passed before the clock was
  // read.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  // The exit code must still be available, so WaitForPrevious may watch the process but not
  // collect its status.
  EXPECT_EQ(quick.WaitExit(1'000ms), 0);
  // By now the process has been reaped; a pid that is gone, like the unreadable one below, must
  // return without a warning.
  SelfUpdateHandover::WaitForPrevious({"--wait-pid", QString::number(quick.Pid())}, 10'000ms);
  SelfUpdateHandover::WaitForPrevious({"--wait-pid", "nope"}, 10'000ms);
  // Log::Init alone creates no file, so its absence shows that nothing was logged.
  EXPECT_FALSE(fs::exists(log_file));

  ChildProcess stays = ChildProcess::Spawn("/bin/sleep", {"30"}, "/");
  SelfUpdateHandover::WaitForPrevious({"--wait-pid", QString::number(stays.Pid())}, 100ms);
  const std::string log = fs::exists(log_file) ? testing::ReadFile(log_file) : "";
  EXPECT_NE(log.find("WARN previous launcher " + std::to_string(stays.Pid()) +
                     " still running after 0.1 s"),
            std::string::npos)
      << log;
  stays.Kill();
  // A child ended by a signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(stays.WaitExit(5'000ms), 128 + SIGKILL);
}

}  // namespace
}  // namespace wn6::app
