#pragma once

// The one object behind the launcher window and the headless driver: the state of the primary
// button, every bound property, the commands, and the flows that check, install, update,
// repair, adopt and update the launcher itself. Single-threaded: every member runs on the
// thread that made it (the UI thread, or the headless pump's); progress from worker threads
// is posted there.
//
// Every change a binding can see raises the property's own notify signal and
// propertyChanged(name), in the order of the property table; a flow nobody awaits stops at
// its next resumption when the view model is gone.

#include <QByteArray>
#include <QList>
#include <QObject>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <chrono>
#include <cmath>
#include <functional>

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <qcoro/qcorotask.h>

#include "launcher/core/addons/dxvk_addon.h"
#include "launcher/core/addons/dxvk_cache.h"
#include "launcher/core/addons/dxvk_status.h"
#include "launcher/core/async/one_slot_semaphore.h"
#include "launcher/core/async/shared_task.h"
#include "launcher/core/async_command.h"
#include "launcher/core/config/community_link_item.h"
#include "launcher/core/headless.h"
#include "launcher/core/launcher_services.h"
#include "launcher/core/news/news_item.h"
#include "launcher/core/news/news_markdown.h"
#include "launcher/core/news/news_tab.h"
#include "launcher/core/rate_meter.h"
#include "launcher/core/status/server_status.h"
#include "launcher/core/status/server_status_kind.h"
#include "launcher/core/variant_list.h"
#include "update/format/sem_version.h"

