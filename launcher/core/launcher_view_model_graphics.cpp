// The view model's graphics compatibility mode: the GPU, the automatic policy that probes,
// applies and removes the add-on, the player's switch, mode selector and "Check again",
// closing a running game before a change, the step-down after a failed start, and the probe
// sweeps of the headless driver.
//
//   player operation ──(busy? return)──▶ close the game? ──no──▶ message, control reset
//        │                                      │yes
//        ▼                                      ▼
//   SetDxvk / SetDxvkMode / Recheck ──────▶ EnsureDxvkAsync ──▶ graphics lock (one at a time)
//                                                │
//   start-up, play, step-down ──────────────────┘
//        under the lock: off? no game? game running? → stop
//                        index, status, effective mode → none: disable the default
//                        re-key, expiry → busy → choose (manual, pick, probe) → apply
//        always: busy cleared, lock released, status refreshed
//
// Every flow runs on the view model's thread; only the GPU detection and the ending of game
// processes run on worker threads. Each flow keeps a QPointer and stops at the first
// resumption that finds the view model gone.

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "launcher/core/addons/dxvk_auto.h"
#include "launcher/core/addons/dxvk_choice.h"
#include "launcher/core/async/fire_and_forget.h"
#include "launcher/core/async/run_blocking.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/log.h"
#include "launcher/core/strings.h"
#include "update/base/errors.h"
#include "update/format/date_time.h"

