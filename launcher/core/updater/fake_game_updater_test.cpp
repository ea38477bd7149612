/*
 * Tests the simulated game updater and the start-up settings that configure it, with no server and
 * no real waiting. The fixture passes a hand-moved clock to each updater; a test starts a check or
 * a run, moves the clock each time the flow waits, then pumps the finished task for its result or
 * its exception. Progress reports gather in one shared list, and the state file in a temporary
 * root carries the installed release from a run to the next check. The last two tests need no
 * fixture: they feed text to the settings and number parsers and compare the outcome.
 */
#include "launcher/core/updater/fake_game_updater.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/qt_print_test_support.h"
#include "launcher/core/updater/fake_environment.h"
#include "testing/faulty_file_operations.h"
#include "testing/qt/manual_launcher_clock.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::launcher::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using async::ManualLauncherClock;
using async::SingleThreadPump;
using async::test::SpinUntil;

// Keeps each report in order of arrival, so that tests can check both the number of reports and
// their sequence. The list is never cleared: a test that starts two runs with the same receiver
// sees the reports of both.
class Reports final : public async::IProgress<UpdateProgress> {
 public:
  void Report(const UpdateProgress& value) override { all.push_back(value); }
  std::vector<UpdateProgress> Of(UpdateStep step) const {
    std::vector<UpdateProgress> out;
    for (const UpdateProgress& p : all) {
      if (p.step == step) out.push_back(p);
    }
    return out;
  }
  std::vector<UpdateProgress> all;
};

class FakeGameUpdaterTest : public ::testing::Test {
 public:
  // The folder as the updater takes it; tests read and write the same place through root_.
  QString Root() const { return QString::fromStdString(root_.string()); }

  // Moves the clock by `step` whenever the flow waits, until it ends; the number of steps.
  template <typename Task>
  int Drive(Task& task, std::chrono::milliseconds step) {
    // Counts clock moves, not elapsed time: a flow with 160 waits of 50 ms gives 160 when driven
    // by 50 ms, while a single wait of 10 ms driven by 1 ms gives 10.
    int steps = 0;
    for (;;) {
      // The clock may move only once the flow has a delay pending. Moved earlier, the time would
      // pass before the wait began, and both the step count and the elapsed time would be wrong.
      EXPECT_TRUE(SpinUntil([&] { return task.isReady() || clock_.PendingDelays() > 0; }));
      if (task.isReady()) return steps;
      clock_.Advance(step);
      ++steps;
      // Delivers the events queued for this thread, so that a flow which resumes through the event
      // loop can go on to its next wait.
      QCoreApplication::processEvents();
    }
  }

  // Simulated time since the fixture was built, summed over all flows the test has driven, not
  // only the latest.
  std::chrono::milliseconds Elapsed() const {
    return std::chrono::milliseconds(start_.msecsTo(clock_.UtcNow()));
  }

  template <typename T>
  T Finish(QCoro::Task<T>& task) {
    // Moves the task out, so each task can be finished only once. An exception that ended the flow
    // comes out here and not in Drive, which merely sees that the task is ready.
    return SingleThreadPump::Run([&] { return std::move(task); });
  }

  testing::TempDir temp_{"wn6-fake"};
  fs::path root_ = temp_.path();
  ManualLauncherClock clock_;
  // Must stay declared after clock_: members are initialised in order of declaration, and this one
  // reads the clock.
  QDateTime start_ = clock_.UtcNow();
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
};