namespace wn6::launcher {

namespace launch {
class LaunchSessionKeeper;
struct LaunchGraphics;
}  // namespace launch

enum class LauncherState {
  Checking = 0,
  FirstRun = 1,
  UpdateAvailable = 2,
  Ready = 3,
  Working = 4,
  Playing = 5,
  Error = 6,
  SelfUpdating = 7,
};

QString ToString(LauncherState state);

#define WN6_VM_PROPERTY(Type, Name) Q_PROPERTY(Type Name READ Name NOTIFY Name##Changed)

class LauncherViewModel final : public QObject, public IHeadlessView {
  Q_OBJECT
  // Declared in the order their changes are announced in; the commands come last.
  Q_PROPERTY(int State READ StateValue NOTIFY StateChanged)
  WN6_VM_PROPERTY(QString, PrimaryLabel)
  WN6_VM_PROPERTY(bool, PrimaryEnabled)
  WN6_VM_PROPERTY(bool, IsFirstRun)
  WN6_VM_PROPERTY(bool, IsWorking)
  WN6_VM_PROPERTY(bool, IsError)
  WN6_VM_PROPERTY(bool, CanChangeFolder)
  WN6_VM_PROPERTY(bool, CanRepair)
  WN6_VM_PROPERTY(QString, StateText)
  Q_PROPERTY(QString ErrorText READ ErrorTextValue NOTIFY ErrorTextChanged)
  Q_PROPERTY(QString ErrorCode READ ErrorCodeValue NOTIFY ErrorCodeChanged)
  Q_PROPERTY(QString CrashHint READ CrashHintValue NOTIFY CrashHintChanged)
  WN6_VM_PROPERTY(QString, InstalledText)
  WN6_VM_PROPERTY(QString, InstallRoot)
  WN6_VM_PROPERTY(double, Progress)
  WN6_VM_PROPERTY(bool, ProgressVisible)
  WN6_VM_PROPERTY(QString, ProgressDetail)
  Q_PROPERTY(int StatusKind READ StatusKindValue NOTIFY StatusKindChanged)
  WN6_VM_PROPERTY(bool, IsOnline)
  WN6_VM_PROPERTY(bool, IsDown)
  WN6_VM_PROPERTY(QString, StatusText)
  Q_PROPERTY(QString MaintenanceText READ MaintenanceTextValue NOTIFY MaintenanceTextChanged)
  WN6_VM_PROPERTY(QString, WebsiteUrl)
  Q_PROPERTY(QString SupportUrl READ SupportUrlValue NOTIFY SupportUrlChanged)
  WN6_VM_PROPERTY(bool, HasSupport)
  Q_PROPERTY(QString SupportNote READ SupportNoteValue NOTIFY SupportNoteChanged)
  Q_PROPERTY(QString NewerLauncherText READ NewerLauncherTextValue NOTIFY NewerLauncherTextChanged)
  WN6_VM_PROPERTY(QString, LauncherVersionText)
  // CommunityLinkItem values.
  Q_PROPERTY(QVariantList CommunityLinks READ CommunityLinksValue NOTIFY CommunityLinksChanged)
  WN6_VM_PROPERTY(bool, HasCommunity)
  Q_PROPERTY(bool SettingsOpen READ SettingsOpen WRITE SetSettingsOpen NOTIFY SettingsOpenChanged)
  Q_PROPERTY(QString SettingsMessage READ SettingsMessageValue NOTIFY SettingsMessageChanged)
  Q_PROPERTY(int ParallelDownloads READ ParallelDownloads WRITE SetParallelDownloads NOTIFY
                 ParallelDownloadsChanged)
  Q_PROPERTY(double ParallelDownloadsSlider READ ParallelDownloadsSlider WRITE
                 SetParallelDownloadsSlider NOTIFY ParallelDownloadsSliderChanged)
  Q_PROPERTY(double SpeedLimitMBps READ SpeedLimitMBps WRITE SetSpeedLimitMBps NOTIFY
                 SpeedLimitMBpsChanged)
  Q_PROPERTY(QString SpeedLimitText READ SpeedLimitText WRITE SetSpeedLimitText NOTIFY
                 SpeedLimitTextChanged)
  Q_PROPERTY(wn6::launcher::addons::DxvkStatus Dxvk READ Dxvk NOTIFY DxvkChanged)
  WN6_VM_PROPERTY(bool, DxvkBusy)
  Q_PROPERTY(bool DxvkEnabled READ DxvkEnabled WRITE SetDxvkEnabled NOTIFY DxvkEnabledChanged)
  WN6_VM_PROPERTY(QStringList, DxvkModeChoices)
  Q_PROPERTY(
      int DxvkModeIndex READ DxvkModeIndex WRITE SetDxvkModeIndex NOTIFY DxvkModeIndexChanged)
  WN6_VM_PROPERTY(bool, CanChangeDxvk)
  Q_PROPERTY(QString DxvkMessage READ DxvkMessageValue NOTIFY DxvkMessageChanged)
  WN6_VM_PROPERTY(QString, DxvkStatusText)
  // A GpuInfo value, or null before an adapter was detected.
  Q_PROPERTY(QVariant Gpu READ GpuValue NOTIFY GpuChanged)
  WN6_VM_PROPERTY(bool, GfxHintVisible)
  WN6_VM_PROPERTY(QList<QObject*>, News)
  WN6_VM_PROPERTY(QList<QObject*>, NewsTabs)
  WN6_VM_PROPERTY(QString, NewsTabKey)
  WN6_VM_PROPERTY(bool, HasNews)
  WN6_VM_PROPERTY(bool, HasNewsInTab)
  WN6_VM_PROPERTY(bool, NewsTabEmpty)
  Q_PROPERTY(QObject* Reader READ ReaderObject NOTIFY ReaderChanged)
  WN6_VM_PROPERTY(bool, ReaderOpen)
  WN6_VM_PROPERTY(bool, ListOpen)
  // NewsBlock values.
  Q_PROPERTY(QVariantList ReaderBlocks READ ReaderBlocksValue NOTIFY ReaderBlocksChanged)
  WN6_VM_PROPERTY(QByteArray, ReaderImage)
  WN6_VM_PROPERTY(bool, HasReaderImage)
  Q_PROPERTY(QObject* Popup READ PopupObject NOTIFY PopupChanged)
  WN6_VM_PROPERTY(bool, PopupOpen)
  Q_PROPERTY(QVariantList PopupBlocks READ PopupBlocksValue NOTIFY PopupBlocksChanged)
  WN6_VM_PROPERTY(QObject*, OpenWebsiteCommand)
  WN6_VM_PROPERTY(QObject*, OpenSupportCommand)
  WN6_VM_PROPERTY(QObject*, OpenCommunityCommand)
  WN6_VM_PROPERTY(QObject*, PrimaryCommand)
  WN6_VM_PROPERTY(QObject*, ChangeFolderCommand)
  WN6_VM_PROPERTY(QObject*, RepairCommand)
  WN6_VM_PROPERTY(QObject*, OpenLogsCommand)
  WN6_VM_PROPERTY(QObject*, ToggleSettingsCommand)
  WN6_VM_PROPERTY(QObject*, CheckLauncherUpdateCommand)
  WN6_VM_PROPERTY(QObject*, DismissAmdHintCommand)
  WN6_VM_PROPERTY(QObject*, OpenSettingsCommand)
  WN6_VM_PROPERTY(QObject*, RecheckDxvkCommand)
  WN6_VM_PROPERTY(QObject*, OpenNewsCommand)
  WN6_VM_PROPERTY(QObject*, CloseReaderCommand)
  WN6_VM_PROPERTY(QObject*, ReadMoreCommand)
  WN6_VM_PROPERTY(QObject*, OpenLinkCommand)
  WN6_VM_PROPERTY(QObject*, SelectNewsTabCommand)
  WN6_VM_PROPERTY(QObject*, DismissPopupCommand)

