// The play flow and the watch of the running game. The watch and the graphics report run on
// after PlayAsync returned, awaited by nobody: each keeps a QPointer to the view model and
// ends at the first resumption that finds it gone, and holds the game and its session keeper
// itself, so neither a later play nor the window ending the session frees what they use.

#include <QPointer>
#include <QProcessEnvironment>

#include "launcher/core/addons/dxvk_auto.h"
#include "launcher/core/async/fire_and_forget.h"
#include "launcher/core/async/run_blocking.h"
#include "launcher/core/launch/client_gfx_report.h"
#include "launcher/core/launch/launch_session_keeper.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/log.h"
#include "launcher/core/strings.h"
#include "update/base/errors.h"

namespace wn6::launcher {

using addons::DxvkAuto;
using addons::DxvkKind;
using launch::ClientGfxReport;
using launch::LaunchSessionKeeper;
using launch::ProofOutcome;

namespace {

QString Text(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

// A plain function, so PlayAsync can pass its address to the session keeper as the log callback.
void LogInfo(const QString& line) { Log::Info(line); }

// 36 reads have 35 pauses of 5 s between them, so the report is looked for during about 175 s plus
// the time the reads take.
constexpr int kClientGfxReads = 36;
constexpr std::chrono::seconds kClientGfxPause{5};
constexpr std::chrono::seconds kWatchdogPoll{1};

// Keeps an unset variable (no value) apart from one that is set but empty.
std::optional<QString> InheritedDriversDisable() {
  if (!qEnvironmentVariableIsSet("VK_LOADER_DRIVERS_DISABLE")) return std::nullopt;
  return qEnvironmentVariable("VK_LOADER_DRIVERS_DISABLE");
}

// Negative when `now` lies before `start`.
std::chrono::milliseconds Since(const QDateTime& start, const QDateTime& now) {
  return std::chrono::milliseconds(start.msecsTo(now));
}

// An exception_ptr gives up its type only by being rethrown. `failure` must not be null; PlayAsync
// calls this only after its handler has filled it.
bool IsSessionUnreachable(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const launch::LaunchSessionUnreachableException&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// `mode` tells what lies in the game folder, `choice` what the settings ask for, and the two can
// differ. With no setting and an installed build, `choice` is "default" while `mode` is that
// build's letter; a setting that names a version gives "manual", whereas "M" comes from the
// folder's state.
launch::LaunchGraphics LauncherViewModel::BuildLaunchGraphics() const {
  launch::LaunchGraphics graphics;
  if (gpu_) {
    graphics.gpu = gpu_->name;
    graphics.vendor_id = static_cast<std::int32_t>(gpu_->vendor_id);
    graphics.device_id = static_cast<std::int32_t>(gpu_->device_id);
    graphics.driver = gpu_->driver;
  }
  switch (dxvk_.kind) {
    case DxvkKind::Installed:
      graphics.mode = DxvkAuto::ModeLetter(dxvk_.version);
      break;
    case DxvkKind::Off:
      graphics.mode = QStringLiteral("off");
      break;
    case DxvkKind::Manual:
      graphics.mode = QStringLiteral("M");
      break;
  }
  const std::optional<QString>& mode = settings_.dxvk_mode;
  if (!mode) {
    graphics.choice = QStringLiteral("default");
  } else if (*mode == QLatin1String("auto") || *mode == QLatin1String("off")) {
    graphics.choice = *mode;
  } else {
    graphics.choice = QStringLiteral("manual");
  }
  graphics.fell_back = settings_.dxvk_auto.fell_back;
  return graphics;
}

// False means nothing was hidden: there is no current game, or it has already ended.
bool LauncherViewModel::TryHideWhilePlaying() {
  if (!current_game_ || current_game_->ExitTask().IsDone()) return false;
  platform_.HideWhilePlaying();
  return true;
}

// The member is emptied before the wait, so a second call, or the watch when it finishes, finds no
// session to stop again. The local pointer keeps the keeper alive until StopAsync is done.
QCoro::Task<void> LauncherViewModel::EndSessionAsync() {
  const std::shared_ptr<LaunchSessionKeeper> keeper = std::move(session_keeper_);
  session_keeper_.reset();
  if (keeper) co_await keeper->StopAsync();
}

// Prepares the graphics, opens the session, starts the game and leaves the rest to WatchGameAsync,
// so it returns while the game runs. `restarted` marks the second start after a step-down. Each
// wait can outlast the view model, hence the check of `self` before members are used again.
QCoro::Task<void> LauncherViewModel::PlayAsync(bool restarted) {
  QPointer<LauncherViewModel> self(this);
  const QString entry_point =
      last_check_ && last_check_->entry_point && !last_check_->entry_point->isEmpty()
          ? *last_check_->entry_point
          : QStringLiteral("wn6.exe");
  ChangeTogether([&] {
    // On a restart the hint stays, so what was said about the failed start is not wiped by the
    // next one.
    if (!restarted) Set(crash_hint_, std::optional<QString>(), "CrashHint");
    SetErrorText(std::nullopt);
    Set(error_code_, std::optional<QString>(), "ErrorCode");
    SetState(LauncherState::Playing);
    SetStateText(Text("StepStarting"));
  });

  // Declared outside the try because a handler cannot co_await: it only stores the exception, and
  // the session is stopped and the error shown after it.
  std::shared_ptr<LaunchSessionKeeper> keeper;
  std::exception_ptr failure;
  try {
    co_await EnsureDxvkAsync(false);
    if (!self) co_return;
    // EnsureDxvkAsync may have changed the files, and the environment, the watch decision and the
    // session's graphics are all derived from this status.
    RefreshDxvkStatus();
    const QString root = GameFolder();

    QProcessEnvironment environment;
    std::optional<QString> watched_version;
    if (dxvk_.kind != DxvkKind::Off) {
      const QProcessEnvironment graphics =
          DxvkAuto::GameEnvironment(DxvkAuto::GfxFolder(root), InheritedDriversDisable());
      for (const QString& name : graphics.keys()) environment.insert(name, graphics.value(name));
      // Takes the variable out again after the copy above, so the starter is not given it when
      // this flag is set.
      if (gfx_keep_dozen_) environment.remove(QStringLiteral("VK_LOADER_DRIVERS_DISABLE"));
      DxvkAuto::DeleteByProducts(root);
      // Only a build that is installed, not switched off and backed by an effective mode is
      // watched. An unset setting passes the second test, as an empty optional differs from "off".
      // Without a watched version there is no watchdog, verdict or step-down.
      if (dxvk_.kind == DxvkKind::Installed && settings_.dxvk_mode != QLatin1String("off") &&
          EffectiveDxvkMode()) {
        watched_version = dxvk_.version;
      }
      const QString letter = DxvkAuto::ModeLetter(dxvk_.kind == DxvkKind::Manual
                                                      ? std::optional<QString>(QStringLiteral("?"))
                                                      : dxvk_.version);
      Log::Info(QStringLiteral("gfx: game starts with mode ") + letter +
                (watched_version ? QStringLiteral(" (watched)") : QString()));
    }

    // Opened before the start because the ticket has to be in the environment the game is started
    // with. The result may be null, and the game then starts without a ticket.
    std::unique_ptr<LaunchSessionKeeper> opened = co_await LaunchSessionKeeper::OpenAsync(
        launch_sessions_, BuildLaunchGraphics(), &LogInfo, {},
        launch::LaunchSessionKeeperOptions{.clock = &clock_});
    keeper = std::move(opened);
    if (!self) co_return;
    // The ticket is the game's: it goes into its environment and nowhere else.
    if (keeper) environment.insert(QStringLiteral("HWN6_LAUNCH_TICKET"), keeper->Session().ticket);
    if (const std::optional<QString> folder = HandEndpointsToGame(root)) {
      environment.insert(QStringLiteral("HWN6_ENDPOINTS_DIR"), *folder);
    }

    // With nothing to set, the starter gets no environment at all rather than an empty one.
    std::optional<QProcessEnvironment> given;
    if (!environment.isEmpty()) given = environment;
    std::shared_ptr<IRunningGame> game = co_await starter_.StartAsync(root, entry_point, given);
    if (!self) co_return;
    // Set only once the start has succeeded, so a failure further up leaves both members as they
    // were.
    current_game_ = game;
    session_keeper_ = keeper;
    if (keeper) keeper->Start();
    Log::Info(QStringLiteral("game started (pid %1)").arg(game->Pid()));
    SetStateText(Text("StatePlaying"));
    // The start time is taken here, after the process exists, so preparation and session opening
    // do not count towards its run time.
    async::FireAndForget(
        WatchGameAsync(std::move(game), keeper, clock_.UtcNow(), watched_version, restarted),
        QStringLiteral("watching the game failed"));
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // Reached only on failure: a session opened for a game that did not start is ended before the
  // error is shown.
  if (keeper) {
    co_await keeper->StopAsync();
    if (!self) co_return;
  }
  // For an unreachable session the retry plays again with the same `restarted`; after other
  // failures it runs the check instead.
  if (IsSessionUnreachable(failure)) {
    ShowError(failure, [this, restarted] { return std::optional(PlayAsync(restarted)); });
  } else {
    ShowError(failure, [this] { return std::optional(CheckAsync()); });
  }
}

// Runs in stages: the watchdog for a watched start, the launch proof, the exit, the verdict, the
// cleanup, then a step-down or a check. `failure` is set only for a watched start, and `passed`
// records that the start got far enough.
QCoro::Task<void> LauncherViewModel::WatchGameAsync(std::shared_ptr<IRunningGame> game,
                                                    std::shared_ptr<LaunchSessionKeeper> keeper,
                                                    QDateTime start,
                                                    std::optional<QString> watched_version,
                                                    bool restarted) {
  QPointer<LauncherViewModel> self(this);
  const std::stop_token alive = lifetime_.get_token();
  const QString root = GameFolder();
  const std::int32_t pid = game->Pid();
  // The pid is compared so that a note about another game does not excuse this one. It reads
  // members, so it may be called only after `self` was checked.
  const auto closed_for_gfx = [this, pid] { return closed_for_gfx_ && closed_for_gfx_pid_ == pid; };
  std::optional<GfxStartFailure> failure;
  bool passed = false;
  bool hidden = false;

  std::exception_ptr watch_failure;
  try {
    // The start-up watchdog: a watched start that stops making progress is ended.
    if (watched_version) {
      std::int64_t last_size = -2;
      QDateTime last_progress = start;
      for (;;) {
        if (game->ExitTask().IsDone()) break;
        // A finished proof with another outcome than Consumed does not end the watch; the window
        // and the progress are still looked at.
        if (game->ProofTask().IsDone()) {
          const ProofOutcome early = co_await game->ProofTask().Get();
          if (!self) co_return;
          if (early == ProofOutcome::Consumed) {
            passed = true;
            break;
          }
        }
        if (game->HasGameWindow()) {
          passed = true;
          break;
        }
        // Captures copies, since the worker thread may still be reading after the view model has
        // gone.
        auto read_progress = [root, pid, start] {
          return DxvkAuto::DeviceProgress(root, pid, start);
        };
        const addons::DeviceProgressResult progress =
            co_await async::RunBlocking(std::move(read_progress));
        if (!self) co_return;
        if (progress.passed) {
          passed = true;
          break;
        }
        // A change of size in either direction counts as progress and restarts the limit from now,
        // so a slow start that keeps moving is not ended.
        if (progress.size != last_size) {
          last_size = progress.size;
          last_progress = clock_.UtcNow();
        }
        if (Since(last_progress, clock_.UtcNow()) < DxvkAuto::kWatchdogLimit) {
          co_await clock_.Delay(kWatchdogPoll, alive);
          if (!self) co_return;
          continue;
        }
        // Asked right before the kill, so a game the player is already closing is not recorded as
        // a hang.
        if (closed_for_gfx()) break;
        Log::Warn(QStringLiteral("gfx watchdog: no progress for %1 s, ending pid %2")
                      .arg(DxvkAuto::kWatchdogLimit.count())
                      .arg(pid));
        // Leaves the loop but not the method: the proof and the exit are still awaited below, and
        // the Hang set here keeps the exit from being judged again as a crash.
        failure = GfxStartFailure::Hang;
        game->Kill();
        break;
      }
    }

    const ProofOutcome outcome = co_await game->ProofTask().Get();
    if (!self) co_return;
    Log::Info(QStringLiteral("launch proof: ") + launch::ToString(outcome));
    if (outcome == ProofOutcome::Consumed) {
      passed = true;
      // A game already gone does not hide the window; `hidden` makes sure only a hide done here is
      // undone below.
      if (!game->ExitTask().IsDone()) {
        platform_.HideWhilePlaying();
        hidden = true;
      }
      if (keeper) {
        async::FireAndForget(ReportClientGfxAsync(game, keeper, root, start),
                             QStringLiteral("client gfx"));
      }
    }

    const int code = co_await game->ExitTask().Get();
    if (!self) co_return;
    const std::chrono::milliseconds run_time = Since(start, clock_.UtcNow());
    Log::Info(QStringLiteral("game exited with code %1 after %2 s")
                  .arg(code)
                  .arg(QString::number(static_cast<double>(run_time.count()) / 1000.0, 'f', 0)));

    const bool closed_by_launcher = closed_for_gfx();
    if (closed_by_launcher) {
      Log::Info(QStringLiteral(
          "gfx: the player closed the game to change the graphics setting (not judged)"));
      // Also drops a Hang, in case the player closed the game after the watchdog had decided.
      failure.reset();
    } else if (watched_version && !failure &&
               DxvkAuto::Judge(passed, code, run_time, kCrashWindow) ==
                   addons::StartVerdict::Failed) {
      failure = GfxStartFailure::Crash;
    }
    // A game the launcher ended itself did not crash, however soon it went.
    if (!failure && !closed_by_launcher && code != 0 && run_time < kCrashWindow) {
      Set(crash_hint_, std::optional<QString>(Text("CrashHint")), "CrashHint");
    }
  } catch (...) {
    // Only stored, so the cleanup below still runs when the watch itself fails.
    watch_failure = std::current_exception();
  }
  if (!self) co_return;
  if (watch_failure) Log::Error(QStringLiteral("watching the game failed"), watch_failure);

  if (closed_for_gfx()) ClearClosedForGfx();
  // Only this game's own session, and only while it is still the current one: the window may
  // have ended it already, or a later start may hold another.
  if (keeper && session_keeper_ == keeper) {
    // Emptied before the wait, so EndSessionAsync does not stop the same keeper meanwhile.
    session_keeper_.reset();
    co_await keeper->StopAsync();
    if (!self) co_return;
  }
  // A later play may have put its own game here, and that one must stay.
  if (current_game_ == game) current_game_.reset();
  if (hidden) platform_.RestoreAfterPlaying();
  if (!failure && passed && watched_version) {
    // A start that passed clears the hang entry of its mode; the settings are saved only if there
    // was one.
    if (settings_.dxvk_auto.hangs.erase(DxvkAuto::ModeLetter(watched_version)) > 0) {
      SaveSettings();
    }
  }

  if (!failure) {
    // Another flow may have changed the state meanwhile, and its result is then left alone.
    if (state_ == LauncherState::Playing) co_await CheckAsync();
    co_return;
  }
  bool restart = false;
  std::exception_ptr step_failure;
  try {
    // The last argument is true for a first start and false for a restart. The fallback to an
    // empty version is not reached, because a failure implies a watched version.
    restart = co_await StepDownAsync(*failure, watched_version.value_or(QString()), !restarted);
  } catch (...) {
    step_failure = std::current_exception();
  }
  if (!self) co_return;
  if (step_failure) {
    // A failed step-down leaves the hint and goes on to the check instead of a restart.
    Log::Error(QStringLiteral("gfx: step-down failed"), step_failure);
    Set(crash_hint_, std::optional<QString>(Text("GfxStartFailed")), "CrashHint");
    restart = false;
  }
  if (state_ != LauncherState::Playing) co_return;
  if (restart) {
    Log::Info(QStringLiteral("gfx: starting the game again once with the adjusted mode"));
    // Returns once the second game is running; that one has a watch of its own.
    co_await PlayAsync(true);
  } else {
    co_await CheckAsync();
  }
}

// Reads the client log again and again until a report has its quality, the game ends or the reads
// run out. What was last read is then handed to the keeper.
QCoro::Task<void> LauncherViewModel::ReportClientGfxAsync(
    std::shared_ptr<IRunningGame> game, std::shared_ptr<LaunchSessionKeeper> keeper,
    QString game_folder, QDateTime start) {
  QPointer<LauncherViewModel> self(this);
  const std::stop_token alive = lifetime_.get_token();
  const std::int32_t pid = game->Pid();
  std::optional<ClientGfxReport> report;
  try {
    for (int read = 1; read <= kClientGfxReads; ++read) {
      if (game->ExitTask().IsDone()) break;
      auto read_log = [game_folder, pid, start] {
        return ClientGfxReport::TryRead(game_folder, pid, start);
      };
      report = co_await async::RunBlocking(std::move(read_log));
      if (!self) co_return;
      // A report without quality is incomplete and is read again after the pause; after read 36 it
      // is taken as it is, without another wait.
      if ((report && report->quality) || read == kClientGfxReads) break;
      co_await clock_.Delay(kClientGfxPause, alive);
      if (!self) co_return;
    }
  } catch (const update::IOException&) {
    Log::Warn(QStringLiteral("client gfx: could not read the client log (%1)")
                  .arg(QString::fromStdString(update::TypeNameOf(std::current_exception()))));
    co_return;
  }
  if (!report) {
    Log::Info(QStringLiteral("client gfx: no client log found"));
    co_return;
  }
  Log::Info(QStringLiteral("client gfx: ") + report->ToString());
  // Uses only the keeper this coroutine holds, and leaves a report that was already delivered
  // alone.
  if (!keeper->ClientGfxDelivered()) keeper->SetPendingClientGfx(*report);
}

}  // namespace wn6::launcher
