/*
 * Runs the headless driver on the test's own thread against a scripted updater and compares the
 * written lines, the exit code and the updater actions. A case queues the answers of the coming
 * checks, builds a new view model on them and then lets the run go to its end. Stops come from a
 * second thread, from a token stopped beforehand or from within the updater's run. The progress
 * printer is also tested alone, with the manual clock deciding when a repeated line is due.
 */
#include <QLocale>

#include <gtest/gtest.h>

#include <thread>

#include "launcher/core/async/thread_context.h"
#include "launcher/core/headless.h"
#include "launcher/core/headless_options.h"
#include "launcher/core/headless_progress_printer.h"
#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/qt_print_test_support.h"
#include "launcher/core/strings.h"
#include "launcher/core/updater/updater_exception.h"

namespace wn6::launcher {
namespace {

using test::ScriptedUpdater;
using updater::GameCheck;
using updater::GameState;
using updater::UpdateAction;
using namespace std::chrono_literals;

QString T(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

// The state is given outright and not worked out from the releases, so even an UpToDate answer
// reports installed r1 and latest r2, and the expected state lines show both. Pass nullopt for a
// folder without an install.
GameCheck Check(GameState state, std::optional<QString> installed = QStringLiteral("r1")) {
  return GameCheck{state, std::move(installed), QStringLiteral("r2"), 10, 1};
}

class HeadlessRunTest : public test::ServicesFixture<> {
 public:
  HeadlessRunTest() : ServicesFixture("wn6-headless") { MakeViewModel(updater_); }

  void MakeViewModel(updater::IGameUpdater& updater) {
    // The old view model goes first; a plain assignment would build the new one while the old one
    // still lived on the same services.
    vm_.reset();
    vm_ = std::make_unique<LauncherViewModel>(Services(updater));
  }

  // Blocks until the run has ended. Lines are added to lines_, which is not cleared here, so a
  // test that runs more than once clears it itself.
  int Run(HeadlessMode mode, std::stop_token token = {}) {
    HeadlessOptions options;
    options.mode = mode;
    // Set for every mode, though only Adopt reads it.
    options.adopt_folder = BaseFolder() + "/Old";
    return Headless::Run(
        options, *vm_, [this](const QString& line) { lines_ << line; }, platform_, token);
  }

  std::unique_ptr<LauncherViewModel> vm_;
  QStringList lines_;
};

TEST_F(HeadlessRunTest, EachModeOnEachFolderStateEndsWithItsLinesAndCode) {
  const auto offline = std::make_exception_ptr(
      updater::UpdaterException("no network", updater::UpdaterError::Offline));
  struct Case {
    const char* name;
    HeadlessMode mode;
    // Answers in the order the checks ask for them: one for the start, and a second where an
    // operation runs and the folder is checked again after it.
    std::vector<ScriptedUpdater::CheckAnswer> checks;
    int code;
    // Just the tail is compared, so a case need not spell out the progress lines before it. The
    // refusals of Adopt and the Gpu and SelfUpdate modes return without the closing state and exit
    // lines, so their tails end with the message itself.
    QStringList last_lines;  // the lines the run ends with
    std::vector<UpdateAction> runs;
  };
  const QString ready = "state: Ready, installed r1, latest r2";
  const QString first_run = "state: FirstRun, installed none, latest r2";
  // Code 10 means work was found but not asked for, as in Check mode. In "update needed" the first
  // answer leads to an Update run, the second answer makes the state Ready, and the code is 0. Gpu
  // and SelfUpdate have no answers because they return before the start's check.
  const std::vector<Case> cases{
      {"check ready",
       HeadlessMode::Check,
       {{Check(GameState::UpToDate)}},
       0,
       {"[Checking] " + T("StepChecking"), "[Ready] " + T("StateReady"), ready, "exit 0"},
       {}},
      {"check first run",
       HeadlessMode::Check,
       {{Check(GameState::NotInstalled, std::nullopt)}},
       10,
       {first_run, "exit 10"},
       {}},
      {"check update",
       HeadlessMode::Check,
       {{Check(GameState::UpdateAvailable)}},
       10,
       {"state: UpdateAvailable, installed r1, latest r2", "exit 10"},
       {}},
      {"check failed",
       HeadlessMode::Check,
       {{std::nullopt, offline}},
       1,
       {"state: Error, error: " + T("ErrorOffline"), "exit 1"},
       {}},
      {"update ready",
       HeadlessMode::Update,
       {{Check(GameState::UpToDate)}},
       0,
       {ready, "exit 0"},
       {}},
      {"update needed",
       HeadlessMode::Update,
       {{Check(GameState::UpdateAvailable)}, {Check(GameState::UpToDate)}},
       0,
       {ready, "exit 0"},
       {UpdateAction::Update}},
      {"install",
       HeadlessMode::Update,
       {{Check(GameState::NotInstalled, std::nullopt)}, {Check(GameState::UpToDate)}},
       0,
       {ready, "exit 0"},
       {UpdateAction::Install}},
      {"repair nothing",
       HeadlessMode::Repair,
       {{Check(GameState::NotInstalled, std::nullopt)}},
       1,
       {"nothing installed to repair", first_run, "exit 1"},
       {}},
      {"repair",
       HeadlessMode::Repair,
       {{Check(GameState::UpToDate)}, {Check(GameState::UpToDate)}},
       0,
       {ready, "exit 0"},
       {UpdateAction::Repair}},
      {"adopt installed",
       HeadlessMode::Adopt,
       {{Check(GameState::UpToDate)}},
       1,
       {"[Ready] " + T("StateReady"), "already installed here; --adopt only works on a first run"},
       {}},
      {"adopt refused",
       HeadlessMode::Adopt,
       {{Check(GameState::NotInstalled, std::nullopt)}},
       1,
       {T("NotAClient")},
       {}},
      {"play",
       HeadlessMode::Play,
       {{Check(GameState::UpToDate)}},
       1,
       {"state: Error, installed r1, latest r2, error: " + T("ErrorGeneric"), "exit 1"},
       {}},
      {"gpu without an adapter: no check", HeadlessMode::Gpu, {}, 0, {"gpu: unknown"}, {}},
      {"self-update", HeadlessMode::SelfUpdate, {}, 1, {T("LauncherUpdateUnavailable")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    updater_.run_actions.clear();
    updater_.checks.assign(c.checks.begin(), c.checks.end());
    // A new view model for each case, so that no state or error of the case before shows in its
    // lines.
    MakeViewModel(updater_);
    EXPECT_EQ(Run(c.mode), c.code);
    // Stops the case here if too few lines came, as the start position computed below would be
    // negative. With 6 lines and 2 expected, mid(4) gives the last two.
    ASSERT_GE(lines_.size(), c.last_lines.size());
    EXPECT_EQ(lines_.first(), "install folder: " + BaseFolder() + "/Game");
    EXPECT_EQ(lines_.mid(lines_.size() - c.last_lines.size()), c.last_lines);
    EXPECT_EQ(updater_.run_actions, c.runs);
  }
}

// Scripts read these lines; a game folder whose name holds a line break must not print
// one of them ("exit 0") on its own.
TEST_F(HeadlessRunTest, AFolderNameCannotPrintALineOfItsOwn) {
  // Printed raw, this name would split into two lines, the second beginning with "exit 0".
  const QString folder = BaseFolder() + QStringLiteral("/Games\nexit 0\tx");
  ASSERT_TRUE(std::filesystem::create_directory(folder.toStdString()));
  LauncherSettings settings;
  settings.install_root = folder;
  // Saved before the view model is rebuilt, as the one from the fixture's constructor was made
  // without this setting. The chosen folder is then the game folder itself, with no "/Game" added.
  store_.Save(settings);
  MakeViewModel(updater_);
  updater_.checks = {{Check(GameState::UpToDate)}};
  EXPECT_EQ(Run(HeadlessMode::Check), 0);
  ASSERT_FALSE(lines_.isEmpty());
  // The doubled backslashes are the escaped form: the line holds a backslash and an n where the
  // name has its line break, and likewise for the tab.
  EXPECT_EQ(lines_.first(), "install folder: " + BaseFolder() + "/Games\\nexit 0\\tx");
  for (const QString& line : lines_) EXPECT_FALSE(line.contains(u'\n')) << line.toStdString();
}

TEST_F(HeadlessRunTest, AStopFromAnotherThreadCancelsTheRunAndEndsWithThree) {
  updater_.default_check = {Check(GameState::UpdateAvailable)};
  // The last value makes this run wait until it is cancelled, so the stop is what ends it.
  updater_.runs.push_back({{}, false, nullptr, true});
  std::stop_source stop;
  // Waits for the operation to be under way. An earlier stop would also end with 3, but through
  // the flag test after the start's check, without cancelling anything.
  std::thread signal_thread([&] {
    while (!updater_.run_waiting) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  const int code = Run(HeadlessMode::Update, stop.get_token());
  signal_thread.join();
  EXPECT_EQ(code, 3);
  EXPECT_EQ(lines_.last(), "exit 3");
  // The state line is still written after a stop, and shows that the update remains to be done.
  EXPECT_EQ(lines_[lines_.size() - 2], "state: UpdateAvailable, installed r1, latest r2");
}

// A stop with no operation running yet (during the start's check), or one that ended the
// operation whose follow-up check then finds more to do, ends the run: nothing else starts.
TEST_F(HeadlessRunTest, AStopBeforeOrDuringAnOperationStartsNoFurtherOne) {
  struct Case {
    const char* name;
    HeadlessMode mode;
    bool stop_before;  // else: stopped once the first run waits
    std::vector<ScriptedUpdater::CheckAnswer> checks;
    std::vector<UpdateAction> runs;
  };
  const std::vector<Case> cases{
      {"update, stopped during the check",
       HeadlessMode::Update,
       true,
       {{Check(GameState::UpdateAvailable)}},
       {}},
      {"install, stopped during the check",
       HeadlessMode::Update,
       true,
       {{Check(GameState::NotInstalled, std::nullopt)}},
       {}},
      {"repair, stopped during the check",
       HeadlessMode::Repair,
       true,
       {{Check(GameState::UpToDate)}},
       {}},
      {"play, stopped during the check",
       HeadlessMode::Play,
       true,
       {{Check(GameState::UpToDate)}},
       {}},
      {"adopt, stopped during the check",
       HeadlessMode::Adopt,
       true,
       {{Check(GameState::NotInstalled, std::nullopt)}},
       {}},
      {"repair stopped, its check finds an update",
       HeadlessMode::Repair,
       false,
       {{Check(GameState::UpToDate)}, {Check(GameState::UpdateAvailable)}},
       {UpdateAction::Repair}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    updater_.run_actions.clear();
    updater_.checks.assign(c.checks.begin(), c.checks.end());
    // Only the run that is to be stopped waits; any other would end at once.
    updater_.runs.assign({ScriptedUpdater::RunAnswer{{}, false, nullptr, !c.stop_before}});
    // The adoption would be accepted and confirmed, so it is the stop alone that keeps it from
    // running.
    updater_.preview.looks_like_client = true;
    platform_.confirm_answer = true;
    MakeViewModel(updater_);
    std::stop_source stop;
    // The driver's stop callback then fires while it is being registered, so the flag is set
    // before the check starts. The check still runs, and the flag is read after it.
    if (c.stop_before) stop.request_stop();
    std::thread signal_thread([&] {
      // No run waits in these cases, so the loop below would never end and the join would hang.
      if (c.stop_before) return;
      while (!updater_.run_waiting) std::this_thread::sleep_for(1ms);
      stop.request_stop();
    });
    const int code = Run(c.mode, stop.get_token());
    signal_thread.join();
    EXPECT_EQ(code, 3);
    EXPECT_EQ(updater_.run_actions, c.runs);
    EXPECT_EQ(lines_.last(), "exit 3");
    // Matters for the Play case: its check finds the game ready, and still nothing is started.
    EXPECT_EQ(vm_->CurrentGame(), nullptr);
  }
}

TEST_F(HeadlessRunTest, ARepeatedProgressTextWithinASecondIsPrintedOnce) {
  QStringList printed;
  HeadlessProgressPrinter printer(
      *vm_, [&](const QString& line) { printed << line; }, clock_);
  // Called directly, so the clock alone decides. The first call prints, the repeats at 0 and 999
  // ms are dropped, and the one at 1000 ms prints: two lines. The text after the state is empty
  // because no check has run yet.
  printer.PrintProgress("StateText");
  printer.PrintProgress("ProgressDetail");
  clock_.Advance(999ms);
  printer.PrintProgress("ProgressDetail");
  printer.PrintProgress("Progress");  // not a printed property
  clock_.Advance(1ms);
  printer.PrintProgress("ProgressDetail");
  EXPECT_EQ(printed, (QStringList{"[Checking] ", "[Checking] "}));

  // This one comes through the printer's own subscription, and the clock has not moved since the
  // last line.
  vm_->ApplyCheck(Check(GameState::UpToDate));  // a new text prints at once
  EXPECT_EQ(printed.last(), "[Ready] " + T("StateReady"));
}

// The system clock set back (a time sync) must not hold the repeated lines back until it has
// caught up again: a second is a second from the moment the clock went back.
TEST_F(HeadlessRunTest, AClockSetBackDoesNotSilenceTheProgress) {
  QStringList printed;
  HeadlessProgressPrinter printer(
      *vm_, [&](const QString& line) { printed << line; }, clock_);
  printer.PrintProgress("ProgressDetail");
  // The difference to the last line is now minus one hour, so the next call prints and the second
  // is counted from the new time. The call 500 ms later is dropped and the one at 1000 ms prints,
  // which makes three lines.
  clock_.Advance(-1h);
  printer.PrintProgress("ProgressDetail");
  clock_.Advance(500ms);
  printer.PrintProgress("ProgressDetail");
  clock_.Advance(500ms);
  printer.PrintProgress("ProgressDetail");
  EXPECT_EQ(printed, (QStringList{"[Checking] ", "[Checking] ", "[Checking] "}));
}

// Checks as the scripted updater answers them; a run hands over its reports with the time
// between them passing on `clock` just before each is delivered, and ends as the real
// updaters do, right after its last report: done, with `error`, or, when `stop` is set, by
// stopping it and waiting to be cancelled.
class PacedUpdater final : public updater::IGameUpdater {
 public:
  struct Beat {
    std::chrono::milliseconds after;
    updater::UpdateProgress report;
  };

  PacedUpdater(ScriptedUpdater& checks, async::ManualLauncherClock& clock)
      : checks_(checks), clock_(clock) {}

  std::vector<Beat> beats;
  std::exception_ptr error;
  std::stop_source* stop = nullptr;

  QCoro::Task<GameCheck> CheckAsync(QString root, std::stop_token token) override {
    return checks_.CheckAsync(std::move(root), token);
  }
  QCoro::Task<updater::AdoptPreview> PreviewAdopt(QString folder) override {
    return checks_.PreviewAdopt(std::move(folder));
  }
  QCoro::Task<void> RunAsync(UpdateAction, QString, updater::UpdateOptions,
                             updater::UpdateProgressReceiver progress,
                             std::stop_token token) override {
    // Taken on the thread that runs the updater, where the view model and the manual clock are
    // used.
    const auto context = async::ThreadContext::Current();
    for (const Beat& beat : beats) {
      // Posted, not called: the loop never suspends, so direct calls would move the clock through
      // all the beats before the first report was delivered.
      context.Post([this, after = beat.after] { clock_.Advance(after); });
      progress->Report(beat.report);
    }
    if (stop) {
      stop->request_stop();
      // Nothing advances this separate clock, so the hour never passes and the wait ends through
      // the token alone. The stop requested above reaches that token by way of a post, which needs
      // this coroutine to suspend first.
      co_await cancelled_.Delay(1h, token);
    }
    if (error) std::rethrow_exception(error);
  }

 private:
  ScriptedUpdater& checks_;
  async::ManualLauncherClock& clock_;
  async::ManualLauncherClock cancelled_;
};

// Every progress line pairs the state with the text of that same moment: a state that
// changes before its text, or a step whose text lags behind its figures, prints no line
// of its own.
TEST_F(HeadlessRunTest, EachProgressLineShowsOneMomentOfTheRun) {
  using updater::UpdateStep;
  const auto report = [](UpdateStep step, std::int64_t done, std::int64_t total) {
    return updater::UpdateProgress{step, done, total, 0, 1, std::nullopt};
  };
  // Formats with the system locale as the printer does, so the test also passes where the decimal
  // sign is a comma.
  const auto percent = [](double value) {
    return QLocale::system().toString(value, 'f', 1) + QStringLiteral("% ");
  };
  // At this point there is no detail yet, so the line ends with the space after the percent sign.
  const QString start_of_run = "[Working] " + T("PleaseWait") + " " + percent(0);
  const QString downloading =
      "[Working] " + T("StepDownloading") + " " + percent(0) + "0 B of 1000 B";
  const QString cleaning_up = "[Working] " + T("StepRemoving") + " " + percent(0) + "0 B of 0 B";
  const QString checking = "[Checking] " + T("StepChecking");
  const QString update_available = "[UpdateAvailable] " + T("StateUpdate");
  const QString ready = "[Ready] " + T("StateReady");
  enum class Ending { Done, Stopped, Failed };
  struct Case {
    const char* name;
    std::vector<PacedUpdater::Beat> beats;
    Ending ending;
    int code;
    QStringList progress_lines;  // between the install folder line and the state line
  };
  // The 300 ms and 400 ms beats repeat the text within a second and print nothing. The 1500 ms
  // beat is the harder one: with the second over, a notification still carrying the old text would
  // print an extra download line, and the exact list would catch it.
  const std::vector<Case> cases{
      {"a download stopped by the player checks again under its own text",
       {{0ms, report(UpdateStep::Downloading, 0, 1000)},
        {300ms, report(UpdateStep::Downloading, 500, 1000)}},
       Ending::Stopped,
       3,
       {checking, update_available, start_of_run, downloading, checking, update_available}},
      // Within a second only a step's first figures print; the next step's line follows at
      // once, and the run's last report, "Done", carries its totals. A step without bytes
      // shows 0 of 0.
      {"a download shorter than a second",
       {{0ms, report(UpdateStep::Downloading, 0, 1000)},
        {400ms, report(UpdateStep::Downloading, 1000, 1000)},
        {100ms, report(UpdateStep::Removing, 0, 0)},
        {0ms, report(UpdateStep::Finished, 1000, 1000)}},
       Ending::Done,
       0,
       {checking, update_available, start_of_run, downloading, cleaning_up,
        "[Working] " + T("StepFinished") + " " + percent(100) + "1000 B of 1000 B", checking,
        ready}},
      {"a new step more than a second after the last line",
       {{0ms, report(UpdateStep::Downloading, 0, 1000)},
        {1500ms, report(UpdateStep::Removing, 0, 0)}},
       Ending::Done,
       0,
       {checking, update_available, start_of_run, downloading, cleaning_up, checking, ready}},
      {"a failed download",
       {{0ms, report(UpdateStep::Downloading, 0, 1000)}},
       Ending::Failed,
       1,
       {checking, update_available, start_of_run, downloading, "[Error] " + T("ErrorDiskSpace")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    // The second answer is for the check after the run. A failed run prints no second check line
    // and ends in its error, and assigning the whole list drops what a case leaves over.
    updater_.checks = {
        {Check(GameState::UpdateAvailable)},
        {Check(c.ending == Ending::Done ? GameState::UpToDate : GameState::UpdateAvailable)}};
    std::stop_source stop;
    PacedUpdater paced(updater_, clock_);
    paced.beats = c.beats;
    // The same source whose token is passed to the run below, so the updater stops the very run it
    // is part of.
    if (c.ending == Ending::Stopped) paced.stop = &stop;
    if (c.ending == Ending::Failed) {
      paced.error = std::make_exception_ptr(
          updater::UpdaterException("full", updater::UpdaterError::DiskSpace));
    }
    MakeViewModel(paced);

    EXPECT_EQ(Run(HeadlessMode::Update, stop.get_token()), c.code);
    ASSERT_GE(lines_.size(), 3);
    // Leaves out the folder line in front and the state and exit lines at the end. In the stopped
    // case 9 lines give mid(1, 6), its six progress lines.
    EXPECT_EQ(lines_.mid(1, lines_.size() - 3), c.progress_lines);
    EXPECT_TRUE(lines_[lines_.size() - 2].startsWith("state: "));
    EXPECT_EQ(lines_.last(), "exit " + QString::number(c.code));
    vm_.reset();  // before `paced` goes
  }
}

}  // namespace
}  // namespace wn6::launcher