 public:
  explicit LauncherViewModel(LauncherServices services, QObject* parent = nullptr);
  ~LauncherViewModel() override;
  // Stops every flow and the operation in progress, as the view model's end does: for an
  // exit that must wait for the blocking calls those flows left running.
  void StopFlows();

  // State and presentation.
  LauncherState State() const { return state_; }
  int StateValue() const { return static_cast<int>(state_); }
  QString PrimaryLabel() const;
  bool PrimaryEnabled() const;
  bool IsFirstRun() const { return state_ == LauncherState::FirstRun; }
  bool IsWorking() const { return state_ == LauncherState::Working; }
  bool IsError() const { return state_ == LauncherState::Error; }
  bool CanChangeFolder() const;
  bool CanRepair() const;
  QString StateText() const { return state_text_; }
  const std::optional<QString>& ErrorText() const { return error_text_; }
  QString ErrorTextValue() const { return error_text_.value_or(QString()); }
  const std::optional<QString>& ErrorCode() const { return error_code_; }
  QString ErrorCodeValue() const { return error_code_.value_or(QString()); }
  QString CrashHintValue() const { return crash_hint_.value_or(QString()); }
  QString InstalledText() const { return installed_text_; }
  QString InstallRoot() const;
  double Progress() const { return progress_; }
  bool ProgressVisible() const { return progress_visible_; }
  QString ProgressDetail() const { return progress_detail_; }
  ServerStatusKind StatusKind() const { return status_kind_; }
  int StatusKindValue() const { return static_cast<int>(status_kind_); }
  bool IsOnline() const { return status_kind_ == ServerStatusKind::Online; }
  bool IsDown() const { return status_kind_ == ServerStatusKind::Offline; }
  QString StatusText() const { return status_text_; }
  QString MaintenanceTextValue() const { return maintenance_text_.value_or(QString()); }
  QString WebsiteUrl() const { return website_url_; }
  QString SupportUrlValue() const { return support_url_.value_or(QString()); }
  bool HasSupport() const { return support_url_.has_value(); }
  QString SupportNoteValue() const { return support_note_.value_or(QString()); }
  QString NewerLauncherTextValue() const { return newer_launcher_text_.value_or(QString()); }
  QString LauncherVersionText() const { return launcher_version_text_; }
  bool SettingsOpen() const { return settings_open_; }
  void SetSettingsOpen(bool open);
  const std::optional<QString>& SettingsMessage() const { return settings_message_; }
  QString SettingsMessageValue() const { return settings_message_.value_or(QString()); }

  // Settings of the download.
  int ParallelDownloads() const { return settings_.parallel_downloads; }
  void SetParallelDownloads(int value);
  double ParallelDownloadsSlider() const { return settings_.parallel_downloads; }
  void SetParallelDownloadsSlider(double value);
  double SpeedLimitMBps() const { return settings_.speed_limit_mbps; }
  void SetSpeedLimitMBps(double value);
  QString SpeedLimitText() const;
  void SetSpeedLimitText(const QString& text);
  const LauncherSettings& Settings() const { return settings_; }

  // Graphics (the flows are in launcher_view_model_graphics.cpp).
  const addons::DxvkStatus& Dxvk() const { return dxvk_; }
  bool DxvkBusy() const { return dxvk_busy_; }
  // While a switch of the player's runs, the value it switches to.
  bool DxvkEnabled() const;
  // A value other than the shown one starts SetDxvkAsync, not awaited.
  void SetDxvkEnabled(bool on);
  QStringList DxvkModeChoices() const { return dxvk_mode_choices_; }
  int DxvkModeIndex() const;
  // 0 to 3, other than the shown one, starts SetDxvkModeAsync ("auto", "a", "b", "c").
  void SetDxvkModeIndex(int index);
  bool CanChangeDxvk() const;
  QString DxvkStatusText() const;
  bool GfxHintVisible() const;
  const std::optional<QString>& DxvkMessage() const { return dxvk_message_; }
  QString DxvkMessageValue() const { return dxvk_message_.value_or(QString()); }
  const std::optional<GpuInfo>& Gpu() const { return gpu_; }
  QVariant GpuValue() const { return gpu_ ? QVariant::fromValue(*gpu_) : QVariant(); }
  static bool IsManualMode(const std::optional<QString>& mode);
  bool AutoDxvkDefault() const;
  std::optional<QString> EffectiveDxvkMode() const;
  // Dxvk from what lies next to the game; an unreadable folder is logged and keeps it.
  void RefreshDxvkStatus();
  // The automatic default no longer applies to this card: our files, the cache and the
  // automatic pick go.
  void DisableAutoDxvk(const QString& game_root);
  // Over the add-on source, under "<launcher folder>/cache/gfx"; none without a source.
  addons::DxvkCache* DxvkCache();
  const std::optional<update::AddonIndex>& AddonIndexCache() const { return addon_index_cache_; }
  // The launcher ended its own game (this pid) for a graphics change: its exit is no verdict.
  bool ClosedForGfx() const { return closed_for_gfx_; }
  int ClosedForGfxPid() const { return closed_for_gfx_pid_; }
  void ClearClosedForGfx() {
    closed_for_gfx_ = false;
    closed_for_gfx_pid_ = 0;
  }
  // Probes leave the dzn Vulkan driver enabled ("--gfx-probe-keep-dozen").
  void SetProbeKeepDozen(bool keep) { probe_keep_dozen_ = keep; }

