// The view model's long flows: start, check, self-update, the runs on the game folder and
// the folder choices. Each flow keeps a QPointer to the view model and ends at the first
// resumption that finds it gone, so a flow nobody awaits never touches a destroyed object.

#include <QPointer>

#include "launcher/core/async/progress.h"
#include "launcher/core/launch/launch_session_keeper.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/log.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "launcher/core/strings.h"
#include "launcher/core/updater/updater_exception.h"
#include "update/base/errors.h"
#include "update/folder/local_path.h"

namespace wn6::launcher {

using updater::GameCheck;
using updater::GameState;
using updater::UpdateAction;
using updater::UpdaterError;
using updater::UpdaterException;

namespace {

QString Text(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

}  // namespace

QCoro::Task<void> LauncherViewModel::OnPrimaryAsync() {
  switch (state_) {
    case LauncherState::FirstRun:
      co_await RunAction(UpdateAction::Install);
      break;
    case LauncherState::UpdateAvailable:
      co_await RunAction(UpdateAction::Update);
      break;
    case LauncherState::Working: {
      if (operation_cancellation_) operation_cancellation_->request_stop();
      const auto running = operation_task_;
      if (running.IsValid()) co_await running.Get();
      break;
    }
    case LauncherState::Error: {
      const RetryAction retry = retry_action_;
      std::optional<QCoro::Task<void>> task;
      if (retry) task = retry();
      if (task) {
        co_await std::move(*task);
      } else {
        co_await CheckAsync();
      }
      break;
    }
    case LauncherState::Ready:
      co_await PlayAsync();
      break;
    default:
      break;  // the rest wait
  }
}

QCoro::Task<void> LauncherViewModel::StartAsync(bool self_update_first) {
  QPointer<LauncherViewModel> self(this);
  if (self_update_first) {
    const bool restarting = co_await TrySelfUpdateAsync(false);
    if (!self || restarting) co_return;
  }
  co_await CheckAsync();
  if (!self) co_return;
  co_await RefreshGraphicsAsync();
}

QCoro::Task<void> LauncherViewModel::CheckAsync() {
  if (!check_task_.IsValid() || check_task_.IsDone()) {
    check_task_ = async::SharedTask<void>::Start(CheckOnceAsync());
  }
  const auto running = check_task_;
  co_await running.Get();
}

QCoro::Task<void> LauncherViewModel::CheckOnceAsync() {
  QPointer<LauncherViewModel> self(this);
  ChangeTogether([this] {
    SetState(LauncherState::Checking);
    SetErrorText(std::nullopt);
    Set(error_code_, std::optional<QString>(), "ErrorCode");
    SetProgressVisible(false);
    SetProgressDetail(QString());
    SetStateText(Text("StepChecking"));
  });

  std::optional<GameCheck> check;
  std::exception_ptr failure;
  try {
    check = co_await updater_.CheckAsync(GameFolder(), {});
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // A self-update the player asked for while this check ran is downloading the new build:
  // its end checks again, unless it restarts, and until then the launcher offers nothing.
  if (state_ == LauncherState::SelfUpdating) co_return;
  if (failure) {
    ShowError(failure, [this] { return std::optional(CheckAsync()); });
    co_return;
  }
  if (check->state == GameState::LauncherTooOld) {
    last_check_ = check;
    Log::Info(QStringLiteral("release %1 needs launcher %2: self-update first")
                  .arg(check->latest_release.value_or(QString()),
                       check->min_launcher_version.value_or(QString())));
    co_await RequiredSelfUpdateAsync(*check);
    co_return;
  }
  ApplyCheck(*check);
}

QCoro::Task<void> LauncherViewModel::RequiredSelfUpdateAsync(GameCheck check) {
  QPointer<LauncherViewModel> self(this);
  const bool restarting = co_await TrySelfUpdateAsync(false);
  if (!self || restarting) co_return;
  const QString message = QStringLiteral("release %1 needs launcher %2")
                              .arg(check.latest_release.value_or(QString()),
                                   check.min_launcher_version.value_or(QString()));
  ShowError(std::make_exception_ptr(UpdaterException(message, UpdaterError::LauncherTooOld)),
            [this] { return std::optional(StartAsync(true)); });
}

QCoro::Task<bool> LauncherViewModel::TrySelfUpdateAsync(bool user_initiated) {
  QPointer<LauncherViewModel> self(this);
  if (!self_updater_) {
    if (user_initiated) SetSettingsMessage(Text("LauncherUpdateUnavailable"));
    co_return false;
  }
  const LauncherState prior = state_;
  // Only the look for a build, its download and the hand-over are shared: the way back
  // below may wait for a check, and a check may itself ask for a self-update.
  if (!self_update_task_.IsValid() || self_update_task_.IsDone()) {
    self_update_task_ = async::SharedTask<SelfUpdateOutcome>::Start(SelfUpdateOnceAsync());
  }
  const auto running = self_update_task_;
  const SelfUpdateOutcome outcome = co_await running.Get();
  if (!self) co_return false;
  switch (outcome) {
    case SelfUpdateOutcome::Restarting:
      co_return true;
    case SelfUpdateOutcome::NoBuild:
      if (user_initiated) SetSettingsMessage(Text("LauncherUpToDate"));
      co_return false;
    case SelfUpdateOutcome::Failed:
      if (user_initiated) SetSettingsMessage(Text("ErrorLauncherUpdateFailed"));
      break;
    case SelfUpdateOutcome::DiskFull:
      if (user_initiated) SetSettingsMessage(Text("ErrorLauncherUpdateDiskSpace"));
      break;
    case SelfUpdateOutcome::Kept:
      break;
  }
  SetProgressVisible(false);
  if (state_ == LauncherState::SelfUpdating) {
    // Only the start flow, which checks next, may be sent straight back to Checking; a
    // player's request could come after the start's check ended and nothing would leave
    // Checking again.
    if (prior != LauncherState::Checking || user_initiated) {
      // A check still running leaves its answer alone while SelfUpdating shows; this one
      // waits for it, so it must find Checking when it ends.
      if (check_task_.IsValid() && !check_task_.IsDone()) SetState(LauncherState::Checking);
      co_await CheckAsync();
    } else {
      SetState(LauncherState::Checking);
    }
  }
  co_return false;
}

QCoro::Task<LauncherViewModel::SelfUpdateOutcome> LauncherViewModel::SelfUpdateOnceAsync() {
  QPointer<LauncherViewModel> self(this);
  // Stopped with the view model: once it is gone nobody hands over to the new build.
  const std::stop_token alive = lifetime_.get_token();
  try {
    const auto build = co_await self_updater_->CheckAsync(alive);
    if (!self) co_return SelfUpdateOutcome::Kept;
    if (!build) co_return SelfUpdateOutcome::NoBuild;
    SetState(LauncherState::SelfUpdating);
    SetStateText(Strings::SelfUpdateTo(QString::fromStdString(build->version)));
    SetProgressVisible(true);
    auto progress = std::make_shared<async::PostingProgress<selfupdate::DownloadProgress>>(
        this, [this](const selfupdate::DownloadProgress& report) {
          OnDownloadProgress(report.done, report.total);
        });
    co_await self_updater_->DownloadAsync(*build, progress, alive);
    if (!self) co_return SelfUpdateOutcome::Kept;
    if (platform_.RestartIntoNewLauncher(*self_updater_)) {
      restarting_ = true;
      co_return SelfUpdateOutcome::Restarting;
    }
    Log::Warn(QStringLiteral("self-update: restart failed, keeping the current launcher"));
  } catch (...) {
    if (!self) co_return SelfUpdateOutcome::Kept;
    Log::Error(QStringLiteral("self-update failed, keeping the current launcher"),
               std::current_exception());
    co_return update::IsDiskFull(std::current_exception()) ? SelfUpdateOutcome::DiskFull
                                                           : SelfUpdateOutcome::Failed;
  }
  co_return SelfUpdateOutcome::Kept;
}

QCoro::Task<void> LauncherViewModel::RunAction(UpdateAction action) {
  Set(crash_hint_, std::optional<QString>(), "CrashHint");
  operation_task_ = async::SharedTask<void>::Start(RunCoreAsync(action));
  const auto running = operation_task_;
  co_await running.Get();
}

QCoro::Task<void> LauncherViewModel::RunCoreAsync(UpdateAction action) {
  QPointer<LauncherViewModel> self(this);
  const std::stop_source cancellation;
  operation_cancellation_ = cancellation;
  ChangeTogether([this] {
    SetState(LauncherState::Working);
    SetErrorText(std::nullopt);
    Set(error_code_, std::optional<QString>(), "ErrorCode");
    Set(progress_, 0.0, "Progress");
    SetProgressDetail(QString());
    SetProgressVisible(true);
    SetStateText(Text("PleaseWait"));
  });
  last_step_.reset();
  rate_meter_.Reset();

  const QString name = updater::ToString(action);
  Log::Info(QStringLiteral("%1 started (%2 connections, limit %3 MB/s)")
                .arg(name)
                .arg(settings_.parallel_downloads)
                .arg(QLocale::system().toString(settings_.speed_limit_mbps, 'g',
                                                QLocale::FloatingPointShortest)));
  auto progress = std::make_shared<async::PostingProgress<updater::UpdateProgress>>(
      this, [this](const updater::UpdateProgress& report) { OnUpdateProgress(report); });
  const updater::UpdateOptions options{settings_.parallel_downloads, settings_.SpeedLimitBytes()};

  std::exception_ptr failure;
  try {
    co_await updater_.RunAsync(action, GameFolder(), options, progress, cancellation.get_token());
    Log::Info(name + QStringLiteral(" finished"));
  } catch (const update::OperationCanceled&) {
    // Only a cancellation the player asked for is no error: a time-out inside the updater
    // that surfaces as a cancellation must not look like a finished run.
    if (cancellation.stop_requested()) {
      Log::Info(name + QStringLiteral(" cancelled"));
    } else {
      failure = std::current_exception();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The updater makes its last report (the finished one) just before it ends, and the
  // report travels through the event loop: let it count before the check below ends Working.
  co_await progress->Delivered();
  if (!self) co_return;
  if (operation_cancellation_ == cancellation) operation_cancellation_.reset();
  if (failure) {
    ShowError(failure, [this, action] { return std::optional(RunAction(action)); });
    co_return;
  }
  co_await CheckAsync();
}

QCoro::Task<void> LauncherViewModel::RepairAsync() {
  if (!CanRepair()) co_return;
  if (settings_open_) SetSettingsOpen(false);
  co_await RunAction(UpdateAction::Repair);
}

QCoro::Task<void> LauncherViewModel::UseExistingAsync() {
  QPointer<LauncherViewModel> self(this);
  if (state_ != LauncherState::FirstRun) co_return;
  const auto picked = co_await platform_.PickFolderAsync(Text("PickExistingFolder"), QString());
  if (!self || !picked || picked->isEmpty()) co_return;
  QString folder = *picked;

  updater::AdoptPreview preview;
  std::exception_ptr failure;
  try {
    preview = co_await updater_.PreviewAdopt(folder);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    ShowError(failure, [this] { return std::optional(CheckAsync()); });
    co_return;
  }
  if (!preview.looks_like_client) {
    SetErrorText(Text("NotAClient"));
    co_return;
  }
  if (preview.client_folder) folder = *preview.client_folder;
  const QString question =
      preview.files_to_fetch < 0
          ? Strings::AdoptConfirmUnknown(folder)
          : Strings::AdoptConfirm(preview.files_to_fetch,
                                  RateMeter::FormatBytes(preview.download_bytes), folder);
  const bool yes = co_await platform_.ConfirmAsync(Text("AdoptTitle"), question);
  if (!self || !yes) co_return;
  settings_.install_root = folder;
  SaveSettings();
  OnPropertyChanged("InstallRoot");
  Log::Info(QStringLiteral("adopting existing client at ") + folder);
  co_await RunAction(UpdateAction::Adopt);
}

QCoro::Task<void> LauncherViewModel::ChangeFolderAsync() {
  QPointer<LauncherViewModel> self(this);
  if (!CanChangeFolder()) co_return;
  const QString current = GameFolder();
  const auto picked = co_await platform_.PickFolderAsync(Text("PickInstallFolder"), current);
  if (!self || !picked || picked->isEmpty()) co_return;
  // Exact: on this file system "Game" and "game" are two folders.
  if (update::LocalPathsEqual(picked->toStdString(), current.toStdString())) co_return;
  settings_.install_root = *picked;
  SaveSettings();
  OnPropertyChanged("InstallRoot");
  Log::Info(QStringLiteral("install folder set to ") + *picked);
  co_await CheckAsync();
  if (!self) co_return;
  RefreshDxvkStatus();
}

}  // namespace wn6::launcher
