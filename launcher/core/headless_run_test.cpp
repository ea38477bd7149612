#include <gtest/gtest.h>

#include <thread>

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

GameCheck Check(GameState state, std::optional<QString> installed = QStringLiteral("r1")) {
  return GameCheck{state, std::move(installed), QStringLiteral("r2"), 10, 1};
}

struct NoStatus final : IStatusSource {
  QCoro::Task<std::optional<ServerStatus>> GetAsync(std::stop_token) override {
    co_return std::nullopt;
  }
};

class HeadlessRunTest : public ::testing::Test {
 public:
  HeadlessRunTest() {
    vm_ = std::make_unique<LauncherViewModel>(LauncherServices{
        .updater = updater_,
        .starter = starter_,
        .status_source = status_,
        .settings_store = store_,
        .platform = platform_,
        .base_folder = QString::fromStdString(temp_.path().string()),
        .launcher_version = QStringLiteral("1.0.0"),
        .clock = &clock_,
    });
  }

  int Run(HeadlessMode mode, std::stop_token token = {}) {
    HeadlessOptions options;
    options.mode = mode;
    options.adopt_folder = Folder() + "/Old";
    return Headless::Run(
        options, *vm_, [this](const QString& line) { lines_ << line; }, platform_, token);
  }
  QString Folder() const { return QString::fromStdString(temp_.path().string()); }

  testing::TempDir temp_{"wn6-headless"};
  ScriptedUpdater updater_;
  UnavailableGameStarter starter_;
  NoStatus status_;
  MemorySettingsStore store_;
  NullPlatform platform_;
  async::ManualLauncherClock clock_;
  std::unique_ptr<LauncherViewModel> vm_;
  QStringList lines_;
};

TEST_F(HeadlessRunTest, EachModeOnEachFolderStateEndsWithItsLinesAndCode) {
  const auto offline = std::make_exception_ptr(
      updater::UpdaterException("no network", updater::UpdaterError::Offline));
  struct Case {
    const char* name;
    HeadlessMode mode;
    std::vector<ScriptedUpdater::CheckAnswer> checks;
    int code;
    QStringList last_lines;  // the lines the run ends with
    std::vector<UpdateAction> runs;
  };
  const QString ready = "state: Ready, installed r1, latest r2";
  const QString first_run = "state: FirstRun, installed none, latest r2";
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
       {"Play: not available in this build", ready, "exit 1"},
       {}},
      {"gpu",
       HeadlessMode::Gpu,
       {},
       1,
       {"Gpu: not available in this build", "state: Checking", "exit 1"},
       {}},
      {"self-update", HeadlessMode::SelfUpdate, {}, 1, {T("LauncherUpdateUnavailable")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    updater_.run_actions.clear();
    updater_.checks.assign(c.checks.begin(), c.checks.end());
    vm_ = std::make_unique<LauncherViewModel>(LauncherServices{
        .updater = updater_,
        .starter = starter_,
        .status_source = status_,
        .settings_store = store_,
        .platform = platform_,
        .base_folder = Folder(),
        .launcher_version = QStringLiteral("1.0.0"),
        .clock = &clock_,
    });
    EXPECT_EQ(Run(c.mode), c.code);
    ASSERT_GE(lines_.size(), c.last_lines.size());
    EXPECT_EQ(lines_.first(), "install folder: " + Folder() + "/Game");
    EXPECT_EQ(lines_.mid(lines_.size() - c.last_lines.size()), c.last_lines);
    EXPECT_EQ(updater_.run_actions, c.runs);
  }
}

TEST_F(HeadlessRunTest, AStopFromAnotherThreadCancelsTheRunAndEndsWithThree) {
  updater_.default_check = {Check(GameState::UpdateAvailable)};
  updater_.runs.push_back({{}, false, nullptr, true});
  std::stop_source stop;
  std::thread signal_thread([&] {
    while (!updater_.run_waiting) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  const int code = Run(HeadlessMode::Update, stop.get_token());
  signal_thread.join();
  EXPECT_EQ(code, 3);
  EXPECT_EQ(lines_.last(), "exit 3");
  EXPECT_EQ(lines_[lines_.size() - 2], "state: UpdateAvailable, installed r1, latest r2");
}

TEST_F(HeadlessRunTest, ARepeatedProgressTextWithinASecondIsPrintedOnce) {
  QStringList printed;
  HeadlessProgressPrinter printer(
      *vm_, [&](const QString& line) { printed << line; }, clock_);
  printer.PrintProgress("StateText");
  printer.PrintProgress("ProgressDetail");
  clock_.Advance(999ms);
  printer.PrintProgress("ProgressDetail");
  printer.PrintProgress("Progress");  // not a printed property
  clock_.Advance(1ms);
  printer.PrintProgress("ProgressDetail");
  EXPECT_EQ(printed, (QStringList{"[Checking] ", "[Checking] "}));

  vm_->ApplyCheck(Check(GameState::UpToDate));  // a new text prints at once
  EXPECT_EQ(printed.last(), "[Ready] " + T("StateReady"));
}

}  // namespace
}  // namespace wn6::launcher