  enum class GfxStartFailure { Hang = 1, Crash = 2 };

  QCoro::Task<void> DetectGpuAsync();
  // GPU detection, then the automatic decision.
  QCoro::Task<void> RefreshGraphicsAsync();
  // The automatic policy: probes, applies or removes the add-on as the setting, the GPU and
  // what was learnt call for. One at a time (the graphics lock); never fails: an error is
  // logged "gfx: automatic mode failed" and the busy flag and status are restored.
  QCoro::Task<void> EnsureDxvkAsync(bool recheck);
  // Puts `version` next to the game (none: removes our files); foreign files stay.
  QCoro::Task<void> ApplyDxvkAsync(QString game_root, std::optional<update::AddonVersion> version,
                                   addons::IAddonSource& source);
  // True when no game of the folder runs (any more); asks the player before closing one.
  QCoro::Task<bool> CloseGameForGfxAsync();
  // The player's switch, mode selector and "Check again"; each returns at once while
  // another graphics operation runs.
  QCoro::Task<void> SetDxvkAsync(bool on);
  QCoro::Task<void> SetDxvkModeAsync(QString mode);
  QCoro::Task<void> RecheckDxvkAsync();
  // After a watched start failed with `failed_mode`: records it and moves to the next mode
  // that works. True when the game should be started once more (`may_restart`).
  QCoro::Task<bool> StepDownAsync(GfxStartFailure failure, QString failed_mode, bool may_restart);
  // Every candidate of the index, probed; the learnt state is not touched.
  QCoro::Task<std::vector<addons::DxvkProbeResult>> ProbeAllDxvkAsync();
  // Every sub-folder of `folder` probed as a build; a missing folder throws.
  QCoro::Task<std::vector<addons::DxvkProbeResult>> ProbeFolderAsync(QString folder);

  QString NewsTabKey() const { return news_tab_key_; }

  // News. Items live on while the reader, the pop-up or a binding still holds them after a
  // refresh replaced the list: they are shared, and the list lets go of them with deleteLater.
  using NewsItemPtr = std::shared_ptr<NewsItem>;
  QList<QObject*> News() const;
  QList<QObject*> NewsTabs() const;
  const std::vector<NewsItemPtr>& AllNews() const { return all_news_; }
  bool HasNews() const { return !all_news_.empty(); }
  bool HasNewsInTab() const { return !news_.empty(); }
  bool NewsTabEmpty() const { return HasNews() && news_.empty(); }
  const NewsItemPtr& Reader() const { return reader_; }
  QObject* ReaderObject() const { return reader_.get(); }
  bool ReaderOpen() const { return reader_ != nullptr; }
  bool ListOpen() const { return reader_ == nullptr; }
  const QList<NewsBlock>& ReaderBlocks() const { return reader_blocks_; }
  QVariantList ReaderBlocksValue() const { return ToVariantList(reader_blocks_); }
  QByteArray ReaderImage() const { return reader_image_.value_or(QByteArray()); }
  bool HasReaderImage() const { return reader_image_ && !reader_image_->isEmpty(); }
  const NewsItemPtr& Popup() const { return popup_; }
  QObject* PopupObject() const { return popup_.get(); }
  bool PopupOpen() const { return popup_ != nullptr; }
  const QList<NewsBlock>& PopupBlocks() const { return popup_blocks_; }
  QVariantList PopupBlocksValue() const { return ToVariantList(popup_blocks_); }
  void ApplyNews(std::vector<std::unique_ptr<NewsItem>> items);
  void RefreshNewsTabs();
  void SelectNewsTab(const QString& key);
  void OpenReader(const NewsItemPtr& item);
  void CloseReader();
  void MarkRead(NewsItem& item);
  void ShowPopup(const NewsItemPtr& item);
  void DismissPopup();
  QCoro::Task<void> LoadReaderImageAsync(NewsItemPtr item, QString address);

