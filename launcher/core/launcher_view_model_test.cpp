/*
 * Drives the launcher's view model through its flows, from check, update, self-update and repair
 * to the choice of folder and the settings, against scripted fakes. The fixture hands the view
 * model an updater, a feed, a platform, a store and a clock, and a test queues answers there
 * before it starts a flow. Await runs a flow to its end, while tests that need to look at the
 * middle keep the task, hold the fake at a gate and use SpinUntil to reach a known point. Results
 * are read from the public properties, the recorded property names and the call counters of the
 * fakes. Those fakes outlive a rebuilt view model, so tests that rebuild it in a loop reset the
 * counters they compare.
 */
#include "launcher/core/launcher_view_model.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/launch/launch_session.h"
#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/qt_print_test_support.h"
#include "launcher/core/strings.h"
#include "launcher/core/updater/updater_exception.h"
#include "testing/faulty_file_operations.h"

namespace wn6::launcher {
namespace {

using async::SingleThreadPump;
using async::test::SpinUntil;
using test::FakeFeed;
using test::NameRecorder;
using test::ScriptedUpdater;
using updater::GameCheck;
using updater::GameState;
using updater::UpdateAction;
using updater::UpdaterError;
using updater::UpdaterException;
using updater::UpdateStep;
using namespace std::chrono_literals;

// The id has a form the view model accepts, so it is not replaced. The error codes expected in
// these tests end in its first eight characters.
constexpr const char* kDeviceId = "0123456789abcdef0123456789abcdef";

QString T(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

// The defaults describe release r1 installed with r2 on offer and nothing to download; a test
// overrides what its case needs.
GameCheck Check(GameState state, std::optional<QString> installed = QStringLiteral("r1"),
                std::int64_t bytes = 0) {
  return GameCheck{state, std::move(installed), QStringLiteral("r2"), bytes, 3};
}

LauncherSettings SettingsWithDevice() {
  LauncherSettings settings;
  settings.device_id = QString::fromLatin1(kDeviceId);
  return settings;
}

// Takes a callable that starts the flow instead of a task already running, so that the pump itself
// can start the flow.
template <typename F>
void Await(F&& start) {
  SingleThreadPump::Run(std::forward<F>(start));
}

class LauncherViewModelTest : public test::ServicesFixture<> {
 public:
  LauncherViewModelTest() : ServicesFixture("wn6-vm") {
    // The store is filled before the view model is built, because the constructor already looks at
    // the device id and saves a new one if it is invalid.
    store_ = MemorySettingsStore(SettingsWithDevice());
    MakeViewModel();
  }

  // Can be called again within a test to get a fresh view model on the same fakes and the same
  // store. The self-updater counts itself as 1.0.0, so a published 1.1.0 is newer. The file
  // operations are passed by reference and must live as long as the self-updater uses them.
  void MakeViewModel(bool with_self_updater = false,
                     update::IFileOperations& files = update::SystemFileOperations()) {
    // The view model holds a raw pointer to the self-updater, so it has to go first.
    vm_.reset();
    self_updater_.reset();
    if (with_self_updater) {
      self_updater_ = std::make_unique<selfupdate::SelfUpdater>(
          feed_, selfupdate::LogSink{}, QString::fromStdString((temp_ / "hWN6Launcher").string()),
          update::SemVersion(1, 0, 0), files);
    }
    LauncherServices services = Services();
    services.self_updater = self_updater_.get();
    vm_ = std::make_unique<LauncherViewModel>(services);
  }

  // Members are destroyed in reverse order: the view model, then the self-updater it points to,
  // then the feed that the self-updater was built on. Reordering these lines would break that.
  FakeFeed feed_;
  std::unique_ptr<selfupdate::SelfUpdater> self_updater_;
  std::unique_ptr<LauncherViewModel> vm_;
};

TEST_F(LauncherViewModelTest, AFreshInstanceWaitsInChecking) {
  EXPECT_EQ(vm_->State(), LauncherState::Checking);
  EXPECT_FALSE(vm_->PrimaryEnabled());
  EXPECT_EQ(vm_->PrimaryLabel(), T("Checking"));
  EXPECT_EQ(vm_->StateText(), QString());
  EXPECT_EQ(vm_->ProgressDetail(), QString());
  EXPECT_EQ(vm_->NewsTabKey(), QString());
  EXPECT_EQ(vm_->InstalledText(), T("NotInstalled"));
  EXPECT_EQ(vm_->StatusText(), T("StatusUnknown"));
  EXPECT_EQ(vm_->SpeedLimitText(), "0");
  EXPECT_EQ(vm_->DxvkModeChoices().size(), 4);
  EXPECT_EQ(vm_->Dxvk(), addons::DxvkStatus{});
  EXPECT_EQ(vm_->InstallRoot(), BaseFolder() + "/Game");
  EXPECT_EQ(store_.SaveCount(), 0) << "a valid device id is not saved again";
}

TEST_F(LauncherViewModelTest, AnInvalidDeviceIdIsReplacedAndSaved) {
  LauncherSettings settings;
  settings.device_id = QStringLiteral("not-an-id");
  // A new store starts its save count over, so the single save expected below is the one made for
  // the replaced id.
  store_ = MemorySettingsStore(settings);
  MakeViewModel();
  EXPECT_EQ(store_.SaveCount(), 1);
  EXPECT_EQ(store_.Load().device_id->size(), 32);
}

TEST_F(LauncherViewModelTest, ACheckRaisesItsNamesInOrder) {
  // The recorder is attached after construction, so it sees what the check raises and nothing of
  // the set-up.
  NameRecorder recorder(*vm_);
  int state_signals = 0;
  int label_signals = 0;
  QObject::connect(vm_.get(), &LauncherViewModel::StateChanged, [&] { ++state_signals; });
  QObject::connect(vm_.get(), &LauncherViewModel::PrimaryLabelChanged, [&] { ++label_signals; });
  Await([&] { return vm_->CheckAsync(); });

  const QStringList state_names{"State",      "PrimaryLabel", "PrimaryEnabled",
                                "IsFirstRun", "IsWorking",    "CanChangeFolder",
                                "CanRepair",  "IsError",      "CanChangeDxvk"};
  // StateText comes twice: first for the text shown while checking, then for the result. The state
  // is already Checking when the check starts, so the State group appears once, on the change to
  // Ready.
  const QStringList expected =
      QStringList{"StateText", "InstalledText"} + state_names + QStringList{"StateText"};
  EXPECT_EQ(recorder.names, expected);
  EXPECT_EQ(state_signals, 1);
  EXPECT_EQ(label_signals, 1);
  EXPECT_EQ(vm_->State(), LauncherState::Ready);
  EXPECT_EQ(vm_->StateText(), T("StateReady"));
  EXPECT_TRUE(vm_->CanRepair());
}

TEST_F(LauncherViewModelTest, ShowErrorPicksTextAndCode) {
  // A subclass of the not-found exception must get the general error, while the exact type gets
  // the missing-game one. This pins that the choice is made on the exact type, which a plain catch
  // of the base class would not do.
  class DerivedNotFound final : public update::FileNotFoundException {
    using FileNotFoundException::FileNotFoundException;
  };
  struct Case {
    std::exception_ptr error;
    const char* key;
    const char* code;
  };
  auto updater_error = [](UpdaterError kind) {
    return std::make_exception_ptr(UpdaterException("x", kind));
  };
  // Each updater error has its own text and code prefix. Other exceptions, and a null pointer, end
  // in the generic text with the code GENERAL, which differs from the GENERIC of an updater error
  // of that kind.
  const std::vector<Case> cases{
      {updater_error(UpdaterError::Offline), "ErrorOffline", "OFFLINE"},
      {updater_error(UpdaterError::DiskSpace), "ErrorDiskSpace", "DISK"},
      {updater_error(UpdaterError::LauncherTooOld), "ErrorLauncherTooOld", "OLD"},
      {updater_error(UpdaterError::NotAClient), "NotAClient", "FOLDER"},
      {updater_error(UpdaterError::Busy), "ErrorBusy", "BUSY"},
      {updater_error(UpdaterError::LocalFile), "ErrorLocalFile", "WRITE"},
      {updater_error(UpdaterError::Generic), "ErrorGeneric", "GENERIC"},
      {std::make_exception_ptr(update::FileNotFoundException("gone")), "ErrorGameNotFound",
       "NOGAME"},
      {std::make_exception_ptr(DerivedNotFound("gone")), "ErrorGeneric", "GENERAL"},
      {std::make_exception_ptr(launch::LaunchSessionUnreachableException("down")),
       "ErrorServerStarting", "SERVER"},
      {std::make_exception_ptr(update::IOException("io")), "ErrorGeneric", "GENERAL"},
      {nullptr, "ErrorGeneric", "GENERAL"},
  };
  for (const Case& c : cases) {
    vm_->ShowError(c.error, {});
    EXPECT_EQ(vm_->State(), LauncherState::Error) << c.code;
    EXPECT_EQ(vm_->ErrorText(), T(c.key)) << c.code;
    EXPECT_EQ(vm_->StateText(), T(c.key)) << c.code;
    EXPECT_EQ(vm_->ErrorCode(), Strings::ErrorCode(QString(c.code) + "-01234567")) << c.code;
  }
}

TEST_F(LauncherViewModelTest, ApplyCheckPresentsEachState) {
  struct Case {
    GameCheck check;
    LauncherState state;
    QString state_text;
    QString detail;
    QString installed;
  };
  // The order of the rows matters. The last check leaves the state alone, so its expected Ready is
  // what the row before it set, while the installed release still changes to r0. A byte count is
  // shown where there is something to download and the detail is empty otherwise.
  const std::vector<Case> cases{
      {Check(GameState::NotInstalled, std::nullopt, 2048), LauncherState::FirstRun,
       T("StateFirstRun"), RateMeter::FormatBytes(2048), T("NotInstalled")},
      {Check(GameState::UpdateAvailable, "r1", 4096), LauncherState::UpdateAvailable,
       T("StateUpdate"), RateMeter::FormatBytes(4096), Strings::InstalledRelease("r1")},
      {Check(GameState::UpToDate), LauncherState::Ready, T("StateReady"), QString(),
       Strings::InstalledRelease("r1")},
      // The check flow handles a release that needs a newer launcher: the state stays.
      {Check(GameState::LauncherTooOld, "r0"), LauncherState::Ready, T("StateReady"), QString(),
       Strings::InstalledRelease("r0")},
  };
  for (const Case& c : cases) {
    vm_->ApplyCheck(c.check);
    EXPECT_EQ(vm_->LastCheck(), c.check);
    EXPECT_EQ(vm_->State(), c.state);
    EXPECT_EQ(vm_->StateText(), c.state_text);
    EXPECT_EQ(vm_->ProgressDetail(), c.detail);
    EXPECT_EQ(vm_->InstalledText(), c.installed);
    EXPECT_FALSE(vm_->ProgressVisible());
  }
  vm_->ApplyCheck(Check(GameState::UpToDate, std::nullopt));
  EXPECT_FALSE(vm_->CanRepair()) << "nothing installed, nothing to repair";
}

TEST_F(LauncherViewModelTest, ConcurrentChecksShareOneUpdaterCall) {
  // The true in the third field holds this check at the updater's gate, which keeps it running
  // while the second call arrives.
  updater_.checks.push_back({Check(GameState::UpToDate), nullptr, true});
  auto first = vm_->CheckAsync();
  auto second = vm_->CheckAsync();
  EXPECT_EQ(updater_.check_calls, 1);
  EXPECT_FALSE(vm_->CheckTask().IsDone());
  // Moving the gate's clock on releases the held check, and both callers end with its one answer.
  updater_.gate.Advance(1h);
  ASSERT_TRUE(SpinUntil([&] { return vm_->CheckTask().IsDone(); }));
  EXPECT_EQ(vm_->State(), LauncherState::Ready);
  Await([&] { return vm_->CheckAsync(); });
  EXPECT_EQ(updater_.check_calls, 2) << "a finished check is not shared";
}

TEST_F(LauncherViewModelTest, AFailedCheckRetriesWithANewCheck) {
  // One failure is scripted; the check after it gets the fake's default answer, which leads to
  // Ready.
  updater_.checks.push_back(
      {std::nullopt, std::make_exception_ptr(UpdaterException("net", UpdaterError::Offline))});
  Await([&] { return vm_->CheckAsync(); });
  EXPECT_EQ(vm_->State(), LauncherState::Error);
  EXPECT_EQ(vm_->ErrorText(), T("ErrorOffline"));
  // In the Error state the main button repeats what failed, here a check, and a success clears the
  // error text.
  Await([&] { return vm_->OnPrimaryAsync(); });
  EXPECT_EQ(updater_.check_calls, 2);
  EXPECT_EQ(vm_->State(), LauncherState::Ready);
  EXPECT_EQ(vm_->ErrorText(), std::nullopt);
}

TEST_F(LauncherViewModelTest, AReleaseForANewerLauncherWithoutANewerBuildEndsInOld) {
  // Both rounds must end alike: with no self-updater at all, and with one whose feed has nothing
  // published.
  for (const bool with_self_updater : {false, true}) {
    SCOPED_TRACE(with_self_updater ? "no newer build published" : "no self-updater");
    MakeViewModel(with_self_updater);
    // The fakes are shared by both rounds, so their counters start over here.
    updater_.check_calls = 0;
    feed_.latest_calls = 0;
    GameCheck too_old = Check(GameState::LauncherTooOld);
    too_old.min_launcher_version = QStringLiteral("2.0.0");
    updater_.checks.push_back({too_old});
    Await([&] { return vm_->StartAsync(false); });
    EXPECT_EQ(vm_->State(), LauncherState::Error);
    EXPECT_EQ(vm_->ErrorText(), T("ErrorLauncherTooOld"));
    EXPECT_EQ(vm_->ErrorCode(), Strings::ErrorCode("OLD-01234567"));
    EXPECT_EQ(vm_->LastCheck(), too_old);
    // The retry is the whole start with a self-update first.
    Await([&] { return vm_->OnPrimaryAsync(); });
    EXPECT_EQ(updater_.check_calls, 2);
    // With a self-updater the feed is asked once when the first check calls for a newer launcher
    // and once more at the start of the retry. Without one it is not asked at all.
    EXPECT_EQ(feed_.latest_calls, with_self_updater ? 2 : 0);
    EXPECT_EQ(vm_->State(), LauncherState::Ready);
  }
}

// The retry of a release that needs a newer launcher starts with a self-update, and the
// state stays Error (the button enabled) while it looks for the build: a second click then
// joins that attempt instead of downloading the build a second time beside it.
TEST_F(LauncherViewModelTest, ASecondRetryDuringItsSelfUpdateJoinsTheFirst) {
  MakeViewModel(true);
  GameCheck too_old = Check(GameState::LauncherTooOld);
  too_old.min_launcher_version = QStringLiteral("2.0.0");
  updater_.checks.push_back({too_old});
  Await([&] { return vm_->StartAsync(false); });
  ASSERT_EQ(vm_->State(), LauncherState::Error);

  feed_.Publish("1.1.0", "build 2");
  // The look-up for a build suspends, which leaves a gap in which the second click can arrive.
  // Without it the first attempt might be past that point already.
  feed_.latest_waits = true;
  platform_.restart_handler = [](selfupdate::SelfUpdater&) { return true; };
  // Both clicks are started inside one pump before either is awaited, so the second meets the
  // first while that is still looking for the build.
  Await([&]() -> QCoro::Task<void> {
    QCoro::Task<void> first = vm_->OnPrimaryAsync();
    EXPECT_TRUE(vm_->PrimaryEnabled());
    QCoro::Task<void> second = vm_->OnPrimaryAsync();
    co_await std::move(first);
    co_await std::move(second);
  });
  // One opened download and one restart show that the second click started nothing of its own.
  EXPECT_EQ(feed_.open_calls, 1);
  EXPECT_EQ(platform_.restart_count, 1);
  EXPECT_TRUE(vm_->Restarting());
}

// A player's request that fails checks again, and that check may ask for a self-update of
// its own (the release still needs a newer launcher): it gets one, and the flow ends.
TEST_F(LauncherViewModelTest, TheCheckAfterAFailedSelfUpdateMayAskForAnother) {
  MakeViewModel(true);
  GameCheck too_old = Check(GameState::LauncherTooOld);
  too_old.min_launcher_version = QStringLiteral("2.0.0");
  // This is the default answer and not a queued one, so the check after the failure also says that
  // the launcher is too old.
  updater_.default_check = {too_old};
  Await([&] { return vm_->StartAsync(false); });
  ASSERT_EQ(vm_->State(), LauncherState::Error);

  feed_.Publish("1.1.0", "build 2");
  feed_.fail_open = true;
  feed_.latest_waits = true;
  // The start above has already asked the feed, so the count begins again to cover the player's
  // request alone.
  feed_.latest_calls = 0;
  Await([&] { return vm_->TrySelfUpdateAsync(true); });
  // One look-up belongs to the player's request and one to the self-update asked for by the check
  // that follows its failure. A third would mean that the flow goes round in circles.
  EXPECT_EQ(feed_.latest_calls, 2);
  EXPECT_EQ(vm_->State(), LauncherState::Error);
  EXPECT_EQ(vm_->ErrorText(), T("ErrorLauncherTooOld"));
  EXPECT_EQ(vm_->SettingsMessage(), T("ErrorLauncherUpdateFailed"));
}

TEST_F(LauncherViewModelTest, AnAcceptedHandOverEndsTheStart) {
  MakeViewModel(true);
  feed_.Publish("1.1.0", "build 2");
  // Returning true stands for a platform that accepted the hand-over to the new build.
  platform_.restart_handler = [](selfupdate::SelfUpdater&) { return true; };
  Await([&] { return vm_->StartAsync(true); });
  EXPECT_TRUE(vm_->Restarting());
  EXPECT_EQ(vm_->State(), LauncherState::SelfUpdating);
  EXPECT_EQ(vm_->StateText(), Strings::SelfUpdateTo("1.1.0"));
  // The self-update comes before the check in this start, so an accepted hand-over leaves the
  // updater uncalled.
  EXPECT_EQ(updater_.check_calls, 0);
}

TEST_F(LauncherViewModelTest, AFailedSelfUpdateReturnsToAKnownState) {
  struct Case {
    const char* name;
    bool check_first;  // the launcher is Ready before the self-update
    bool user;
    bool start_flow;
  };
  const std::vector<Case> cases{
      {"start flow", false, false, true},
      {"from Ready", true, true, false},
      // A player's request while nothing checks any more: going back to Checking without a
      // check would leave the launcher stuck there.
      {"stuck case", false, true, false},
  };
  for (const Case& c : cases) {
    updater_.check_calls = 0;
    MakeViewModel(true);
    feed_.Publish("1.1.0", "build 2");
    feed_.fail_open = true;
    if (c.check_first) Await([&] { return vm_->CheckAsync(); });
    if (c.start_flow) {
      Await([&] { return vm_->StartAsync(true); });
    } else {
      Await([&] { return vm_->TrySelfUpdateAsync(c.user); });
    }
    EXPECT_EQ(vm_->State(), LauncherState::Ready) << c.name;
    EXPECT_FALSE(vm_->ProgressVisible()) << c.name;
    // From Ready there is one check before the self-update and one after its failure, which makes
    // two. The other cases have just the one that follows the failure.
    EXPECT_EQ(updater_.check_calls, c.check_first ? 2 : 1) << c.name;
    // The failure is reported in the settings when the player asked for the update; the start flow
    // stays silent about it.
    EXPECT_EQ(vm_->SettingsMessage(),
              c.user ? std::optional(T("ErrorLauncherUpdateFailed")) : std::nullopt)
        << c.name;
  }
}

// The new build does not fit on the launcher's disk: the player is told to make room there,
// not to check a connection that worked.
TEST_F(LauncherViewModelTest, ASelfUpdateThatMeetsAFullDiskSaysSo) {
  struct Case {
    int error;
    const char* key;
  };
  testing::FaultyFileOperations faults;
  // An exceeded quota is treated like a full disk, since both are cured by making room. A plain
  // input/output error gets the general failure text.
  for (const Case& c :
       {Case{ENOSPC, "ErrorLauncherUpdateDiskSpace"}, Case{EDQUOT, "ErrorLauncherUpdateDiskSpace"},
        Case{EIO, "ErrorLauncherUpdateFailed"}}) {
    SCOPED_TRACE(c.error);
    // The same faulty file operations serve all three rounds, so the failure of the last round is
    // removed before the next is set.
    faults.ClearFailures();
    faults.Fail(testing::FileCall::Write, c.error);
    MakeViewModel(true, faults);
    feed_.Publish("1.1.0", "build 2");
    Await([&] { return vm_->TrySelfUpdateAsync(true); });
    EXPECT_EQ(vm_->SettingsMessage(), T(c.key));
    EXPECT_EQ(platform_.restart_count, 0);
    // The part file must not be left behind, least of all on a disk that is already full.
    EXPECT_FALSE(std::filesystem::exists(self_updater_->PartPath().toStdString()));
  }
}

// Nobody is left to hand over to once the view model is gone (the window closed), so a
// download of a new build stops with it instead of holding a worker until it ends.
TEST_F(LauncherViewModelTest, AViewModelThatGoesStopsItsSelfUpdateDownload) {
  MakeViewModel(true);
  feed_.Publish("1.1.0", "build 2");
  // The stream would hold for five seconds, longer than the two seconds allowed below. Reaching
  // idle in time therefore shows that the download was stopped and did not just run out.
  feed_.hold_download = 5s;
  test::HeldStream::Reset();
  QCoro::Task<bool> update = vm_->TrySelfUpdateAsync(false);
  // The view model must go while a worker is inside the read; destroying it earlier would test a
  // download that has not begun.
  ASSERT_TRUE(SpinUntil([&] { return test::HeldStream::reading.load(); }));
  ASSERT_EQ(vm_->State(), LauncherState::SelfUpdating);

  vm_.reset();
  EXPECT_TRUE(async::BlockingCallPool::Shared().WaitIdle(2s));
  EXPECT_EQ(test::HeldStream::stops.load(), 1);
  // The coroutine itself must end as well, although the object it was started on no longer exists.
  ASSERT_TRUE(SpinUntil([&] { return update.isReady(); }));
  EXPECT_FALSE(std::filesystem::exists(self_updater_->PartPath().toStdString()));
  // If the shorter wait ran out, a worker may still be reading. It gets more time here, before the
  // fixture takes the feed away.
  async::BlockingCallPool::Shared().WaitIdle(10s);
}

// A player may ask for a launcher update while the start's check runs. When that check ends
// during the download of the new build, its answer must not end SelfUpdating: the launcher
// would offer Update or Play while it is about to replace itself. Once the self-update has
// ended without a restart, the launcher shows the folder as it stands: checked again, or by
// the running check when that has not ended yet.
TEST_F(LauncherViewModelTest, ACheckEndingWhileTheLauncherDownloadsItselfWaitsForIt) {
  struct Case {
    const char* name;
    bool check_ends_first;
    int checks;
  };
  // If the check ends first, its answer cannot be shown and a second check follows the failed
  // download, which makes two. If the download ends first, the check still running delivers the
  // state, so one is enough.
  for (const Case c : {Case{"check ends first", true, 2}, Case{"download ends first", false, 1}}) {
    updater_.check_calls = 0;
    MakeViewModel(true);
    // The first answer is held at the gate so that the check spans the download. The second is
    // there for the case that checks again.
    updater_.checks.push_back({Check(GameState::UpdateAvailable), nullptr, true});
    updater_.checks.push_back({Check(GameState::UpdateAvailable)});
    QCoro::Task<void> check = vm_->CheckAsync();
    // The check has to be waiting at the gate before the self-update starts, or the two would not
    // overlap.
    ASSERT_TRUE(SpinUntil([&] { return updater_.gate.PendingDelays() > 0; })) << c.name;
    feed_.Publish("1.1.0", "build 2");
    feed_.hold_download = 10s;
    test::HeldStream::Reset();
    QCoro::Task<bool> update = vm_->TrySelfUpdateAsync(true);
    ASSERT_TRUE(SpinUntil([&] { return test::HeldStream::reading.load(); })) << c.name;

    const auto end_check = [&] {
      updater_.gate.Advance(2h);
      ASSERT_TRUE(SpinUntil([&] { return check.isReady(); })) << c.name;
    };
    if (c.check_ends_first) {
      end_check();
      EXPECT_EQ(vm_->State(), LauncherState::SelfUpdating) << c.name;
      EXPECT_FALSE(vm_->PrimaryEnabled()) << c.name;
    }
    test::HeldStream::released.store(true);  // the download ends short: it fails
    if (!c.check_ends_first) {
      // The progress display going away shows that the failed download has been dealt with while
      // the check is still held.
      ASSERT_TRUE(SpinUntil([&] { return !vm_->ProgressVisible(); })) << c.name;
      end_check();
    }
    ASSERT_TRUE(SpinUntil([&] { return update.isReady(); })) << c.name;
    EXPECT_EQ(updater_.check_calls, c.checks) << c.name;
    EXPECT_EQ(vm_->State(), LauncherState::UpdateAvailable) << c.name;
    EXPECT_EQ(vm_->SettingsMessage(), T("ErrorLauncherUpdateFailed")) << c.name;
    updater_.checks.clear();
  }
}

TEST_F(LauncherViewModelTest, APlayerAskingForAnUpdateLearnsTheLauncherIsCurrent) {
  // Applying a result directly brings the launcher to Ready without a call to the updater.
  vm_->ApplyCheck(Check(GameState::UpToDate));
  Await([&] { return vm_->TrySelfUpdateAsync(true); });
  EXPECT_EQ(vm_->SettingsMessage(), T("LauncherUpdateUnavailable"));
  // The two answers differ on purpose: without a self-updater an update is unavailable, while with
  // one and an empty feed the launcher is up to date.
  MakeViewModel(true);
  vm_->ApplyCheck(Check(GameState::UpToDate));
  Await([&] { return vm_->TrySelfUpdateAsync(true); });
  EXPECT_EQ(vm_->SettingsMessage(), T("LauncherUpToDate"));
  EXPECT_EQ(vm_->State(), LauncherState::Ready);
}

TEST_F(LauncherViewModelTest, ACancelledRunChecksAgainAndAnUnaskedCancellationFails) {
  updater_.default_check = {Check(GameState::UpdateAvailable, "r1", 100)};
  Await([&] { return vm_->CheckAsync(); });
  // The last field holds the run at the gate, so it is still working when the button is pressed
  // again.
  updater_.runs.push_back({{}, false, nullptr, true});
  auto run = vm_->OnPrimaryAsync();
  ASSERT_EQ(vm_->State(), LauncherState::Working);
  EXPECT_EQ(vm_->PrimaryLabel(), T("Cancel"));
  // While a run is working the main button reads Cancel, and this second press cancels it. No gate
  // is advanced, so the run can end through the cancellation alone.
  auto press1 = vm_->OnPrimaryAsync();
  ASSERT_TRUE(SpinUntil([&] { return vm_->OperationTask().IsDone(); }));
  EXPECT_EQ(vm_->State(), LauncherState::UpdateAvailable);
  EXPECT_EQ(updater_.run_actions, std::vector{UpdateAction::Update});
  // One check came before the run and one after its cancellation, which brings back
  // UpdateAvailable instead of an error.
  EXPECT_EQ(updater_.check_calls, 2);
  EXPECT_FALSE(vm_->OperationCancellation().has_value());

  // The run now throws the same exception although nobody pressed Cancel. It must count as a
  // failure, and no further check follows.
  updater_.runs.push_back({{}, false, std::make_exception_ptr(update::OperationCanceled())});
  Await([&] { return vm_->OnPrimaryAsync(); });
  EXPECT_EQ(vm_->State(), LauncherState::Error) << "a time-out is no player's cancel";
  EXPECT_EQ(updater_.check_calls, 2);
}

TEST_F(LauncherViewModelTest, ADiskFailureRetriesTheSameAction) {
  updater_.default_check = {Check(GameState::NotInstalled, std::nullopt, 100)};
  Await([&] { return vm_->CheckAsync(); });
  updater_.runs.push_back(
      {{}, false, std::make_exception_ptr(UpdaterException("full", UpdaterError::DiskSpace))});
  Await([&] { return vm_->OnPrimaryAsync(); });
  EXPECT_EQ(vm_->State(), LauncherState::Error);
  EXPECT_EQ(vm_->ErrorText(), T("ErrorDiskSpace"));
  EXPECT_EQ(vm_->ErrorCode(), Strings::ErrorCode("DISK-01234567"));
  EXPECT_FALSE(vm_->ProgressVisible());
  // After a failed run the button repeats the action of that run, so Install is recorded twice.
  Await([&] { return vm_->OnPrimaryAsync(); });
  EXPECT_EQ(updater_.run_actions, (std::vector{UpdateAction::Install, UpdateAction::Install}));
  // The fake run installs nothing and the default answer still says NotInstalled, so a successful
  // run ends in FirstRun here.
  EXPECT_EQ(vm_->State(), LauncherState::FirstRun);
}

TEST_F(LauncherViewModelTest, ProgressArrivesOnTheViewModelThreadAndLateReportsAreIgnored) {
  updater_.default_check = {Check(GameState::NotInstalled, std::nullopt, 100)};
  Await([&] { return vm_->CheckAsync(); });
  const updater::UpdateProgress report{UpdateStep::Downloading, 50, 100, 1, 2, std::nullopt};
  updater_.runs.push_back({{report}, true, nullptr, true});
  QThread* seen_on = nullptr;
  // The slot notes the thread it is called on, which shows where the view model raised the change.
  QObject::connect(vm_.get(), &LauncherViewModel::ProgressChanged,
                   [&] { seen_on = QThread::currentThread(); });
  auto run = vm_->OnPrimaryAsync();
  // Fifty of 100 bytes is a progress of 0.5. Spinning is needed because the report reaches the
  // view model through the event loop.
  ASSERT_TRUE(SpinUntil([&] { return vm_->Progress() == 0.5; }));
  EXPECT_EQ(seen_on, QThread::currentThread());
  EXPECT_EQ(vm_->StateText(), T("StepDownloading"));
  // Just the start of the line is compared, since a speed and a time left may follow the amounts.
  EXPECT_TRUE(vm_->ProgressDetail().startsWith(
      Strings::ProgressOf(RateMeter::FormatBytes(50), RateMeter::FormatBytes(100))));
  updater_.gate.Advance(1h);
  ASSERT_TRUE(SpinUntil([&] { return vm_->OperationTask().IsDone(); }));

  const QString detail = vm_->ProgressDetail();
  // The run is over, so even a direct call with 90 of 100 bytes must leave the line alone.
  vm_->OnUpdateProgress({UpdateStep::Downloading, 90, 100, 2, 2, std::nullopt});
  EXPECT_EQ(vm_->ProgressDetail(), detail) << "a report after the run changes nothing";
}

TEST_F(LauncherViewModelTest, EachProgressReportRaisesItsNamesInOrderAndLateOnesNone) {
  updater_.default_check = {Check(GameState::NotInstalled, std::nullopt, 100)};
  Await([&] { return vm_->CheckAsync(); });
  updater_.runs.push_back({{}, false, nullptr, true});
  auto run = vm_->OnPrimaryAsync();
  ASSERT_TRUE(SpinUntil([&] { return updater_.run_waiting.load(); }));
  // The receiver is kept beyond the run, so that the end of the test can send a report through it
  // when the run is already over.
  const updater::UpdateProgressReceiver progress = updater_.last_progress;
  ASSERT_TRUE(progress);

  NameRecorder recorder(*vm_);
  std::vector<QThread*> raised_on;
  QObject::connect(vm_.get(), &LauncherViewModel::propertyChanged,
                   [&] { raised_on.push_back(QThread::currentThread()); });
  // The updater reports from its own threads; the loop delivers each report here.
  const auto report_from_a_thread = [&](const updater::UpdateProgress& report) {
    recorder.names.clear();
    // The thread is joined before events are processed, so the report has been posted by then and
    // the recorder is read without a race.
    std::thread([&] { progress->Report(report); }).join();
    QCoreApplication::processEvents();
    return recorder.names;
  };
  const auto of = [](std::int64_t done) {
    return Strings::ProgressOf(RateMeter::FormatBytes(done), RateMeter::FormatBytes(100));
  };
  struct Case {
    const char* name;
    std::chrono::milliseconds later;
    updater::UpdateProgress report;
    QStringList names;
    QString detail;
  };
  const QString dot = QStringLiteral(" \u00B7 ");
  // From 50 to 75 bytes in one second is 25 bytes a second, and the 25 bytes left then take one
  // second more.
  const QString with_rate = of(75) + dot + Strings::Speed(RateMeter::FormatBytes(25)) + dot +
                            Strings::EtaLeft(RateMeter::FormatEta(std::chrono::seconds(1)));
  // A name is expected where its value changes. The second row keeps its step and so raises no
  // StateText, the repeated report raises nothing, and the last row stays at 75 of 100 and so
  // raises no Progress.
  const std::vector<Case> cases{
      {"first report",
       0s,
       {UpdateStep::Downloading, 50, 100, 0, 2, std::nullopt},
       {"Progress", "ProgressDetail", "StateText"},
       of(50)},
      {"more bytes a second later",
       1s,
       {UpdateStep::Downloading, 75, 100, 1, 2, std::nullopt},
       {"Progress", "ProgressDetail"},
       with_rate},
      {"the same report again",
       0s,
       {UpdateStep::Downloading, 75, 100, 1, 2, std::nullopt},
       {},
       with_rate},
      // A new step starts the rate over: no speed until two readings again.
      {"the next step",
       1s,
       {UpdateStep::Applying, 75, 100, 1, 2, std::nullopt},
       {"ProgressDetail", "StateText"},
       of(75)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock moves before the report is sent, because the rate is worked out from the time
    // between two reports.
    clock_.Advance(c.later);
    EXPECT_EQ(report_from_a_thread(c.report), c.names);
    EXPECT_EQ(vm_->ProgressDetail(), c.detail);
    EXPECT_EQ(vm_->StateText(), LauncherViewModel::StepText(c.report.step));
  }
  EXPECT_EQ(vm_->Progress(), 0.75);
  for (QThread* thread : raised_on) EXPECT_EQ(thread, QThread::currentThread());

  updater_.gate.Advance(1h);
  ASSERT_TRUE(SpinUntil([&] { return vm_->OperationTask().IsDone(); }));
  ASSERT_EQ(vm_->State(), LauncherState::FirstRun);
  const QString detail = vm_->ProgressDetail();
  // The kept receiver still takes the report, but with the run finished the view model must raise
  // no name and keep both texts.
  EXPECT_EQ(report_from_a_thread({UpdateStep::Downloading, 90, 100, 2, 2, std::nullopt}),
            QStringList())
      << "a report after the run ended changes nothing";
  EXPECT_EQ(vm_->ProgressDetail(), detail);
  EXPECT_EQ(vm_->StateText(), T("StateFirstRun"));
}

TEST_F(LauncherViewModelTest, AFailedRunKeepsItsAmountsButNotItsSpeedAndTimeLeft) {
  const auto of = [](std::int64_t done) {
    return Strings::ProgressOf(RateMeter::FormatBytes(done), RateMeter::FormatBytes(100));
  };
  struct Case {
    const char* name;
    std::vector<updater::UpdateProgress> reports;  // one a second
    QString shown_while_running;                   // a prefix of the line
    QString shown_after;
  };
  // The first row has two readings and so a speed, which must be cut off when the run fails. One
  // reading gives amounts alone. With no report the line is empty, so starting a run must already
  // have cleared the download size that the check showed.
  const std::vector<Case> cases{
      {"a speed and a time left",
       {{UpdateStep::Downloading, 25, 100, 0, 2, std::nullopt},
        {UpdateStep::Downloading, 50, 100, 1, 2, std::nullopt}},
       of(50) + QStringLiteral(" \u00B7 "),
       of(50)},
      {"amounts alone", {{UpdateStep::Downloading, 25, 100, 0, 2, std::nullopt}}, of(25), of(25)},
      {"no report", {}, QString(), QString()},
  };
  NameRecorder recorder(*vm_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    updater_.default_check = {Check(GameState::NotInstalled, std::nullopt, 100)};
    Await([&] { return vm_->CheckAsync(); });
    // The run waits at the gate and fails as offline once released, which leaves time to send the
    // reports before the failure.
    updater_.runs.push_back(
        {{},
         false,
         std::make_exception_ptr(UpdaterException("down", UpdaterError::Offline)),
         true});
    auto run = vm_->OnPrimaryAsync();
    ASSERT_TRUE(SpinUntil([&] { return updater_.run_waiting.load(); }));
    for (const updater::UpdateProgress& report : c.reports) {
      // One second between reports gives the first row its rate: from 25 to 50 bytes is 25 bytes a
      // second.
      clock_.Advance(1s);
      updater_.last_progress->Report(report);
      QCoreApplication::processEvents();
    }
    EXPECT_TRUE(vm_->ProgressDetail().startsWith(c.shown_while_running))
        << vm_->ProgressDetail().toStdString();
    // Names are cleared just before the run is released, so those seen afterwards belong to the
    // failure.
    recorder.names.clear();
    updater_.gate.Advance(1h);
    ASSERT_TRUE(SpinUntil([&] { return vm_->OperationTask().IsDone(); }));
    ASSERT_EQ(vm_->State(), LauncherState::Error);
    EXPECT_EQ(vm_->ProgressDetail(), c.shown_after);
    // The name may be raised only if the line really changes. That is so in the first row, where
    // the expected prefix ends in the separator and the final text does not.
    EXPECT_EQ(recorder.names.contains("ProgressDetail"), c.shown_after != c.shown_while_running);
  }

  // Outside a run the line keeps what it showed: the download size of the first run.
  updater_.default_check = {Check(GameState::NotInstalled, std::nullopt, 100)};
  Await([&] { return vm_->CheckAsync(); });
  const QString size = vm_->ProgressDetail();
  ASSERT_FALSE(size.isEmpty());
  // No run is active here, so the error must not touch a line that belongs to the last check.
  vm_->ShowError(std::make_exception_ptr(update::IOException("gone")), {});
  EXPECT_EQ(vm_->ProgressDetail(), size);
}

TEST_F(LauncherViewModelTest, SettingsSettersNormaliseTheirValues) {
  struct TextCase {
    const char* text;
    double stored;
    const char* shown;
  };
  // A comma is accepted as the decimal sign, blanks around the number are ignored and one decimal
  // is kept: "1,25" becomes 1.25 and then 1.2. Text that is no number, a negative or infinite
  // value and the overflowing 1e400 become 0.
  for (const TextCase& c : std::vector<TextCase>{{"1,25", 1.2, "1.2"},
                                                 {" 2.5 ", 2.5, "2.5"},
                                                 {"x", 0, "0"},
                                                 {"-3", 0, "0"},
                                                 {"Infinity", 0, "0"},
                                                 {"1e400", 0, "0"},
                                                 {"10", 10, "10"}}) {
    vm_->SetSpeedLimitText(c.text);
    EXPECT_EQ(vm_->SpeedLimitMBps(), c.stored) << c.text;
    EXPECT_EQ(vm_->SpeedLimitText(), c.shown) << c.text;
    // The stored value is checked too, so that an infinite limit cannot reach the settings.
    EXPECT_TRUE(std::isfinite(store_.Load().speed_limit_mbps)) << c.text;
  }
  vm_->SetSpeedLimitMBps(std::numeric_limits<double>::infinity());
  EXPECT_EQ(vm_->SpeedLimitMBps(), 0);

  struct SliderCase {
    double value;
    int stored;
  };
  // Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, and the count stays within 1
  // and 16. The value 1e20 does not fit an int, so the limits must be applied before the
  // conversion. A value that is not a number gives 1.
  for (const SliderCase& c : std::vector<SliderCase>{
           {2.5, 2}, {3.5, 4}, {40, 16}, {1e20, 16}, {-1e20, 1}, {std::nan(""), 1}}) {
    vm_->SetParallelDownloadsSlider(c.value);
    EXPECT_EQ(vm_->ParallelDownloads(), c.stored) << c.value;
  }
}

TEST_F(LauncherViewModelTest, ASetterSavesAndRaisesOnlyOnAChange) {
  NameRecorder recorder(*vm_);
  // Comparing with this count leaves out saves made while the view model was built.
  const int saves = store_.SaveCount();
  vm_->SetParallelDownloadsSlider(6);  // the default
  EXPECT_EQ(store_.SaveCount(), saves);
  EXPECT_TRUE(recorder.names.isEmpty());
  // The count changes from 6 to 8, which means one save and both names, since the slider is
  // derived from the count.
  vm_->SetParallelDownloadsSlider(8);
  EXPECT_EQ(store_.SaveCount(), saves + 1);
  EXPECT_EQ(recorder.names, (QStringList{"ParallelDownloads", "ParallelDownloadsSlider"}));
  recorder.names.clear();
  // The slider shows the stored count, so a count set directly moves it as well.
  vm_->SetParallelDownloads(3);
  EXPECT_EQ(store_.SaveCount(), saves + 2);
  EXPECT_EQ(recorder.names, (QStringList{"ParallelDownloads", "ParallelDownloadsSlider"}));
  recorder.names.clear();
  vm_->SetParallelDownloads(3);
  vm_->SetParallelDownloads(40);
  vm_->SetParallelDownloads(16);
  EXPECT_EQ(recorder.names, (QStringList{"ParallelDownloads", "ParallelDownloadsSlider"}))
      << "40 is clamped to 16, and 16 then changes nothing";
  recorder.names.clear();
  // The limit is 0 already, yet the text name is raised, so a text box can drop what was typed and
  // show the stored form.
  vm_->SetSpeedLimitText("0");
  EXPECT_EQ(recorder.names, QStringList{"SpeedLimitText"}) << "the text is always raised";
  recorder.names.clear();
  // The text box shows the stored limit, so a limit set directly changes its text as well.
  const int before_limit = store_.SaveCount();
  vm_->SetSpeedLimitMBps(2.5);
  EXPECT_EQ(store_.SaveCount(), before_limit + 1);
  EXPECT_EQ(recorder.names, (QStringList{"SpeedLimitMBps", "SpeedLimitText"}));
  EXPECT_EQ(vm_->SpeedLimitText(), "2.5");
  recorder.names.clear();
  vm_->SetSpeedLimitMBps(2.54);
  EXPECT_TRUE(recorder.names.isEmpty()) << "2.54 is rounded to 2.5, which changes nothing";
  EXPECT_EQ(store_.SaveCount(), before_limit + 1);
  // Typing sets the limit, which raises the text as well; the unconditional raise for typed text
  // must not add a second one.
  vm_->SetSpeedLimitText("3");
  EXPECT_EQ(recorder.names, (QStringList{"SpeedLimitMBps", "SpeedLimitText"}))
      << "a typed limit raises its text once";
}

TEST_F(LauncherViewModelTest, AdoptionAsksAndRunsOnTheChosenFolder) {
  updater_.default_check = {Check(GameState::NotInstalled, std::nullopt, 100)};
  Await([&] { return vm_->CheckAsync(); });
  const QString folder = BaseFolder() + "/Old";
  // The preview finds the client in a subfolder of the chosen folder. That subfolder, not the
  // choice itself, must become the install root.
  updater_.preview = {true, -1, -1, folder + "/Client"};

  platform_.next_folder = folder;
  // Declining must leave no trace: no install root is saved and no run is started.
  platform_.confirm_answer = false;
  Await([&] { return vm_->UseExistingAsync(); });
  EXPECT_EQ(vm_->Settings().install_root, std::nullopt);
  EXPECT_TRUE(updater_.run_actions.empty());

  platform_.next_folder = folder;
  platform_.confirm_answer = true;
  Await([&] { return vm_->UseExistingAsync(); });
  EXPECT_EQ(vm_->Settings().install_root, folder + "/Client");
  EXPECT_EQ(updater_.run_actions, std::vector{UpdateAction::Adopt});
  EXPECT_EQ(updater_.run_roots.back(), folder + "/Client");

  MakeViewModel();
  Await([&] { return vm_->CheckAsync(); });
  // The folder now holds no client. The text says so, but the launcher stays in FirstRun, where
  // the player can choose again.
  updater_.preview = {false, 0, 0, std::nullopt};
  platform_.next_folder = folder;
  Await([&] { return vm_->UseExistingAsync(); });
  EXPECT_EQ(vm_->ErrorText(), T("NotAClient"));
  EXPECT_EQ(vm_->State(), LauncherState::FirstRun);
}

TEST_F(LauncherViewModelTest, AFolderInAnotherCaseIsAnotherFolder) {
  Await([&] { return vm_->CheckAsync(); });
  const int checks = updater_.check_calls;
  platform_.next_folder = BaseFolder() + "/Game";
  Await([&] { return vm_->ChangeFolderAsync(); });
  EXPECT_EQ(updater_.check_calls, checks) << "the same folder starts no check";

  NameRecorder recorder(*vm_);
  // The path differs in case alone. It must count as a new folder, which is saved and checked like
  // another path.
  platform_.next_folder = BaseFolder() + "/game";
  Await([&] { return vm_->ChangeFolderAsync(); });
  EXPECT_EQ(vm_->InstallRoot(), BaseFolder() + "/game");
  EXPECT_EQ(store_.Load().install_root, BaseFolder() + "/game");
  EXPECT_EQ(updater_.check_calls, checks + 1);
  // The new root is announced before the names raised by the check that follows.
  EXPECT_EQ(recorder.names.first(), "InstallRoot");
}

TEST_F(LauncherViewModelTest, RepairClosesTheSettingsPanel) {
  // The check comes first because a repair needs an installed release.
  Await([&] { return vm_->CheckAsync(); });
  vm_->SetSettingsOpen(true);
  Await([&] { return vm_->RepairAsync(); });
  EXPECT_FALSE(vm_->SettingsOpen());
  EXPECT_EQ(updater_.run_actions, std::vector{UpdateAction::Repair});
}

TEST_F(LauncherViewModelTest, AFlowNobodyAwaitsStopsWhenTheViewModelIsGone) {
  updater_.checks.push_back({Check(GameState::UpToDate), nullptr, true});
  auto check = vm_->CheckAsync();
  // The check is suspended at the gate when its view model is destroyed. Once released it resumes
  // without its object and has to end by itself; a task that is never ready would make the wait
  // below fail.
  vm_.reset();
  updater_.gate.Advance(1h);
  ASSERT_TRUE(SpinUntil([&] { return check.isReady(); }));
}

}  // namespace
}  // namespace wn6::launcher