TEST_F(FakeGameUpdaterTest, ChecksAnswerFromTheStateFile) {
  FakeGameUpdater fake({}, clock_);
  auto first = fake.CheckAsync(Root(), {});
  EXPECT_EQ(Drive(first, 300ms), 1) << "one pause of 300 ms";
  EXPECT_EQ(Finish(first), (GameCheck{.state = GameState::NotInstalled,
                                      .latest_release = "2026.10.01.1",
                                      .download_bytes = 15'032'385'536,
                                      .files_to_fetch = 14'483,
                                      .entry_point = "wn6.exe",
                                      .min_launcher_version = "1.0.0"}));

  // The line end is there on purpose: the id is expected back without it, as the reader trims what
  // it finds.
  testing::WriteFile(root_ / ".wn6kinfolk/fake-state.txt", "2026.09.01.1\r\n");
  auto older = fake.CheckAsync(Root(), {});
  Drive(older, 300ms);
  const GameCheck update = Finish(older);
  EXPECT_EQ(update.state, GameState::UpdateAvailable);
  EXPECT_EQ(update.installed_release, "2026.09.01.1");
  EXPECT_EQ(update.download_bytes, 188'743'680);
  EXPECT_EQ(update.files_to_fetch, 64);

  // The older release is still in the state file, yet the answer is LauncherTooOld and not
  // UpdateAvailable, so this setting outranks the comparison of releases.
  FakeGameUpdater too_old({.launcher_too_old = true}, clock_);
  auto refused = too_old.CheckAsync(Root(), {});
  Drive(refused, 300ms);
  const GameCheck old = Finish(refused);
  EXPECT_EQ(old.state, GameState::LauncherTooOld);
  EXPECT_EQ(old.download_bytes, 0);

  // A short run has a short check: a tenth of it.
  FakeGameUpdater quick({.duration = 100ms}, clock_);
  auto brief = quick.CheckAsync(Root(), {});
  // A tenth of 100 ms is 10 ms, hence ten moves of 1 ms. The default duration of 8 s would give
  // 800 ms by that rule, but the first check above ends after 300 ms, which is therefore the upper
  // limit.
  EXPECT_EQ(Drive(brief, 1ms), 10);
}