  // Commands.
  QObject* PrimaryCommand() const { return primary_command_; }
  QObject* ChangeFolderCommand() const { return change_folder_command_; }
  QObject* RepairCommand() const { return repair_command_; }
  QObject* CheckLauncherUpdateCommand() const { return check_launcher_update_command_; }
  QObject* ToggleSettingsCommand() const { return toggle_settings_command_; }
  QObject* OpenSettingsCommand() const { return open_settings_command_; }
  QObject* OpenLogsCommand() const { return open_logs_command_; }
  QObject* OpenWebsiteCommand() const { return commands_.at("OpenWebsiteCommand"); }
  QObject* OpenSupportCommand() const { return commands_.at("OpenSupportCommand"); }
  QObject* OpenCommunityCommand() const { return commands_.at("OpenCommunityCommand"); }
  QObject* OpenNewsCommand() const { return commands_.at("OpenNewsCommand"); }
  QObject* CloseReaderCommand() const { return commands_.at("CloseReaderCommand"); }
  QObject* ReadMoreCommand() const { return commands_.at("ReadMoreCommand"); }
  QObject* OpenLinkCommand() const { return commands_.at("OpenLinkCommand"); }
  QObject* SelectNewsTabCommand() const { return commands_.at("SelectNewsTabCommand"); }
  QObject* DismissPopupCommand() const { return commands_.at("DismissPopupCommand"); }
  QObject* DismissAmdHintCommand() const { return commands_.at("DismissAmdHintCommand"); }
  QObject* RecheckDxvkCommand() const { return commands_.at("RecheckDxvkCommand"); }
  const QList<CommunityLinkItem>& CommunityLinks() const { return community_links_; }
  QVariantList CommunityLinksValue() const { return ToVariantList(community_links_); }
  bool HasCommunity() const { return !community_links_.isEmpty(); }
  // Link mode of the news link rule with the built-in hosts.
  static bool IsAllowedLink(const QString& address);
  void DismissAmdHint();

  // Internal state read by the headless driver and the tests.
  const std::optional<updater::GameCheck>& LastCheck() const { return last_check_; }
  bool Restarting() const { return restarting_; }
  QString GameFolder() const;
  async::IClock& Clock() const { return clock_; }
  const async::SharedTask<void>& CheckTask() const { return check_task_; }
  const async::SharedTask<void>& OperationTask() const { return operation_task_; }
  const std::optional<std::stop_source>& OperationCancellation() const {
    return operation_cancellation_;
  }
  const std::shared_ptr<IRunningGame>& CurrentGame() const { return current_game_; }
  // Tests only: a game as if this launcher had started it.
  void SetCurrentGameForTest(std::shared_ptr<IRunningGame> game) {
    current_game_ = std::move(game);
  }
  launch::LaunchSessionKeeper* CurrentSessionKeeper() const { return session_keeper_.get(); }
  const std::optional<QString>& CrashHint() const { return crash_hint_; }
  // Tests only: the hint a failed start of the game leaves under the state line.
  void SetCrashHintForTest(QString hint) { SetCrashHint(std::move(hint)); }

  // Presentation.
  using RetryAction = std::function<std::optional<QCoro::Task<void>>()>;
  void ShowError(std::exception_ptr error, RetryAction retry);
  static QString ErrorCodeOf(const std::exception_ptr& error);
  void ApplyCheck(const updater::GameCheck& check);
  void OnUpdateProgress(const updater::UpdateProgress& progress);
  void OnDownloadProgress(std::int64_t done, std::int64_t total);
  static QString StepText(updater::UpdateStep step);
  void SaveSettings();
  // Stores and saves a changed limit and raises "SpeedLimitMBps"; answers whether it changed.
  bool StoreSpeedLimit(double value);

  // Flows.
  QCoro::Task<void> OnPrimaryAsync();
  QCoro::Task<void> StartAsync(bool self_update_first);
  QCoro::Task<void> CheckAsync();
  QCoro::Task<void> RunAction(updater::UpdateAction action);
  QCoro::Task<void> RepairAsync();
  QCoro::Task<void> UseExistingAsync();
  QCoro::Task<void> ChangeFolderAsync();
  // True when this process hands over to a new launcher and the caller must stop.
  // One attempt at a time: a request while one runs (a second click on Retry) waits for that
  // one's answer instead of downloading the build beside it.
  QCoro::Task<bool> TrySelfUpdateAsync(bool user_initiated);
  // Refreshes the server status every `interval` until `token` stops; a failure other than a
  // cancellation is logged and the loop goes on.
  QCoro::Task<void> RunStatusLoopAsync(std::chrono::milliseconds interval, std::stop_token token);
  QCoro::Task<void> RefreshStatusAsync(std::stop_token token);
  void ApplyStatusLinks(const ServerStatus& status);
  // Local "HH:mm" on the local day of `now`, else "ddd d MMM HH:mm".
  static QString FormatMaintenanceTime(const QDateTime& time, const QDateTime& now);
  static constexpr int kMaxMaintenanceDays = 30;