namespace wn6::launcher {

using addons::DxvkAuto;
using addons::DxvkKind;
using addons::DxvkProbeResult;
using addons::DxvkProbeStatus;
using addons::DxvkRemoveResult;

namespace {

using namespace std::chrono_literals;

QString Text(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

// The two stored modes that are not manual. IsManualMode treats every other stored string as a
// manual choice, so a new special mode needs a constant here and a test there.
const QString kOff = QStringLiteral("off");
const QString kAuto = QStringLiteral("auto");

// Polls times interval is how long CloseGameForGfxAsync waits for the processes to go: 50 waits of
// 100 ms, about 5 seconds, with one more look after the last wait.
constexpr int kCloseGamePolls = 50;
constexpr auto kCloseGamePoll = 100ms;
// How long a step-down waits for the game's graphics files to come free. The warning logged in
// StepDownAsync spells out "10 s", so the two change together.
constexpr auto kFilesFreeLimit = 10s;
// A crash steps down at once, while a hang has to be seen this many times for the same mode letter
// first.
constexpr int kHangsBeforeStepDown = 2;

QString GameExe(const QString& game_root) { return game_root + QStringLiteral("/wn6.exe"); }

bool HasGameExe(const QString& game_root) { return QFileInfo::exists(GameExe(game_root)); }

// Takes a version text or a stored mode alike, so both can be compared and logged in one form.
QString Letter(const std::optional<QString>& version_or_mode) {
  return DxvkAuto::ModeLetter(version_or_mode);
}

QString VersionText(const update::AddonVersion& version) {
  return QString::fromStdString(version.version);
}

// The mode letter of what lies next to the game: "off", the installed version's letter, or
// "M" for files this launcher did not put there.
QString InstalledLetter(const addons::DxvkStatus& status) {
  switch (status.kind) {
    case DxvkKind::Off:
      return kOff;
    case DxvkKind::Installed:
      return status.version ? Letter(status.version) : QStringLiteral("M");
    case DxvkKind::Manual:
      break;
  }
  return QStringLiteral("M");
}

// The stored time of the first step-down, written as the round-trip form
// "2026-01-31T08:15:00.0000000+00:00".
QString RoundTripUtc(const QDateTime& time) {
  // Qt writes three fractional digits and the form needs seven, hence the four literal zeros:
  // 08:15:00.123 becomes "08:15:00.1230000+00:00". The fixed offset is right only because the time
  // is converted to UTC first.
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
         QStringLiteral("0000+00:00");
}

// The stored time as milliseconds since the epoch, UTC assumed when it has no offset; none
// when it is no date.
std::optional<std::int64_t> StoredUtcMs(const QString& text) {
  std::string value = text.trimmed().toStdString();
  // A sign counts as an offset only after the 'T', because the hyphens of the date would otherwise
  // match. "2026-01-31T08:15:00" gets a "Z" appended, "2026-01-31T08:15:00+01:00" stays as it is,
  // and "2026-01-31" becomes midnight UTC.
  const auto time_at = value.find('T');
  if (time_at != std::string::npos) {
    const std::string time = value.substr(time_at);
    if (time.find_first_of("Zz+-") == std::string::npos) value += 'Z';
  } else {
    value += "T00:00:00Z";
  }
  const std::optional<update::JsonDateTime> parsed = update::ParseIso8601(value);
  if (!parsed) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(parsed->utc.time_since_epoch())
      .count();
}

// Compares the whole text, case included, and gives null when nothing matches. The pointer leads
// into addon.versions, so it is good only while that add-on lives unchanged; callers copy the
// version out before they wait.
const update::AddonVersion* FirstVersion(const update::Addon& addon, const QString& text) {
  for (const update::AddonVersion& version : addon.versions) {
    if (VersionText(version) == text) return &version;
  }
  return nullptr;
}

// Clears a flag when the flow that set it ends, unless the view model is gone by then.
class PlayerOperationMark {
 public:
  PlayerOperationMark(LauncherViewModel* owner, bool& flag) : owner_(owner), flag_(flag) {
    flag_ = true;
  }
  // The flag is a member of the owner, so it may be written only while the owner exists. A flow
  // can be unwound after the view model was destroyed, and the write would then hit freed memory.
  ~PlayerOperationMark() {
    if (owner_) flag_ = false;
  }
  PlayerOperationMark(const PlayerOperationMark&) = delete;
  PlayerOperationMark& operator=(const PlayerOperationMark&) = delete;

 private:
  QPointer<LauncherViewModel> owner_;
  bool& flag_;
};

// Turns a build's exception into an ordinary result, so that one failing build shows up in the
// sweep's report and the sweep goes on to the next.
DxvkProbeResult ErrorResult(const QString& mode, const std::exception& error) {
  return {
      .mode = mode, .status = DxvkProbeStatus::Error, .detail = QString::fromUtf8(error.what())};
}

}  // namespace

// ---- properties -----------------------------------------------------------------------

bool LauncherViewModel::IsManualMode(const std::optional<QString>& mode) {
  // An unset mode is not manual, and neither are "auto" and "off". Anything else is, even a text
  // no listed version matches.
  return mode && *mode != kAuto && *mode != kOff;
}

// Answers whether the add-on belongs on this machine when the player has chosen nothing. An
// unknown card, or a second vendor's card beside it, means no. Next a rule in the index for the
// vendor decides, in either direction, and without one AMD cards get yes. The answer can therefore
// change once the index is loaded.
bool LauncherViewModel::AutoDxvkDefault() const {
  if (!gpu_ || gpu_->other_vendor_beside) return false;
  if (addon_index_cache_) {
    if (const update::Addon* addon = addon_index_cache_->Find("gfx")) {
      if (const std::optional<bool> rule = addon->AutoFor(gpu_->vendor_id)) return *rule;
    }
  }
  return gpu_->IsAmd();
}

// The player's stored mode, "off" included, goes before the default. No value means that neither
// the player nor the default asks for the add-on, which is a different case from "off": it lets
// EnsureUnderLockAsync undo what the default once applied.
std::optional<QString> LauncherViewModel::EffectiveDxvkMode() const {
  if (settings_.dxvk_mode) return settings_.dxvk_mode;
  if (AutoDxvkDefault()) return kAuto;
  return std::nullopt;
}

// While a switch is under way the control shows where it is heading, since the files next to the
// game still show the old state until the work is done.
bool LauncherViewModel::DxvkEnabled() const {
  if (dxvk_switching_) return dxvk_switch_target_;
  return dxvk_.kind != DxvkKind::Off;
}

// The comparison also covers a running switch, because DxvkEnabled then gives the target: asking
// for the same target again starts nothing. The work goes on after this setter returns.
void LauncherViewModel::SetDxvkEnabled(bool on) {
  if (on == DxvkEnabled()) return;
  async::FireAndForget(SetDxvkAsync(on), QStringLiteral("gfx: switch failed"));
}

// Index 0 stands for everything that is not manual, so "off" and unset read as 0 too. A stored "b"
// is found at 1 and gives 2; an unlisted manual text is found at -1 and gives 0.
int LauncherViewModel::DxvkModeIndex() const {
  if (!IsManualMode(settings_.dxvk_mode)) return 0;
  return 1 + QStringList{"a", "b", "c"}.indexOf(*settings_.dxvk_mode);
}

void LauncherViewModel::SetDxvkModeIndex(int index) {
  // The range test protects the lookup in kModes, whose order must match the list in
  // DxvkModeIndex. With "off" stored the index is already 0, so picking 0 leaves the add-on off,
  // while 1 to 3 replace "off" with a manual mode.
  if (index == DxvkModeIndex() || index < 0 || index > 3) return;
  static const char* const kModes[] = {"auto", "a", "b", "c"};
  async::FireAndForget(SetDxvkModeAsync(QString::fromLatin1(kModes[index])),
                       QStringLiteral("gfx: mode change failed"));
}

bool LauncherViewModel::CanChangeDxvk() const {
  return !dxvk_busy_ && state_ != LauncherState::Working && state_ != LauncherState::SelfUpdating;
}

// The first matching case wins: running work, then what lies next to the game, and only with
// nothing there the reason why. A reason taken from the settings would be misleading while files
// are in place.
QString LauncherViewModel::DxvkStatusText() const {
  if (dxvk_busy_) return dxvk_busy_text_;
  switch (dxvk_.kind) {
    case DxvkKind::Installed:
      return Text(IsManualMode(settings_.dxvk_mode) ? "GfxActiveManual" : "GfxActive");
    case DxvkKind::Manual:
      return Text(dxvk_.is_32_bit || dxvk_.partial ? "GfxBroken" : "GfxCustomFiles");
    case DxvkKind::Off:
      break;
  }
  // The pick has three states. Unset means no decision yet, an empty text means builds were probed
  // and none works on this driver, and any other text is the version chosen. Test for a value
  // before testing for empty, here and elsewhere.
  const auto& pick = settings_.dxvk_auto.pick;
  if (EffectiveDxvkMode() == kAuto && pick && pick->isEmpty()) return Text("GfxDriverOld");
  if (settings_.dxvk_mode == kOff || AutoDxvkDefault()) return Text("GfxOff");
  return Text("GfxNotNeeded");
}

// Shows the driver hint when the automatic mode found no working build, nothing is installed, and
// the player has not dismissed the hint. A manual mode hides it, because EffectiveDxvkMode is then
// not "auto".
bool LauncherViewModel::GfxHintVisible() const {
  const auto& pick = settings_.dxvk_auto.pick;
  return EffectiveDxvkMode() == kAuto && pick && pick->isEmpty() && dxvk_.kind == DxvkKind::Off &&
         !settings_.amd_hint_dismissed;
}

// The switch, the status text and the hint are all computed from dxvk_, so they are announced with
// it. A new property that reads dxvk_ has to be added here.
void LauncherViewModel::SetDxvk(addons::DxvkStatus status) {
  if (!Set(dxvk_, std::move(status), "Dxvk")) return;
  OnPropertyChanged("DxvkEnabled");
  OnPropertyChanged("DxvkStatusText");
  OnPropertyChanged("GfxHintVisible");
}

// Set dxvk_busy_text_ before calling this with true: the notification makes the status text be
// read again, and it would otherwise show the wording of the previous work. The commands are told
// as well, so that they re-evaluate whether they can run.
void LauncherViewModel::SetDxvkBusy(bool busy) {
  if (!Set(dxvk_busy_, busy, "DxvkBusy")) return;
  OnPropertyChanged("CanChangeDxvk");
  OnPropertyChanged("DxvkStatusText");
  Notify(&AsyncCommand::RaiseCanExecuteChanged);
}

void LauncherViewModel::SetDxvkMessage(std::optional<QString> message) {
  Set(dxvk_message_, std::move(message), "DxvkMessage");
}

void LauncherViewModel::SetGpu(std::optional<GpuInfo> gpu) {
  if (!Set(gpu_, std::move(gpu), "Gpu")) return;
  OnPropertyChanged("GfxHintVisible");
  OnPropertyChanged("DxvkStatusText");
}

void LauncherViewModel::SetCrashHint(std::optional<QString> hint) {
  Set(crash_hint_, std::move(hint), "CrashHint");
}

// When the folder cannot be read, the last known status stays and the error goes to the log. The
// text and the hint are announced even when the files are unchanged, because they also depend on
// the mode and the pick in the settings.
void LauncherViewModel::RefreshDxvkStatus() {
  try {
    SetDxvk(dxvk_files_.Inspect(GameFolder(), addon_index_cache_));
  } catch (const update::IOException&) {
    Log::Error(QStringLiteral("gfx check failed"), std::current_exception());
  }
  OnPropertyChanged("DxvkStatusText");
  OnPropertyChanged("GfxHintVisible");
}

// Created on first use and kept by the view model, which owns what the returned pointer leads to.
// Without an add-on source there is no cache, so callers must handle null.
addons::DxvkCache* LauncherViewModel::DxvkCache() {
  if (!addon_source_) return nullptr;
  if (!dxvk_cache_) {
    const std::filesystem::path root =
        std::filesystem::path(base_folder_.toStdString()) / "cache" / "gfx";
    dxvk_cache_ =
        std::make_unique<addons::DxvkCache>(*addon_source_, QString::fromStdString(root.string()));
  }
  return dxvk_cache_.get();
}

// The flag of the old on/off switch becomes a mode once: mode "b" when the layer it put
// there is still next to the game.
void LauncherViewModel::MigrateLegacyGraphics() {
  if (!settings_.dxvk_compatibility) return;
  bool ours = false;
  try {
    // Inspected without an index. If the folder cannot be read, the layer counts as not ours and
    // the migration still goes ahead with that answer.
    ours = dxvk_files_.Inspect(GameFolder(), std::nullopt).kind == DxvkKind::Installed;
  } catch (const update::IOException&) {
  }
  if (settings_.MigrateLegacyDxvk(ours)) SaveSettings();
}

// Undoes what the default applied once it no longer covers this graphics card. Only files
// recognised as the launcher's own are removed, and without force. Should Remove throw, the
// settings below keep "applied", so the next EnsureDxvkAsync comes back here.
void LauncherViewModel::DisableAutoDxvk(const QString& game_root) {
  if (dxvk_.kind == DxvkKind::Installed && dxvk_files_.IsOurs(game_root, addon_index_cache_)) {
    const DxvkRemoveResult result = dxvk_files_.Remove(game_root, addon_index_cache_, false);
    Log::Info(QStringLiteral("gfx: automatic mode is off for this graphics card now, remove -> ") +
              addons::ToString(result));
  }
  if (addons::DxvkCache* cache = DxvkCache()) {
    const std::filesystem::path root(cache->Root().toStdString());
    // The error_code forms do not throw on a file system error, so a locked cache file costs a
    // warning and the settings are still reset.
    std::error_code error;
    if (std::filesystem::exists(root, error)) {
      std::filesystem::remove_all(root, error);
      if (error) Log::Warn(QStringLiteral("gfx: cache not removed (LocalFileException)"));
    }
  }
  // Clearing "applied" ends the repetition of this clean-up. Clearing the pick makes a later
  // return of the default probe afresh instead of reusing a choice whose cache is gone.
  settings_.dxvk_auto.applied = false;
  settings_.dxvk_auto.pick.reset();
  SaveSettings();
}

// An exit task that is not valid counts as running, so in doubt the files next to the game are
// left alone.
bool LauncherViewModel::OwnGameRunning() const {
  if (!current_game_) return false;
  const async::SharedTask<int> exit = current_game_->ExitTask();
  return !exit.IsValid() || !exit.IsDone();
}

// Looks for processes by the path of this folder's executable, which also finds a game that was
// not started by this launcher object.
bool LauncherViewModel::MachineGameRunning(const QString& game_root) {
  return !machine_.GameProcesses(GameExe(game_root)).isEmpty();
}

// ---- GPU ------------------------------------------------------------------------------

QCoro::Task<void> LauncherViewModel::DetectGpuAsync() {
  // The file status is refreshed before the slow detection, so it can be shown at once. A known
  // card is not detected again; after a failure or an unknown card gpu_ stays empty and the next
  // call tries once more. Errors end in the log, so callers can simply go on.
  QPointer<LauncherViewModel> self(this);
  RefreshDxvkStatus();
  if (gpu_) co_return;
  try {
    // The worker gets the machine interface and not the view model, whose members belong to its
    // own thread.
    IMachineInfo* machine = &machine_;
    auto job = [machine] { return machine->DetectGpu(); };
    std::optional<GpuInfo> gpu = co_await async::RunBlocking(std::move(job));
    if (!self) co_return;
    SetGpu(gpu);
    if (gpu) {
      Log::Info(QStringLiteral("gpu: ") + gpu->ToString() +
                (gpu->IsAmd() ? QStringLiteral(" (AMD)") : QString()));
    } else {
      Log::Info(QStringLiteral("gpu: unknown"));
    }
  } catch (...) {
    if (!self) co_return;
    Log::Error(QStringLiteral("gpu detection failed"), std::current_exception());
  }
}

// The order matters: the default mode and the GPU key both come from gpu_, so deciding before the
// detection would judge the machine as having no known card.
QCoro::Task<void> LauncherViewModel::RefreshGraphicsAsync() {
  QPointer<LauncherViewModel> self(this);
  co_await DetectGpuAsync();
  if (!self) co_return;
  co_await EnsureDxvkAsync(false);
}

// ---- the automatic policy -------------------------------------------------------------

QCoro::Task<void> LauncherViewModel::EnsureDxvkAsync(bool recheck) {
  // A cheap early exit that spares the wait for the lock. It does not replace the same test under
  // the lock.
  if (settings_.dxvk_mode == kOff) co_return;
  QPointer<LauncherViewModel> self(this);
  // This copy keeps the semaphore alive if the view model is destroyed while the call waits. It is
  // declared before the slot, so on leaving the slot is given back first and the semaphore goes
  // after it.
  const std::shared_ptr<async::OneSlotSemaphore> lock = graphics_lock_;
  async::OneSlotSemaphore::Releaser slot = co_await lock->WaitAsync();
  if (!self) co_return;

  // Filled in by reference, so that it is known even when the work below throws. Only a call that
  // raised the busy state lowers it.
  bool set_busy = false;
  try {
    co_await EnsureUnderLockAsync(recheck, set_busy);
  } catch (...) {
    if (!self) co_return;
    Log::Error(QStringLiteral("gfx: automatic mode failed"), std::current_exception());
    // The one failure here the player can mend: room on the disk for the add-on's files.
    if (update::IsDiskFull(std::current_exception())) SetDxvkMessage(Text("GfxDiskSpace"));
  }
  if (!self) co_return;
  if (set_busy && dxvk_busy_) SetDxvkBusy(false);
  // Given back by hand before the refresh, so handlers of the notifications below run with the
  // lock free.
  slot.Release();
  RefreshDxvkStatus();
  OnPropertyChanged("DxvkEnabled");
  OnPropertyChanged("DxvkModeIndex");
}

QCoro::Task<void> LauncherViewModel::EnsureUnderLockAsync(bool recheck, bool& set_busy) {
  QPointer<LauncherViewModel> self(this);
  // Asked again under the lock: a switch-off while this call waited, or while the index was
  // fetched, must stop the decision rather than reach a choice that has no "off" branch.
  if (settings_.dxvk_mode == kOff) co_return;
  const QString root = GameFolder();
  addons::DxvkCache* cache = DxvkCache();
  // Files are not touched without a game, without an add-on source, or while any game from this
  // folder runs. Each of these ends the call quietly, and a later call looks again.
  if (!HasGameExe(root) || !cache || OwnGameRunning() || MachineGameRunning(root)) co_return;

  if (!addon_index_cache_) {
    addon_index_cache_ = co_await addon_source_->GetIndexAsync(lifetime_.get_token());
    if (!self) co_return;
    if (settings_.dxvk_mode == kOff) co_return;
  }

  // Both steps wait for the index: Inspect uses it to judge the files, and its vendor rule can
  // change the default mode.
  RefreshDxvkStatus();
  const std::optional<QString> mode = EffectiveDxvkMode();
  if (!mode) {
    // Undone only when the default had applied the add-on. Without that mark the files came from
    // somewhere else and stay.
    if (!settings_.dxvk_mode && settings_.dxvk_auto.applied) DisableAutoDxvk(root);
    co_return;
  }
  // Files that cannot be told to be the launcher's own are left to the player. Replacing them
  // takes the switch, where SwitchOnAsync asks first.
  if (dxvk_.kind == DxvkKind::Manual && !dxvk_files_.IsOurs(root, addon_index_cache_)) {
    Log::Info(QStringLiteral("gfx: unknown files next to the game, left alone"));
    co_return;
  }

  DxvkAutoState& state = settings_.dxvk_auto;
  const QString key = DxvkAuto::GpuKey(gpu_);
  std::optional<QString> old_key;
  // Done before the pick is read below, so that the decision rests on the state for the present
  // card and driver. old_key later tells a changed driver from a first run.
  const bool rekeyed = DxvkAuto::Rekey(state, key, old_key);
  if (rekeyed) SaveSettings();

  if (!state.failed.empty() && state.failed_utc) {
    const std::optional<std::int64_t> failed_ms = StoredUtcMs(*state.failed_utc);
    const std::int64_t expiry_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(DxvkAuto::kFailedExpiry).count();
    // Step-downs are forgotten together once the stored time is older than the limit; exactly at
    // the limit they still hold. A time that cannot be parsed does not expire. Failures, hang
    // counts and pick go together, since a pick made while builds were barred may no longer be the
    // best one.
    if (failed_ms && clock_.UtcNow().toMSecsSinceEpoch() - *failed_ms > expiry_ms) {
      Log::Info(QStringLiteral("gfx: earlier step-downs expired, checking again from the top"));
      state.failed.clear();
      state.failed_utc.reset();
      state.hangs.clear();
      state.pick.reset();
      state.fell_back = false;
      SaveSettings();
    }
  }

  // Only the automatic mode probes: when asked to, or when no decision is stored. With pick "b"
  // and no re-check, "b" is applied directly. An empty pick counts as a decision too, so a driver
  // that failed all builds is not probed at every start.
  const bool probe = *mode == kAuto && (recheck || !state.pick);
  dxvk_busy_text_ = Text(probe ? "GfxChecking" : "GfxApplying");
  SetDxvkBusy(true);
  set_busy = true;

  const update::Addon* listed = addon_index_cache_ ? addon_index_cache_->Find("gfx") : nullptr;
  // Without a listing nothing can be chosen, so the files stay as they are. Going on with an empty
  // target would instead remove a working add-on.
  if (!listed) {
    Log::Warn(QStringLiteral("gfx: no index"));
    co_return;
  }
  // A copy: a probe sweep may replace the index while this decision awaits.
  const update::Addon addon = *listed;

  // Left empty, this tells ApplyDxvkAsync to remove the launcher's own files. That happens for an
  // empty pick, for a probe without a winner, and for a chosen version the index does not list.
  std::optional<update::AddonVersion> target;
  if (IsManualMode(mode)) {
    if (const update::AddonVersion* version = FirstVersion(addon, *mode)) target = *version;
  } else if (!probe) {
    if (state.pick && !state.pick->isEmpty()) {
      if (const update::AddonVersion* version = FirstVersion(addon, *state.pick)) target = *version;
    }
  } else {
    const QString reason = recheck                            ? QStringLiteral("re-check")
                           : state.probes.empty() && !old_key ? QStringLiteral("first run")
                                                              : QStringLiteral("new gpu/driver");
    Log::Info(QStringLiteral("gfx: probing (") + reason + QLatin1Char(')'));
    // What the choice needs from outside: fetching a build into the cache, probing it, and a log.
    // The cache is captured as a pointer, as the view model owns it for as long as it lives.
    addons::ChoiceServices services{
        .ensure =
            [cache](const update::AddonVersion& version, std::stop_token token) {
              return cache->EnsureAsync(version, std::move(token));
            },
        .probe = dxvk_probe_,
        .log = [](const QString& line) { Log::Info(line); },
    };
    // The choice records its outcome in state, a reference into the settings, which is why they
    // are saved right after. The check for the view model has to come first, since state is gone
    // with it.
    target = co_await addons::ChooseAsync(&addon, std::move(services), state, GpuVendorId(),
                                          probe_keep_dozen_, lifetime_.get_token());
    if (!self) co_return;
    SaveSettings();
    if (rekeyed && old_key) {
      Log::Info(QStringLiteral("gfx: driver changed ") + *old_key + QStringLiteral(" -> ") + key +
                QStringLiteral(", re-probed, now mode ") +
                (target ? Letter(VersionText(*target)) : kOff));
    }
    // With no target, the pick tells two cases apart: set here means builds were tried and failed,
    // which DxvkStatusText and GfxHintVisible show as an outdated driver.
    if (!target && state.pick) {
      Log::Warn(QStringLiteral(
          "gfx: no mode works on this driver (player told to update the graphics driver)"));
    } else if (!target) {
      // The choice left the pick unset: no build could be tried on this system, which says
      // nothing about the driver, so no driver hint.
      Log::Info(QStringLiteral("gfx: no mode can be tried on this system, add-on stays off"));
    }
  }
  co_await ApplyDxvkAsync(root, std::move(target), *cache);
}

// Brings the files next to the game in line with the decision: with no version it removes,
// otherwise it installs unless the right build is already there. The folder and version are taken
// by value because they must last across the waits; the source is a reference and has to outlive
// the call.
QCoro::Task<void> LauncherViewModel::ApplyDxvkAsync(QString game_root,
                                                    std::optional<update::AddonVersion> version,
                                                    addons::IAddonSource& source) {
  QPointer<LauncherViewModel> self(this);
  // Inspected anew, because probing may have taken a while since the last look.
  const addons::DxvkStatus status = dxvk_files_.Inspect(game_root, addon_index_cache_);
  if (!version) {
    if (status.kind != DxvkKind::Off && dxvk_files_.IsOurs(game_root, addon_index_cache_)) {
      Log::Info(QStringLiteral("gfx: remove -> ") +
                addons::ToString(dxvk_files_.Remove(game_root, addon_index_cache_, false)));
    }
    co_return;
  }
  DxvkAuto::DeleteByProducts(game_root);
  const QString target = Letter(VersionText(*version));
  // Compared by mode letter, not by full version text, so an installed build with the same letter
  // as the target counts as in place and is not installed again.
  const bool in_place = status.kind == DxvkKind::Installed && Letter(status.version) == target;
  if (!in_place) {
    // Checked again right before the write: unknown files may have appeared while the decision was
    // being made.
    if (status.kind == DxvkKind::Manual && !dxvk_files_.IsOurs(game_root, addon_index_cache_)) {
      co_return;
    }
    Log::Info(QStringLiteral("gfx: applying mode ") + target + QStringLiteral(" (was ") +
              InstalledLetter(status) + QLatin1Char(')'));
    co_await dxvk_files_.EnableAsync(game_root, *version, source, addon_index_cache_,
                                     lifetime_.get_token());
    if (!self) co_return;
  }
  // Marks an add-on that is there by default and not by the player's choice. The mark is what
  // later lets EnsureUnderLockAsync remove it when the default changes.
  if (!settings_.dxvk_mode && !settings_.dxvk_auto.applied) {
    settings_.dxvk_auto.applied = true;
    SaveSettings();
  }
}

// ---- the player's operations ----------------------------------------------------------

QCoro::Task<bool> LauncherViewModel::CloseGameForGfxAsync() {
  // Gives true only when no game from this folder runs any more. It gives false when the player
  // refuses or the game does not end, each with a message, and when the view model is gone.
  QPointer<LauncherViewModel> self(this);
  const QString root = GameFolder();
  // A shared copy, so the same game is closed and watched even if current_game_ changes while the
  // question is open.
  const std::shared_ptr<IRunningGame> own = OwnGameRunning() ? current_game_ : nullptr;
  if (!own && !MachineGameRunning(root)) co_return true;

  const bool yes = co_await platform_.ConfirmAsync(Text("GfxTitle"), Text("GfxCloseGame"));
  if (!self) co_return false;
  if (!yes) {
    SetDxvkMessage(Text("GfxGameRunning"));
    co_return false;
  }
  const auto own_runs = [own] {
    if (!own) return false;
    const async::SharedTask<int> exit = own->ExitTask();
    return !exit.IsValid() || !exit.IsDone();
  };
  if (own) {
    Log::Info(
        QStringLiteral("gfx: closing the game (pid %1) at the player's request").arg(own->Pid()));
    // Set before Kill, since the exit can be noticed as soon as the process ends, and it should
    // then already be on record as asked for by the player.
    closed_for_gfx_ = true;
    closed_for_gfx_pid_ = own->Pid();
    own->Kill();
  }
  for (const int pid : machine_.GameProcesses(GameExe(root))) {
    // Already ended above through its own object.
    if (own && pid == own->Pid()) continue;
    Log::Info(QStringLiteral("gfx: closing wn6.exe pid %1 at the player's request").arg(pid));
    // Ending a process waits until it is gone: off this thread.
    IMachineInfo* machine = &machine_;
    auto job = [machine, pid] { machine->KillProcess(pid); };
    co_await async::RunBlocking(std::move(job));
    if (!self) co_return false;
  }
  // Looks before it waits, so a game that is already gone costs no delay. The break sits after the
  // look, so the last wait is still followed by one.
  for (int polls = 0;; ++polls) {
    if (!own_runs() && !MachineGameRunning(root)) co_return true;
    if (polls == kCloseGamePolls) break;
    co_await clock_.Delay(kCloseGamePoll, lifetime_.get_token());
    if (!self) co_return false;
  }
  SetDxvkMessage(Text("GfxCloseItYourself"));
  co_return false;
}

// Lets one player operation run at a time, and none while the automatic mode is busy: marked
// before the first wait, so a second one cannot slip in while this one waits for the game
// to close. An unexpected error ends the operation in the log; the control shows the state
// the operation left behind.
QCoro::Task<void> LauncherViewModel::RunPlayerOperationAsync(
    std::function<QCoro::Task<void>()> body) {
  // A refused operation returns without a message or a queue.
  if (dxvk_busy_ || dxvk_player_operation_) co_return;
  QPointer<LauncherViewModel> self(this);
  const PlayerOperationMark mark(this, dxvk_player_operation_);
  if (dxvk_message_) SetDxvkMessage(std::nullopt);
  try {
    // The body is a lambda that is itself a coroutine and reads its captures after each wait. It
    // stays valid because it is a by-value parameter, held in this coroutine's frame until the
    // body has finished.
    co_await body();
  } catch (const update::OperationCanceled&) {
  } catch (...) {
    if (!self) co_return;
    Log::Error(QStringLiteral("gfx: change failed"), std::current_exception());
  }
}

QCoro::Task<void> LauncherViewModel::SetDxvkAsync(bool on) {
  return RunPlayerOperationAsync([this, on]() -> QCoro::Task<void> {
    QPointer<LauncherViewModel> self(this);
    const bool closed = co_await CloseGameForGfxAsync();
    if (!self) co_return;
    if (!closed) {
      // Nothing changed, but the control already shows the new position. The notification makes it
      // read the true value again.
      OnPropertyChanged("DxvkEnabled");
      co_return;
    }
    const QString root = GameFolder();
    if (on) {
      co_await SwitchOnAsync(root);
    } else {
      co_await RemoveBySwitchAsync(root);
    }
  });
}

QCoro::Task<void> LauncherViewModel::RemoveBySwitchAsync(QString game_root) {
  QPointer<LauncherViewModel> self(this);
  // Stored before any file is touched. An automatic decision that is waiting sees "off" and stops,
  // and the choice is remembered even when the removal fails.
  settings_.dxvk_mode = kOff;
  SaveSettings();
  Log::Info(QStringLiteral("gfx: switched off by the player (remembered)"));
  dxvk_switching_ = true;
  dxvk_switch_target_ = false;
  dxvk_busy_text_ = Text("GfxApplying");
  SetDxvkBusy(true);

  // Holds an unexpected error until the flags below are reset. Leaving at once would keep the busy
  // state set and block every later operation; RunPlayerOperationAsync logs it after the rethrow.
  std::exception_ptr other;
  try {
    DxvkRemoveResult result = dxvk_files_.Remove(game_root, addon_index_cache_, false);
    // The first attempt is made without force, and the player is asked only when it reports a
    // need. After a "no" the files stay and the switch shows on again, while the stored mode
    // remains "off".
    if (result == DxvkRemoveResult::NeedsConfirmation) {
      const bool yes = co_await platform_.ConfirmAsync(Text("GfxTitle"), Text("GfxRemoveUnknown"));
      if (!self) co_return;
      if (yes) result = dxvk_files_.Remove(game_root, addon_index_cache_, true);
    }
    Log::Info(QStringLiteral("gfx: remove -> ") + addons::ToString(result));
  } catch (const update::IOException&) {
    Log::Error(QStringLiteral("gfx: change failed"), std::current_exception());
    SetDxvkMessage(Text("GfxFailed"));
  } catch (...) {
    other = std::current_exception();
  }
  // Cleared before the notifications, because DxvkEnabled gives the target for as long as the
  // switch is marked as running.
  dxvk_switching_ = false;
  dxvk_switch_target_ = false;
  SetDxvkBusy(false);
  RefreshDxvkStatus();
  OnPropertyChanged("DxvkEnabled");
  OnPropertyChanged("DxvkModeIndex");
  if (other) std::rethrow_exception(other);
}

QCoro::Task<void> LauncherViewModel::SwitchOnAsync(QString game_root) {
  QPointer<LauncherViewModel> self(this);
  if (!HasGameExe(game_root)) {
    SetDxvkMessage(Text("GfxNoGame"));
    OnPropertyChanged("DxvkEnabled");
    co_return;
  }
  if (!addon_source_) {
    SetDxvkMessage(Text("GfxUnavailable"));
    OnPropertyChanged("DxvkEnabled");
    co_return;
  }
  RefreshDxvkStatus();
  if (dxvk_.kind == DxvkKind::Manual) {
    // Files of the wrong bitness or an incomplete set are replaced without a question. Complete
    // ones that are not the launcher's own are replaced only after a yes.
    const bool broken = dxvk_.is_32_bit || dxvk_.partial;
    if (!broken && !dxvk_files_.IsOurs(game_root, addon_index_cache_)) {
      const bool yes = co_await platform_.ConfirmAsync(Text("GfxTitle"), Text("GfxReplaceUnknown"));
      if (!self) co_return;
      if (!yes) {
        OnPropertyChanged("DxvkEnabled");
        co_return;
      }
    }
    // Forced, because these files may not be recognised as the launcher's. An error here leaves
    // the flow before the mode is stored, so the player's earlier setting survives.
    dxvk_files_.Remove(game_root, addon_index_cache_, true);
  }
  // A manual mode is kept; "off" and unset become "auto". From here on dxvk_mode has a value,
  // which the log line below relies on.
  if (!IsManualMode(settings_.dxvk_mode)) settings_.dxvk_mode = kAuto;
  SaveSettings();
  Log::Info(QStringLiteral("gfx: switched on (") + *settings_.dxvk_mode + QLatin1Char(')'));

  dxvk_switching_ = true;
  dxvk_switch_target_ = true;
  const DxvkAutoState& state = settings_.dxvk_auto;
  // Switching on by hand is a reason to try again when no build worked before or when the card or
  // driver differs from the stored key. Otherwise the stored pick is used: with pick "b" and the
  // same key, "b" is applied without probing.
  const bool recheck =
      (state.pick && state.pick->isEmpty()) || state.gpu_key != DxvkAuto::GpuKey(gpu_);
  co_await EnsureDxvkAsync(recheck);  // never fails
  if (!self) co_return;
  dxvk_switching_ = false;
  dxvk_switch_target_ = false;

  RefreshDxvkStatus();
  const auto& pick = settings_.dxvk_auto.pick;
  // A general message only when nothing else explains why the add-on is still off: an empty pick
  // already has its own status text, and a message such as the one about disk space says more.
  if (dxvk_.kind == DxvkKind::Off && !(pick && pick->isEmpty()) && !dxvk_message_) {
    SetDxvkMessage(Text("GfxUnavailable"));
  }
  OnPropertyChanged("DxvkEnabled");
}

QCoro::Task<void> LauncherViewModel::SetDxvkModeAsync(QString mode) {
  return RunPlayerOperationAsync([this, mode]() -> QCoro::Task<void> {
    QPointer<LauncherViewModel> self(this);
    const bool closed = co_await CloseGameForGfxAsync();
    if (!self) co_return;
    if (!closed) {
      OnPropertyChanged("DxvkModeIndex");
      co_return;
    }
    // Overwrites "off" as well, so picking a manual mode also switches the add-on on.
    settings_.dxvk_mode = mode;
    SaveSettings();
    Log::Info(QStringLiteral("gfx: mode set to ") +
              (mode == kAuto ? kAuto : QStringLiteral("manual ") + Letter(mode)));
    OnPropertyChanged("DxvkModeIndex");
    // No re-check: going back to "auto" reuses the stored pick if there is one and probes only
    // without it.
    co_await EnsureDxvkAsync(false);
  });
}

QCoro::Task<void> LauncherViewModel::RecheckDxvkAsync() {
  return RunPlayerOperationAsync([this]() -> QCoro::Task<void> {
    QPointer<LauncherViewModel> self(this);
    const bool closed = co_await CloseGameForGfxAsync();
    // A refusal needs no notification here, as this is a button with no position to reset; the
    // message was set by CloseGameForGfxAsync.
    if (!self || !closed) co_return;
    DxvkAutoState& state = settings_.dxvk_auto;
    // Clearing the failed list gives builds that were stepped down from another chance. The stored
    // mode stays as it is, so with "off" the call below ends at once.
    state.pick.reset();
    state.failed.clear();
    state.fell_back = false;
    SaveSettings();
    Log::Info(QStringLiteral("gfx: re-check requested"));
    co_await EnsureDxvkAsync(true);
  });
}

// ---- step-down ------------------------------------------------------------------------

QCoro::Task<bool> LauncherViewModel::StepDownAsync(GfxStartFailure failure, QString failed_mode,
                                                   bool may_restart) {
  QPointer<LauncherViewModel> self(this);
  const bool hang = failure == GfxStartFailure::Hang;
  const QString letter = Letter(failed_mode);
  Log::Warn(QStringLiteral("gfx: mode ") + letter +
            (hang ? QStringLiteral(" hung") : QStringLiteral(" crashed")) +
            QStringLiteral(" the game"));
  // The player's own choice is not replaced; a hint names the failure and the game is not started
  // again.
  if (EffectiveDxvkMode() != kAuto) {
    SetCrashHint(Text("GfxManualFailed"));
    co_return false;
  }

  DxvkAutoState& state = settings_.dxvk_auto;
  int hangs = 0;
  if (hang) {
    // The count is read from the settings file: one below zero, or at the top of its range
    // where one more would overflow, counts as no earlier hang resp. as enough of them.
    std::int32_t& count = state.hangs[letter];
    // The clamp leaves 0 or 1 before the addition, so the result is 1 or 2. A stored -3 counts as
    // 0 and gives 1, the second hang turns 1 into 2, and a huge stored number is cut to 1 and also
    // gives 2.
    count = std::clamp(count, 0, kHangsBeforeStepDown - 1) + 1;
    hangs = count;
  }
  // The first hang may be chance, so the mode is kept and only the count is saved. The hint at the
  // end is still set and a restart is still possible.
  if (hang && hangs < kHangsBeforeStepDown) {
    SaveSettings();
    Log::Info(QStringLiteral("gfx: mode %1 hang %2 of %3, kept")
                  .arg(letter)
                  .arg(hangs)
                  .arg(kHangsBeforeStepDown));
  } else {
    // Failures are recorded under the version text of the index, so that they match its candidates
    // later. If no listed version has this letter, or no index is loaded, the given mode is stored
    // as it came.
    QString entry = failed_mode;
    if (const update::Addon* addon =
            addon_index_cache_ ? addon_index_cache_->Find("gfx") : nullptr) {
      for (const update::AddonVersion& version : addon->versions) {
        if (Letter(VersionText(version)) == letter) {
          entry = VersionText(version);
          break;
        }
      }
    }
    // No build is listed twice, and a later step-down does not move a stored time, so the expiry
    // is not pushed back by each new failure.
    if (!entry.isEmpty() && !DxvkAuto::HasFailed(state, entry)) {
      state.failed.push_back(entry);
      if (!state.failed_utc) state.failed_utc = RoundTripUtc(clock_.UtcNow());
    }
    state.hangs.erase(letter);
    // Without a pick, the EnsureDxvkAsync call below has to probe again, now with this build on
    // the failed list. Saved before the waits, so the failure is remembered even if the launcher
    // is closed meanwhile.
    state.pick.reset();
    state.fell_back = true;
    SaveSettings();

    const QString root = GameFolder();
    async::IClock* clock = &clock_;
    // Captures the clock alone and passes an empty token, so these waits are not tied to the view
    // model's lifetime token.
    addons::DxvkAddon::DelayFunction delay = [clock](std::chrono::milliseconds wait) {
      return clock->Delay(wait, {});
    };
    // A game that is just ending can still hold the files open, and they could not be replaced
    // then. After the limit the flow goes on with a warning.
    const bool free = co_await dxvk_files_.WaitUntilFreeAsync(root, kFilesFreeLimit, delay);
    if (!self) co_return false;
    if (!free) Log::Warn(QStringLiteral("gfx: graphics files still in use after 10 s"));

    co_await EnsureDxvkAsync(false);
    if (!self) co_return false;
    RefreshDxvkStatus();
    // The call above can end without a replacement, for example with no index at hand. The failed
    // build would then still be there and be loaded at the next start, so it counts as stale and
    // is removed if it is the launcher's own.
    const bool stale =
        dxvk_.kind == DxvkKind::Manual ||
        (dxvk_.kind == DxvkKind::Installed && DxvkAuto::HasFailed(state, dxvk_.version));
    if (stale && dxvk_files_.IsOurs(root, addon_index_cache_)) {
      // A failure to remove must not end the step-down: the hint and the answer about a restart
      // are still due.
      try {
        Log::Info(QStringLiteral("gfx: no other mode available now, remove -> ") +
                  addons::ToString(dxvk_files_.Remove(root, addon_index_cache_, false)));
      } catch (const update::IOException&) {
        Log::Warn(QStringLiteral("gfx: could not remove the graphics files (") +
                  QString::fromStdString(update::TypeNameOf(std::current_exception())) +
                  QStringLiteral("); next start tries again"));
      }
      state.applied = false;
      SaveSettings();
      RefreshDxvkStatus();
    }
    Log::Info(QStringLiteral("gfx: stepped down to mode ") +
              (dxvk_.kind == DxvkKind::Installed ? Letter(dxvk_.version) : kOff));
  }
  SetCrashHint(Text(may_restart ? "GfxRestarting" : "GfxStartFailed"));
  co_return may_restart;
}

// ---- probe sweeps ---------------------------------------------------------------------

QCoro::Task<std::vector<DxvkProbeResult>> LauncherViewModel::ProbeAllDxvkAsync() {
  QPointer<LauncherViewModel> self(this);
  std::vector<DxvkProbeResult> results;
  addons::DxvkCache* cache = DxvkCache();
  if (!cache) co_return results;
  try {
    std::optional<update::AddonIndex> fetched =
        co_await addon_source_->GetIndexAsync(lifetime_.get_token());
    if (!self) co_return results;
    // An empty answer does not replace the index already held.
    if (fetched) addon_index_cache_ = std::move(fetched);
  } catch (const update::OperationCanceled&) {
    throw;
  } catch (...) {
    // A sweep is a report: without a fresh index it probes what the stored one lists.
    Log::Error(QStringLiteral("gfx: add-on index not fetched"), std::current_exception());
  }
  // A copy, because each probe below waits and the stored index can be replaced meanwhile.
  std::optional<update::Addon> addon;
  if (addon_index_cache_) {
    if (const update::Addon* listed = addon_index_cache_->Find("gfx")) addon = *listed;
  }
  for (const update::AddonVersion& version : DxvkAuto::OrderCandidates(addon ? &*addon : nullptr)) {
    const QString text = VersionText(version);
    DxvkProbeResult result;
    // One build that cannot be fetched or probed becomes an error entry and the sweep goes on.
    // Cancellation is caught first and passed on, since it is meant to end the whole sweep.
    try {
      const QString folder = co_await cache->EnsureAsync(version, lifetime_.get_token());
      result =
          co_await dxvk_probe_.ProbeAsync(text, folder, probe_keep_dozen_, lifetime_.get_token());
    } catch (const update::OperationCanceled&) {
      throw;
    } catch (const std::exception& error) {
      result = ErrorResult(text, error);
    }
    if (!self) co_return results;
    // Checked against the detected card before logging, so the log line and the returned result
    // agree.
    result = DxvkAuto::CheckAdapter(result, GpuVendorId());
    Log::Info(QStringLiteral("gfx probe ") + result.ToString());
    results.push_back(std::move(result));
  }
  co_return results;
}

// Probes builds from disk instead of the index: each direct subfolder is one build, and its name
// serves as the mode in the report. A missing folder throws, while a folder without subfolders
// gives an empty report.
QCoro::Task<std::vector<DxvkProbeResult>> LauncherViewModel::ProbeFolderAsync(QString folder) {
  QPointer<LauncherViewModel> self(this);
  const QDir dir(folder);
  if (!dir.exists()) {
    throw update::FileNotFoundException("folder not found: " + folder.toStdString(),
                                        folder.toStdString());
  }
  QStringList builds;
  for (const QFileInfo& entry : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    builds.append(entry.absoluteFilePath());
  }
  // Sorted without regard to case, so "B" comes between "a" and "c" and the report has the same
  // order whatever order the file system lists.
  std::stable_sort(builds.begin(), builds.end(), [](const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) < 0;
  });
  std::vector<DxvkProbeResult> results;
  for (const QString& path : builds) {
    const QString mode = QFileInfo(path).fileName();
    DxvkProbeResult result;
    try {
      result =
          co_await dxvk_probe_.ProbeAsync(mode, path, probe_keep_dozen_, lifetime_.get_token());
    } catch (const update::OperationCanceled&) {
      throw;
    } catch (const std::exception& error) {
      result = ErrorResult(mode, error);
    }
    if (!self) co_return results;
    result = DxvkAuto::CheckAdapter(result, GpuVendorId());
    Log::Info(QStringLiteral("gfx probe ") + result.ToString());
    results.push_back(std::move(result));
  }
  co_return results;
}

}  // namespace wn6::launcher