TEST_F(FakeGameUpdaterTest, AnInstallPlaysTwoPhasesOverTheDuration) {
  FakeGameUpdater fake({}, clock_);
  auto run = fake.RunAsync(UpdateAction::Install, Root(), {}, reports_, {});
  // Two phases of 80 ticks share the 8 s: 8,000 ms / 160 = 50 ms, so each move of the clock ends
  // exactly one wait.
  EXPECT_EQ(Drive(run, 50ms), 160);
  Finish(run);
  EXPECT_EQ(Elapsed(), 8s);

  // Each phase sends 81 reports, a first one at zero and then one per tick, and the single
  // Finished report follows: 2 × 81 + 1 = 163.
  ASSERT_EQ(reports_->all.size(), 2u * 81 + 1);
  const auto downloading = reports_->Of(UpdateStep::Downloading);
  const auto applying = reports_->Of(UpdateStep::Applying);
  ASSERT_EQ(downloading.size(), 81u);
  ASSERT_EQ(applying.size(), 81u);
  EXPECT_EQ(downloading[0].bytes_done, 0);
  EXPECT_EQ(downloading[7].current_file, "wn6_Data/fake/file0007.bundle");
  // Report 40 of 80 stands at exactly half of the phase's bytes.
  EXPECT_EQ(downloading[40].bytes_done, 15'032'385'536 / 2);
  EXPECT_EQ(applying[80], (UpdateProgress{.step = UpdateStep::Applying,
                                          .bytes_done = 15'032'385'536,
                                          .bytes_total = 15'032'385'536,
                                          .files_done = 14'483,
                                          .files_total = 14'483,
                                          .current_file = "wn6_Data/fake/file0080.bundle"}));
  EXPECT_EQ(reports_->all.back(), (UpdateProgress{.step = UpdateStep::Finished,
                                                  .bytes_done = 15'032'385'536,
                                                  .bytes_total = 15'032'385'536,
                                                  .files_done = 14'483,
                                                  .files_total = 14'483}));
  EXPECT_EQ(testing::ReadFile(root_ / ".wn6kinfolk/fake-state.txt"), "2026.10.01.1");
  EXPECT_FALSE(fs::exists(root_ / ".wn6kinfolk/fake-state.txt.tmp"));

  // The same updater now finds the release its own run has recorded, so nothing is left to
  // download.
  auto check = fake.CheckAsync(Root(), {});
  Drive(check, 300ms);
  const GameCheck after = Finish(check);
  EXPECT_EQ(after.state, GameState::UpToDate);
  EXPECT_EQ(after.download_bytes, 0);
}

TEST_F(FakeGameUpdaterTest, ARepairHashesFirstAndKeepsToItsDuration) {
  FakeGameUpdater fake({}, clock_);
  auto run = fake.RunAsync(UpdateAction::Repair, Root(), {}, reports_, {});
  // Ticks of 33.3 ms, each due at its time from the start: millisecond waits add up to the
  // duration, not to 240 × 34 ms.
  Drive(run, 1ms);
  Finish(run);
  // Three phases of 80 ticks make 240 ticks of 33.3 ms. The first is due at 33.3 ms and ends at
  // 34, but the third is due at 100 ms and ends at 100: the rounding of one tick is not carried
  // into the next. Waiting 34 ms each time would take 8,160 ms.
  EXPECT_EQ(Elapsed(), 8s);
  ASSERT_EQ(reports_->all.size(), 3u * 81 + 1);
  const auto hashing = reports_->Of(UpdateStep::Hashing);
  ASSERT_EQ(hashing.size(), 81u);
  EXPECT_EQ(reports_->all.front().step, UpdateStep::Hashing);
  EXPECT_EQ(hashing.back().bytes_total, 607'125'504);
  EXPECT_EQ(hashing.back().files_total, 14'483);
  // A repair downloads a quarter of the update size: 188,743,680 / 4 = 47,185,920.
  EXPECT_EQ(reports_->Of(UpdateStep::Downloading).back().bytes_total, 47'185'920);
  EXPECT_EQ(reports_->Of(UpdateStep::Applying).back().files_done, 3);
}

TEST_F(FakeGameUpdaterTest, TheArmedFailureStrikesHalfwayThroughDownloadingOnce) {
  FakeGameUpdater fake({.fail_once = true, .fail_with = UpdaterError::Offline}, clock_);
  auto run = fake.RunAsync(UpdateAction::Update, Root(), {}, reports_, {});
  // A flow that ends by throwing is ready too, so driving stops at the failure and the exception
  // waits in the task until it is finished.
  Drive(run, 50ms);
  try {
    Finish(run);
    FAIL() << "no error";
  } catch (const UpdaterException& e) {
    EXPECT_EQ(e.Error(), UpdaterError::Offline);
    EXPECT_EQ(e.Message(), "simulated failure: Offline");
    EXPECT_EQ(e.Inner(), nullptr);
  }
  const auto downloading = reports_->Of(UpdateStep::Downloading);
  // Reports 0 to 40 arrive and the failure follows report 40, the middle of the 80 steps, before
  // the next phase sends its first report.
  ASSERT_EQ(downloading.size(), 41u);
  EXPECT_EQ(downloading.back().current_file, "wn6_Data/fake/file0040.bundle");
  EXPECT_TRUE(reports_->Of(UpdateStep::Applying).empty());
  EXPECT_FALSE(fs::exists(root_ / ".wn6kinfolk")) << "a failed run records nothing";

  auto check = fake.CheckAsync(Root(), {});
  Drive(check, 300ms);
  // Shows two things: the failed run used up the armed failure, so this check succeeds, and it
  // left no installed release behind.
  EXPECT_EQ(Finish(check).state, GameState::NotInstalled);

  // Armed again, a check takes it after its pause.
  fake.FailOnce(UpdaterError::DiskSpace);
  auto failing = fake.CheckAsync(Root(), {});
  Drive(failing, 300ms);
  try {
    Finish(failing);
    FAIL() << "no error";
  } catch (const UpdaterException& e) {
    EXPECT_EQ(e.Error(), UpdaterError::DiskSpace);
  }
  // The check above took the second failure, so nothing is armed any more.
  EXPECT_FALSE(fake.TakeFailure());
}

TEST_F(FakeGameUpdaterTest, CancellationStopsBeforeAReportAndInsideATick) {
  FakeGameUpdater fake({}, clock_);
  std::stop_source stopped;
  stopped.request_stop();
  auto never = fake.RunAsync(UpdateAction::Install, Root(), {}, reports_, stopped.get_token());
  // Finished without moving the clock: a token stopped beforehand must end the run before its
  // first report and without any wait.
  EXPECT_THROW(Finish(never), update::OperationCanceled);
  EXPECT_TRUE(reports_->all.empty());

  std::stop_source stop;
  auto run = fake.RunAsync(UpdateAction::Install, Root(), {}, reports_, stop.get_token());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(SpinUntil([&] { return clock_.PendingDelays() > 0; }));
    clock_.Advance(50ms);
  }
  // The fourth wait is now pending. The clock stays still from here on, so only the stop request
  // can end it.
  ASSERT_TRUE(SpinUntil([&] { return clock_.PendingDelays() > 0; }));
  stop.request_stop();
  EXPECT_THROW(Finish(run), update::OperationCanceled);
  // The report at zero plus one for each of the three completed ticks. The cancelled run before
  // sent none, so the shared list holds only this run's.
  EXPECT_EQ(reports_->all.size(), 4u);
  EXPECT_FALSE(fs::exists(root_ / ".wn6kinfolk"));

  std::stop_source stop_check;
  auto check = fake.CheckAsync(Root(), stop_check.get_token());
  ASSERT_TRUE(SpinUntil([&] { return clock_.PendingDelays() > 0; }));
  stop_check.request_stop();
  EXPECT_THROW(Finish(check), update::OperationCanceled);
}

TEST_F(FakeGameUpdaterTest, OverlappingChecksAreRefusedOnlyWhenAsked) {
  for (const bool reject : {false, true}) {
    SCOPED_TRACE(reject);
    FakeGameUpdater fake({.reject_overlapping_checks = reject}, clock_);
    auto first = fake.CheckAsync(Root(), {});
    // Starts while the first check is still in its pause, because the clock has not moved since.
    // When overlaps are refused, this one ends without needing the clock at all.
    auto second = fake.CheckAsync(Root(), {});
    if (reject) {
      try {
        Finish(second);
        FAIL() << "no error";
      } catch (const UpdaterException& e) {
        EXPECT_EQ(e.Error(), UpdaterError::Busy);
        EXPECT_EQ(e.Message(), "an operation is already running");
      }
    }
    // Both pauses began at the same simulated time, so when overlaps are allowed this one move of
    // 300 ms ends the second check's pause as well.
    Drive(first, 300ms);
    EXPECT_EQ(Finish(first).state, GameState::NotInstalled);
    if (!reject) {
      EXPECT_EQ(Finish(second).state, GameState::NotInstalled);
    }
    // The count went back down: a later check runs.
    auto later = fake.CheckAsync(Root(), {});
    Drive(later, 300ms);
    EXPECT_EQ(Finish(later).state, GameState::NotInstalled);
  }
}

TEST_F(FakeGameUpdaterTest, AFailedStateWriteFailsTheRunAndKeepsTheOldState) {
  testing::FaultyFileOperations faults;
  // Failing the rename strikes the last step of the atomic replacement, when the new text is
  // already in the temporary file. The old file must survive and the temporary one must be gone.
  faults.Fail(testing::FileCall::Rename, EIO);
  FakeGameUpdater fake({.duration = 100ms}, clock_, faults);
  testing::WriteFile(root_ / ".wn6kinfolk/fake-state.txt", "2026.09.01.1");
  auto run = fake.RunAsync(UpdateAction::Update, Root(), {}, reports_, {});
  Drive(run, 1ms);
  EXPECT_THROW(Finish(run), update::LocalFileException);
  EXPECT_EQ(testing::ReadFile(root_ / ".wn6kinfolk/fake-state.txt"), "2026.09.01.1");
  EXPECT_FALSE(fs::exists(root_ / ".wn6kinfolk/fake-state.txt.tmp"));
  // The state is written before the Finished report, so a receiver never hears of success for a
  // release that was not recorded.
  EXPECT_TRUE(reports_->Of(UpdateStep::Finished).empty());
}

TEST_F(FakeGameUpdaterTest, PreviewLooksForTheGameProgramInTheFolderOnly) {
  FakeGameUpdater fake({}, clock_);
  testing::WriteFile(root_ / "sub/wn6.exe", "game");
  auto none = fake.PreviewAdopt(Root());
  // Ready as soon as the call returns, with no clock move or event processing, as the interface
  // promises for a preview.
  ASSERT_TRUE(none.isReady());
  // The program lies one folder below the one asked about and must not be found from there.
  EXPECT_EQ(Finish(none), AdoptPreview{});

  const QString sub = QString::fromStdString((root_ / "sub").string());
  auto found = fake.PreviewAdopt(sub);
  ASSERT_TRUE(found.isReady());
  EXPECT_EQ(Finish(found), (AdoptPreview{.looks_like_client = true,
                                         .files_to_fetch = 60,
                                         .download_bytes = 32'505'856,
                                         .client_folder = sub}));
}

TEST(FakeEnvironmentTest, StartUpSettings) {
  struct Case {
    std::optional<QString> latest;
    std::optional<QString> seconds;
    QString release;
    update::TickDuration duration;
  };
  // Seconds are held between 0.1 and 600: 0.01 and -3 become 100 ms, 5000 becomes 600 s. Text that
  // is no number, and NaN, which has no place in a range, fall back to the default of 8 s;
  // infinities count as numbers and go to the nearer limit.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "2026.10.01.1", 8s},
      {"", "0.01", "2026.10.01.1", 100ms},
      {"2026.11.01.1", "5000", "2026.11.01.1", 600s},
      {std::nullopt, "x", "2026.10.01.1", 8s},
      {std::nullopt, "NaN", "2026.10.01.1", 8s},
      {std::nullopt, " 2.5 ", "2026.10.01.1", 2500ms},
      {std::nullopt, "1,000", "2026.10.01.1", 600s},
      {std::nullopt, "-3", "2026.10.01.1", 100ms},
      {std::nullopt, "1.5e1", "2026.10.01.1", 15s},
      {std::nullopt, "-Infinity", "2026.10.01.1", 100ms},
      {std::nullopt, "", "2026.10.01.1", 8s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds.value_or("(unset)").toStdString());
    const FakeGameUpdater::Options options = FakeOptionsFrom(c.latest, c.seconds);
    EXPECT_EQ(options.latest_release, c.release);
    EXPECT_EQ(options.duration, c.duration);
    EXPECT_EQ(options.steps, 80);
    EXPECT_FALSE(options.fail_once);
  }
}

TEST(FakeEnvironmentTest, InvariantNumbers) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Commas are skipped between the digits before the point, whatever the group sizes, so 1,2,34.5
  // reads as 1234.5, but a leading comma or one after the point rejects the text. An exponent
  // needs digits. A value too large for a double, such as 1e400, becomes infinity instead of being
  // refused.
  const Case cases[] = {
      {"\t+1,2,34.5 \n", 1234.5},
      {"-.5", -0.5},
      {"5.", 5},
      {"1E+2", 100},
      {"1e-2", 0.01},
      {"1e400", HUGE_VAL},
      {"infinity", HUGE_VAL},
      {"\u221E", HUGE_VAL},
      {",5", std::nullopt},
      {"1.2,3", std::nullopt},
      {"1e", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
      {".", std::nullopt},
      {"+", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInvariantDouble(QString::fromUtf8(c.text)), c.value);
  }
  // Checked apart from the table because NaN compares unequal even to itself.
  const std::optional<double> nan = ParseInvariantDouble(u" nan ");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace wn6::launcher::updater