  // Copies the verified endpoint list into "<game>/.hwn6/endpoints" for the game and answers
  // that folder; none without a verified list, or when it cannot be written (logged).
  std::optional<QString> HandEndpointsToGame(const QString& game_folder);
  // Ends the current game's launch session, when there is one (the window closes while the
  // game runs); the game's watch then leaves the session alone.
  QCoro::Task<void> EndSessionAsync();

  // Play and the watch of the running game (launcher_view_model_play.cpp).
  // A game that fails within this time after its start counts as crashed.
  static constexpr std::chrono::seconds kCrashWindow{15};
  // Starts the game with its launch session and environment; `restarted` only for the one
  // automatic start after a graphics step-down (and its retry).
  QCoro::Task<void> PlayAsync(bool restarted = false);
  // Follows `game` to its end, then ends its session and checks the folder again (or starts
  // it once more after a step-down). Started by PlayAsync, awaited by nobody.
  QCoro::Task<void> WatchGameAsync(std::shared_ptr<IRunningGame> game,
                                   std::shared_ptr<launch::LaunchSessionKeeper> keeper,
                                   QDateTime start, std::optional<QString> watched_version,
                                   bool restarted);
  // Reads the game's player log for its graphics report and hands it to the session.
  QCoro::Task<void> ReportClientGfxAsync(std::shared_ptr<IRunningGame> game,
                                         std::shared_ptr<launch::LaunchSessionKeeper> keeper,
                                         QString game_folder, QDateTime start);
  // Hides the window while a started game runs; false when none runs.
  bool TryHideWhilePlaying();
  // The graphics set-up the launch session is told about.
  launch::LaunchGraphics BuildLaunchGraphics() const;
  // "--gfx-keep-dozen": the game keeps the dzn Vulkan driver.
  bool GfxKeepDozen() const { return gfx_keep_dozen_; }
  void SetGfxKeepDozen(bool keep) { gfx_keep_dozen_ = keep; }
  // The graphics flows end game `pid` themselves: its exit is no verdict on the mode.
  void MarkClosedForGfx(int pid) {
    closed_for_gfx_ = true;
    closed_for_gfx_pid_ = pid;
  }

  // IHeadlessView.
  QString HeadlessStateName() const override { return ToString(state_); }
  std::optional<HeadlessCheckSummary> HeadlessLastCheck() const override;
  std::optional<QString> HeadlessErrorText() const override { return error_text_; }

  // Raises `name`'s own notify signal, then propertyChanged(name); inside ChangeTogether,
  // once the whole change is stored.
  void OnPropertyChanged(const char* name);

 signals:
  void propertyChanged(const QString& name);
  void StateChanged();
  void PrimaryLabelChanged();
  void PrimaryEnabledChanged();
  void IsFirstRunChanged();
  void IsWorkingChanged();
  void IsErrorChanged();
  void CanChangeFolderChanged();
  void CanRepairChanged();
  void StateTextChanged();
  void ErrorTextChanged();
  void ErrorCodeChanged();
  void CrashHintChanged();
  void InstalledTextChanged();
  void InstallRootChanged();
  void ProgressChanged();
  void ProgressVisibleChanged();
  void ProgressDetailChanged();
  void StatusKindChanged();
  void IsOnlineChanged();
  void IsDownChanged();
  void StatusTextChanged();
  void MaintenanceTextChanged();
  void WebsiteUrlChanged();
  void SupportUrlChanged();
  void HasSupportChanged();
  void SupportNoteChanged();
  void NewerLauncherTextChanged();
  void LauncherVersionTextChanged();
  void CommunityLinksChanged();
  void HasCommunityChanged();
  void SettingsOpenChanged();
  void SettingsMessageChanged();
  void ParallelDownloadsChanged();
  void ParallelDownloadsSliderChanged();
  void SpeedLimitMBpsChanged();
  void SpeedLimitTextChanged();
  void DxvkChanged();
  void DxvkBusyChanged();
  void DxvkEnabledChanged();
  void DxvkModeChoicesChanged();
  void DxvkModeIndexChanged();
  void CanChangeDxvkChanged();
  void DxvkMessageChanged();
  void DxvkStatusTextChanged();
  void GpuChanged();
  void GfxHintVisibleChanged();
  void NewsChanged();
  void NewsTabsChanged();
  void NewsTabKeyChanged();
  void HasNewsChanged();
  void HasNewsInTabChanged();
  void NewsTabEmptyChanged();
  void ReaderChanged();
  void ReaderOpenChanged();
  void ListOpenChanged();
  void ReaderBlocksChanged();
  void ReaderImageChanged();
  void HasReaderImageChanged();
  void PopupChanged();
  void PopupOpenChanged();
  void PopupBlocksChanged();
  void OpenWebsiteCommandChanged();
  void OpenSupportCommandChanged();
  void OpenCommunityCommandChanged();
  void PrimaryCommandChanged();
  void ChangeFolderCommandChanged();
  void RepairCommandChanged();
  void OpenLogsCommandChanged();
  void ToggleSettingsCommandChanged();
  void CheckLauncherUpdateCommandChanged();
  void DismissAmdHintCommandChanged();
  void OpenSettingsCommandChanged();
  void RecheckDxvkCommandChanged();
  void OpenNewsCommandChanged();
  void CloseReaderCommandChanged();
  void ReadMoreCommandChanged();
  void OpenLinkCommandChanged();
  void SelectNewsTabCommandChanged();
  void DismissPopupCommandChanged();

 private:
  // The one setter rule: store and raise `name` only when the value differs; true then.
  template <typename T>
  bool Set(T& field, T value, const char* name) {
    if (Equal(field, value)) return false;
    field = std::move(value);
    OnPropertyChanged(name);
    return true;
  }
  template <typename T>
  static bool Equal(const T& a, const T& b) {
    return a == b;
  }
  static bool Equal(const double& a, const double& b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
  }

  // Runs `changes` with their notifications held back, then raises them in the order they
  // were made. A listener that reads several properties on one notification (the headless
  // progress lines) then sees the whole change: never a new state beside the old state's
  // text, nor a new step's figures beside the last step's name.
  template <typename F>
  void ChangeTogether(F&& changes) {
    if (held_notices_) {
      std::forward<F>(changes)();
      return;
    }
    held_notices_.emplace();
    try {
      std::forward<F>(changes)();
    } catch (...) {
      RaiseHeldNotices();
      throw;
    }
    RaiseHeldNotices();
  }
  void Notify(std::function<void()> notice);
  void RaiseHeldNotices();
  void RaisePropertyChanged(const QByteArray& name);

  void SetState(LauncherState state);
  void SetErrorText(std::optional<QString> text) { Set(error_text_, std::move(text), "ErrorText"); }
  void SetStateText(QString text) { Set(state_text_, std::move(text), "StateText"); }
  void SetProgressVisible(bool visible) { Set(progress_visible_, visible, "ProgressVisible"); }
  // `amounts` is the line's part without a speed and a time left, when it tells those.
  void SetProgressDetail(QString text, QString amounts = QString()) {
    progress_amounts_ = std::move(amounts);
    Set(progress_detail_, std::move(text), "ProgressDetail");
  }
  void SetSettingsMessage(std::optional<QString> text) {
    Set(settings_message_, std::move(text), "SettingsMessage");
  }

  void SetReaderImage(std::optional<QByteArray> bytes);
  void SetDxvk(addons::DxvkStatus status);
  void SetDxvkBusy(bool busy);
  void SetDxvkMessage(std::optional<QString> message);
  void SetGpu(std::optional<GpuInfo> gpu);
  void SetCrashHint(std::optional<QString> hint);
  void MigrateLegacyGraphics();
  QCoro::Task<void> EnsureUnderLockAsync(bool recheck, bool& set_busy);
  QCoro::Task<void> RunPlayerOperationAsync(std::function<QCoro::Task<void>()> body);
  QCoro::Task<void> RemoveBySwitchAsync(QString game_root);
  QCoro::Task<void> SwitchOnAsync(QString game_root);
  bool OwnGameRunning() const;
  bool MachineGameRunning(const QString& game_root);
  std::uint32_t GpuVendorId() const { return gpu_ ? gpu_->vendor_id : 0; }
  QCoro::Task<void> CheckOnceAsync();
  // How one attempt at a self-update ended; Kept: the running launcher stays (the new one
  // would not start, or the view model went).
  // DiskFull: failed for want of room in the launcher's folder, which the player can free.
  enum class SelfUpdateOutcome { Restarting, NoBuild, Failed, DiskFull, Kept };
  QCoro::Task<SelfUpdateOutcome> SelfUpdateOnceAsync();
  QCoro::Task<void> RequiredSelfUpdateAsync(updater::GameCheck check);
  QCoro::Task<void> RunCoreAsync(updater::UpdateAction action);
  void ApplyProgress(const updater::UpdateProgress& progress);
  void MakeCommands();
  void MakeLinkCommands();
  AsyncCommand* MakeCommand(AsyncCommand::ExecuteFunction execute,
                            AsyncCommand::CanExecuteFunction can_execute = {},
                            bool allow_while_running = false);

  updater::IGameUpdater& updater_;
  IGameStarter& starter_;
  IStatusSource& status_source_;
  ISettingsStore& settings_store_;
  IPlatform& platform_;
  QString base_folder_;
  selfupdate::SelfUpdater* self_updater_;
  async::IClock& clock_;
  addons::IAddonSource* addon_source_;
  std::unique_ptr<addons::DxvkAddon> own_dxvk_files_;
  const addons::DxvkAddon& dxvk_files_;
  std::unique_ptr<IMachineInfo> own_machine_;
  IMachineInfo& machine_;
  std::unique_ptr<launch::ILaunchSessionSource> own_sessions_;
  launch::ILaunchSessionSource& launch_sessions_;
  std::unique_ptr<addons::IDxvkProbe> own_probe_;
  addons::IDxvkProbe& dxvk_probe_;
  std::unique_ptr<INewsImageSource> own_news_images_;
  INewsImageSource& news_images_;
  std::optional<LauncherConfig> config_;

  LauncherSettings settings_;
  std::optional<update::SemVersion> own_version_;
  QString configured_website_;

  LauncherState state_ = LauncherState::Checking;
  QString state_text_;
  std::optional<QString> error_text_;
  std::optional<QString> error_code_;
  std::optional<QString> crash_hint_;
  QString installed_text_;
  double progress_ = 0;
  bool progress_visible_ = false;
  QString progress_detail_;
  // The amounts of a detail line that also tells a speed and a time left; else empty.
  QString progress_amounts_;
  ServerStatusKind status_kind_ = ServerStatusKind::Unknown;
  QString status_text_;
  std::optional<QString> maintenance_text_;
  QString website_url_;
  std::optional<QString> support_url_;
  std::optional<QString> support_note_;
  std::optional<QString> newer_launcher_text_;
  QString launcher_version_text_;
  bool settings_open_ = false;
  std::optional<QString> settings_message_;
  addons::DxvkStatus dxvk_;
  bool dxvk_busy_ = false;
  QString dxvk_busy_text_;
  QStringList dxvk_mode_choices_;
  std::optional<QString> dxvk_message_;
  std::optional<GpuInfo> gpu_;
  // Shared with the flows holding or awaiting it, so a slot handed over after the view model
  // went is released on a live semaphore.
  std::shared_ptr<async::OneSlotSemaphore> graphics_lock_;
  std::optional<update::AddonIndex> addon_index_cache_;
  std::unique_ptr<addons::DxvkCache> dxvk_cache_;
  bool dxvk_switching_ = false;
  bool dxvk_switch_target_ = false;
  // A player operation runs (it may still be waiting for the game to close, not yet busy).
  bool dxvk_player_operation_ = false;
  bool closed_for_gfx_ = false;
  int closed_for_gfx_pid_ = 0;
  bool probe_keep_dozen_ = false;
  QString news_tab_key_;
  std::vector<NewsItemPtr> all_news_;
  std::vector<NewsItemPtr> news_;
  std::vector<std::unique_ptr<NewsTab>> news_tabs_;
  NewsItemPtr reader_;
  QList<NewsBlock> reader_blocks_;
  std::optional<QByteArray> reader_image_;
  NewsItemPtr popup_;
  QList<NewsBlock> popup_blocks_;

  std::optional<updater::GameCheck> last_check_;
  RetryAction retry_action_;
  std::optional<std::stop_source> operation_cancellation_;
  async::SharedTask<void> operation_task_;
  async::SharedTask<void> check_task_;
  async::SharedTask<SelfUpdateOutcome> self_update_task_;
  std::shared_ptr<IRunningGame> current_game_;
  // Shared with the game's watch and its graphics report, which may outlive this keeper's
  // time as the current one.
  std::shared_ptr<launch::LaunchSessionKeeper> session_keeper_;
  bool gfx_keep_dozen_ = false;
  std::optional<updater::UpdateStep> last_step_;
  RateMeter rate_meter_;
  bool restarting_ = false;
  // Set while ChangeTogether runs: the notifications it holds, in order.
  std::optional<std::vector<std::function<void()>>> held_notices_;
  // Stopped when the view model goes; flows nobody awaits see it at their next resumption.
  std::stop_source lifetime_;

  AsyncCommand* primary_command_ = nullptr;
  AsyncCommand* change_folder_command_ = nullptr;
  AsyncCommand* repair_command_ = nullptr;
  AsyncCommand* check_launcher_update_command_ = nullptr;
  AsyncCommand* toggle_settings_command_ = nullptr;
  AsyncCommand* open_settings_command_ = nullptr;
  AsyncCommand* open_logs_command_ = nullptr;
  std::map<std::string, AsyncCommand*> commands_;  // the rest, by property name
  QList<CommunityLinkItem> community_links_;
};

#undef WN6_VM_PROPERTY

}  // namespace wn6::launcher
