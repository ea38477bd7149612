/*
 * Holds the state that a launcher window shows and turns user commands, check results and progress
 * reports into changes of it. The constructor fills in default services, loads and repairs the
 * settings, then builds the commands, whose conditions read the state. SetState announces what is
 * derived from the state. Notices are raised at once or, while held_notices_ is set, queued and
 * raised later in order, so listeners can see related changes together. Settings setters clean the
 * value, compare, store, save and then notify. Failures become a short code, a text and a stored
 * retry action.
 */
#include "launcher/core/launcher_view_model.h"

#include <QLocale>
#include <QMetaMethod>

#include <algorithm>
#include <climits>
#include <typeinfo>

#include "launcher/core/launch/launch_session.h"
#include "launcher/core/launch/launch_session_keeper.h"
#include "launcher/core/log.h"
#include "launcher/core/news/news_links.h"
#include "launcher/core/news/news_logic.h"
#include "launcher/core/strings.h"
#include "launcher/core/updater/updater_exception.h"
#include "update/base/errors.h"

namespace wn6::launcher {

using updater::GameCheck;
using updater::GameState;
using updater::UpdaterError;
using updater::UpdaterException;
using updater::UpdateStep;

namespace {

QString Text(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

// Gives the configured address only if it passes the link check against the built-in hosts, and
// the built-in default otherwise. OpenWebsiteCommand relies on this when it opens the configured
// website without checking it again.
QString ConfiguredWebsite(const std::optional<LauncherConfig>& config) {
  if (config) {
    const QString website = QString::fromStdString(config->Website().ToString());
    if (NewsLinks::IsAllowed(website, NewsLinks::BuiltInHosts(), false)) return website;
  }
  return QString::fromStdString(LauncherConfig().Website().ToString());
}

// Rounds half to even like the slider's binding expects, and saturates where an int ends.
int SliderToInt(double value) {
  // NaN has to go first: every range comparison below is false for it, and converting it to int is
  // undefined.
  if (std::isnan(value)) return 0;
  // In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(value);
  // The bound is one past INT_MAX and exact as a double. A cast of a value outside the int range
  // would be undefined, so it is caught before the cast.
  if (rounded >= 2147483648.0) return INT_MAX;
  // Strictly less, because -2147483648 itself still fits an int.
  if (rounded < -2147483648.0) return INT_MIN;
  return static_cast<int>(rounded);
}

}  // namespace

QString ToString(LauncherState state) {
  switch (state) {
    case LauncherState::Checking:
      return QStringLiteral("Checking");
    case LauncherState::FirstRun:
      return QStringLiteral("FirstRun");
    case LauncherState::UpdateAvailable:
      return QStringLiteral("UpdateAvailable");
    case LauncherState::Ready:
      return QStringLiteral("Ready");
    case LauncherState::Working:
      return QStringLiteral("Working");
    case LauncherState::Playing:
      return QStringLiteral("Playing");
    case LauncherState::Error:
      return QStringLiteral("Error");
    case LauncherState::SelfUpdating:
      return QStringLiteral("SelfUpdating");
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new state lacks a case.
  return QString::number(static_cast<int>(state));
}

// For each optional service an own_ pointer holds the default, and the reference beside it binds
// either to the given service or to that default. Members are initialised in the order the class
// declares them, so each own_ pointer must be declared before the reference that may bind to it.
LauncherViewModel::LauncherViewModel(LauncherServices services, QObject* parent)
    : QObject(parent),
      updater_(services.updater),
      starter_(services.starter),
      status_source_(services.status_source),
      settings_store_(services.settings_store),
      platform_(services.platform),
      base_folder_(std::move(services.base_folder)),
      self_updater_(services.self_updater),
      clock_(services.clock ? *services.clock : async::SystemClock::Instance()),
      addon_source_(services.addon_source),
      own_dxvk_files_(services.dxvk_files ? nullptr : std::make_unique<addons::DxvkAddon>()),
      dxvk_files_(services.dxvk_files ? *services.dxvk_files : *own_dxvk_files_),
      own_machine_(services.machine ? nullptr : std::make_unique<NullMachine>()),
      machine_(services.machine ? *services.machine : *own_machine_),
      own_sessions_(services.launch_sessions ? nullptr
                                             : std::make_unique<launch::NoLaunchSessions>()),
      launch_sessions_(services.launch_sessions ? *services.launch_sessions : *own_sessions_),
      own_probe_(services.dxvk_probe ? nullptr : std::make_unique<addons::AssumeWorksProbe>()),
      dxvk_probe_(services.dxvk_probe ? *services.dxvk_probe : *own_probe_),
      own_news_images_(services.news_images ? nullptr : std::make_unique<NoNewsImages>()),
      news_images_(services.news_images ? *services.news_images : *own_news_images_),
      graphics_lock_(std::make_shared<async::OneSlotSemaphore>()) {
  // Copied, so later changes to the caller's configuration are not seen here.
  if (services.config) config_ = *services.config;
  dxvk_mode_choices_ = {Text("GfxModeAuto"), Strings::GfxModeName(QStringLiteral("A")),
                        Strings::GfxModeName(QStringLiteral("B")),
                        Strings::GfxModeName(QStringLiteral("C"))};

  settings_ = settings_store_.Load();
  settings_.Normalize();
  // Saving waits until MigrateLegacyGraphics has run, so the one file written for a changed ID
  // also holds whatever that call left in the settings.
  const bool device_id_changed = settings_.EnsureDeviceId();
  MigrateLegacyGraphics();
  if (device_id_changed) SaveSettings();

  launcher_version_text_ = Strings::LauncherVersion(services.launcher_version);
  own_version_ = update::SemVersion::TryParse(services.launcher_version.toStdString());
  configured_website_ = ConfiguredWebsite(config_);
  website_url_ = configured_website_;
  installed_text_ = Text("NotInstalled");
  status_text_ = Text("StatusUnknown");
  MakeCommands();
  MakeLinkCommands();
  if (config_) {
    // Links are filtered once, while the list is built. OpenCommunityCommand opens an item's
    // address without a second check, so anything added to this list elsewhere needs the same
    // filter.
    for (const auto& [label, address] : config_->CommunityLinks()) {
      const QString url = QString::fromStdString(address.ToString());
      if (IsAllowedLink(url)) community_links_.append({QString::fromStdString(label), url});
    }
  }
  for (const QString& key : NewsLogic::TabKeys()) {
    news_tabs_.push_back(std::make_unique<NewsTab>(key, NewsLogic::TabLabel(key), key.isEmpty()));
  }
}

LauncherViewModel::~LauncherViewModel() { StopFlows(); }

// Sends the stop requests and returns without awaiting any flow. The operation's own source is
// tested first because it can be unset.
void LauncherViewModel::StopFlows() {
  lifetime_.request_stop();
  if (operation_cancellation_) operation_cancellation_->request_stop();
}

AsyncCommand* LauncherViewModel::MakeCommand(AsyncCommand::ExecuteFunction execute,
                                             AsyncCommand::CanExecuteFunction can_execute,
                                             bool allow_while_running) {
  return new AsyncCommand(std::move(execute), std::move(can_execute), allow_while_running, this);
}

void LauncherViewModel::MakeCommands() {
  // May run again while running: in the Working state the same button reads Cancel, so it has to
  // answer while its first run is still going on.
  primary_command_ =
      MakeCommand([this] { return OnPrimaryAsync(); }, [this] { return PrimaryEnabled(); }, true);
  change_folder_command_ =
      MakeCommand([this] { return ChangeFolderAsync(); }, [this] { return CanChangeFolder(); });
  repair_command_ = MakeCommand([this] { return RepairAsync(); }, [this] { return CanRepair(); });
  check_launcher_update_command_ =
      MakeCommand([this]() -> QCoro::Task<void> { co_await TrySelfUpdateAsync(true); },
                  [this] {
                    // Looser than PrimaryEnabled, as a launcher update may also be asked for
                    // during Checking.
                    return state_ != LauncherState::Working && state_ != LauncherState::Playing &&
                           state_ != LauncherState::SelfUpdating;
                  });
  toggle_settings_command_ = MakeCommand([this]() -> QCoro::Task<void> {
    // The later test of settings_open_ sees the new value, so the graphics status is refreshed on
    // opening only, while an old message is cleared both ways.
    SetSettingsOpen(!settings_open_);
    SetSettingsMessage(std::nullopt);
    if (settings_open_) RefreshDxvkStatus();
    co_return;
  });
  // Does not toggle: with the settings already open it still clears the message and refreshes the
  // graphics status.
  open_settings_command_ = MakeCommand([this]() -> QCoro::Task<void> {
    SetSettingsOpen(true);
    SetSettingsMessage(std::nullopt);
    RefreshDxvkStatus();
    co_return;
  });
  open_logs_command_ = MakeCommand([this]() -> QCoro::Task<void> {
    // Without a log directory the launcher's own folder is opened instead.
    platform_.OpenFolder(Log::Directory().value_or(base_folder_));
    co_return;
  });
}

// Only the built-in hosts count here; a host list sent with the server status has no influence on
// the result.
bool LauncherViewModel::IsAllowedLink(const QString& address) {
  return NewsLinks::IsAllowed(address, NewsLinks::BuiltInHosts(), false);
}

void LauncherViewModel::MakeLinkCommands() {
  // Wraps a plain function as the coroutine a command expects. Nothing is awaited inside, so work
  // runs to its end in one go; it is captured by value because the command outlives this method's
  // locals.
  const auto done = [](auto work) {
    return [work](auto... args) -> QCoro::Task<void> {
      work(args...);
      co_return;
    };
  };
  // A refused address is dropped silently: no error is shown and the platform is not called.
  const auto open_if_allowed = [this](const QString& address) {
    if (IsAllowedLink(address)) platform_.OpenLink(address);
  };
  commands_["OpenWebsiteCommand"] = MakeCommand(done([this, open_if_allowed] {
    if (website_url_.isEmpty()) return;
    // The configured address was already settled by ConfiguredWebsite. Any address that has since
    // replaced it goes through the link check.
    if (website_url_ == configured_website_) {
      platform_.OpenLink(website_url_);
    } else {
      open_if_allowed(website_url_);
    }
  }));
  commands_["OpenSupportCommand"] = MakeCommand(done([this, open_if_allowed] {
    if (support_url_) open_if_allowed(*support_url_);
  }));
  commands_["OpenCommunityCommand"] =
      new AsyncCommandOf<CommunityLinkItem>(done([this](std::optional<CommunityLinkItem> item) {
                                              if (item) platform_.OpenLink(item->url);
                                            }),
                                            this);
  commands_["OpenNewsCommand"] =
      new AsyncCommandOf<NewsItem*>(done([this](NewsItem* item) {
                                      // The parameter is a bare pointer, so it is only compared
                                      // with the items held now and never followed. A pointer to
                                      // an item that has left the list matches nothing, and the
                                      // reader gets the held owner, not the bare pointer.
                                      for (const auto& held : all_news_) {
                                        if (held.get() == item) OpenReader(held);
                                      }
                                    }),
                                    this);
  commands_["CloseReaderCommand"] = MakeCommand(done([this] { CloseReader(); }));
  commands_["ReadMoreCommand"] = MakeCommand(done([this, open_if_allowed] {
    if (reader_ && reader_->Fields().url) open_if_allowed(*reader_->Fields().url);
  }));
  commands_["OpenLinkCommand"] =
      new AsyncCommandOf<QString>(done([open_if_allowed](std::optional<QString> address) {
                                    if (address) open_if_allowed(*address);
                                  }),
                                  this);
  commands_["SelectNewsTabCommand"] = new AsyncCommandOf<NewsTab*>(done([this](NewsTab* tab) {
                                                                     if (tab)
                                                                       SelectNewsTab(tab->Key());
                                                                   }),
                                                                   this);
  commands_["DismissPopupCommand"] = MakeCommand(done([this] { DismissPopup(); }));
  commands_["DismissAmdHintCommand"] = MakeCommand(done([this] { DismissAmdHint(); }));
  // Shares its condition with the CanChangeDxvk property, which SetState announces at every change
  // of state.
  commands_["RecheckDxvkCommand"] =
      MakeCommand([this] { return RecheckDxvkAsync(); }, [this] { return CanChangeDxvk(); });
}

// The choice is saved with the settings, so it is still known after a restart. A second dismissal
// returns early and writes no file.
void LauncherViewModel::DismissAmdHint() {
  if (settings_.amd_hint_dismissed) return;
  settings_.amd_hint_dismissed = true;
  SaveSettings();
  OnPropertyChanged("GfxHintVisible");
}

void LauncherViewModel::OnPropertyChanged(const char* name) {
  // The name is copied into the queued notice, because the caller's text need not live until the
  // notice is raised.
  if (held_notices_) {
    held_notices_->push_back([this, held = QByteArray(name)] { RaisePropertyChanged(held); });
  } else {
    RaisePropertyChanged(name);
  }
}

// Shares the queue with property changes, so both kinds are raised in the order in which they were
// made.
void LauncherViewModel::Notify(std::function<void()> notice) {
  if (held_notices_) {
    held_notices_->push_back(std::move(notice));
  } else {
    notice();
  }
}

// Needs held_notices_ to be set, since it is dereferenced without a test.
void LauncherViewModel::RaiseHeldNotices() {
  // Taken out first: a listener may change properties again, and those raise at once.
  const std::vector<std::function<void()>> notices = std::move(*held_notices_);
  // Moving from the vector leaves the optional set, so without this reset the changes made by
  // listeners would be queued again instead of raised.
  held_notices_.reset();
  for (const auto& notice : notices) notice();
}

// Finds the signal by its text: "State" leads to "StateChanged()", which must exist under exactly
// that name and without parameters. If there is none, nothing is reported and only the general
// propertyChanged goes out. The direct connection makes the specific signal's emission happen
// before the general one.
void LauncherViewModel::RaisePropertyChanged(const QByteArray& name) {
  const QByteArray signal = name + "Changed()";
  const int index = metaObject()->indexOfSignal(signal.constData());
  if (index >= 0) metaObject()->method(index).invoke(this, Qt::DirectConnection);
  emit propertyChanged(QString::fromLatin1(name));
}

void LauncherViewModel::SetState(LauncherState state) {
  // Setting the same state again announces nothing, neither the derived properties nor the
  // commands.
  if (!Set(state_, state, "State")) return;
  // These properties depend on state_ and have no notice of their own here. A new property
  // computed from the state has to be added, or its bindings keep the old value.
  for (const char* name : {"PrimaryLabel", "PrimaryEnabled", "IsFirstRun", "IsWorking",
                           "CanChangeFolder", "CanRepair", "IsError", "CanChangeDxvk"}) {
    OnPropertyChanged(name);
  }
  // The conditions of the commands read state_, so they are asked again after it has changed;
  // Notify keeps this behind the queued property changes.
  Notify(&AsyncCommand::RaiseCanExecuteChanged);
}

// The default covers Checking.
QString LauncherViewModel::PrimaryLabel() const {
  switch (state_) {
    case LauncherState::FirstRun:
      return Text("Install");
    case LauncherState::UpdateAvailable:
      return Text("Update");
    case LauncherState::Ready:
      return Text("Play");
    case LauncherState::Working:
      return Text("Cancel");
    case LauncherState::Playing:
      return Text("Playing");
    case LauncherState::Error:
      return Text("Retry");
    case LauncherState::SelfUpdating:
      return Text("PleaseWait");
    default:
      return Text("Checking");
  }
}

// Stays enabled while Working, where a press cancels, and in Error, where it retries.
bool LauncherViewModel::PrimaryEnabled() const {
  return state_ != LauncherState::Checking && state_ != LauncherState::Playing &&
         state_ != LauncherState::SelfUpdating;
}

bool LauncherViewModel::CanChangeFolder() const {
  return state_ == LauncherState::FirstRun || state_ == LauncherState::UpdateAvailable ||
         state_ == LauncherState::Ready || state_ == LauncherState::Error;
}

// Needs a finished check that found an installed release. In the Error state that is the result of
// an earlier check, so a failure before the first result leaves repair off.
bool LauncherViewModel::CanRepair() const {
  const bool state_allows = state_ == LauncherState::UpdateAvailable ||
                            state_ == LauncherState::Ready || state_ == LauncherState::Error;
  return state_allows && last_check_ && last_check_->installed_release.has_value();
}

// Computed at each call, so a new install root counts at once.
QString LauncherViewModel::GameFolder() const { return settings_.GameFolder(base_folder_); }
QString LauncherViewModel::InstallRoot() const { return GameFolder(); }

void LauncherViewModel::SetSettingsOpen(bool open) { Set(settings_open_, open, "SettingsOpen"); }

// Empty until ApplyCheck has stored a first result. A missing latest release becomes a null
// string, while a missing installed one stays an empty optional.
std::optional<HeadlessCheckSummary> LauncherViewModel::HeadlessLastCheck() const {
  if (!last_check_) return std::nullopt;
  return HeadlessCheckSummary{last_check_->installed_release,
                              last_check_->latest_release.value_or(QString())};
}

// ---- settings -------------------------------------------------------------------------

void LauncherViewModel::SaveSettings() {
  // A failed write is logged and nothing more: the new value stays in memory and in use for this
  // run. Exceptions of other types pass through to the caller.
  try {
    settings_store_.Save(settings_);
  } catch (const update::IOException&) {
    Log::Error(QStringLiteral("could not save settings"), std::current_exception());
  }
}

void LauncherViewModel::SetParallelDownloads(int value) {
  // Clamped before the comparison, so asking for 40 with 16 stored counts as no change and neither
  // saves nor notifies.
  value = std::clamp(value, 1, 16);
  if (value == settings_.parallel_downloads) return;
  settings_.parallel_downloads = value;
  SaveSettings();
  OnPropertyChanged("ParallelDownloads");
  // The slider shows the same stored count: a count set by any other way must move it too.
  OnPropertyChanged("ParallelDownloadsSlider");
}

// Positions between two counts are rounded: 7.4 stores 7. If that is the stored count already,
// nothing is raised.
void LauncherViewModel::SetParallelDownloadsSlider(double value) {
  SetParallelDownloads(SliderToInt(value));
}

bool LauncherViewModel::StoreSpeedLimit(double value) {
  // A limit that is not finite cannot be written to the settings file (JSON has no
  // infinity), so it counts as no limit like a negative one.
  if (!std::isfinite(value) || value < 0) value = 0;
  // Keeps one decimal: 2.26 becomes 22.6, then 23, then 2.3. From 1e16 up a double has no fraction
  // left to round, and multiplying a huge value by ten could overflow to infinity.
  if (std::fabs(value) < 1e16) value = std::nearbyint(value * 10) / 10;
  // Compared after rounding, so 2.52 over a stored 2.5 changes nothing. The result tells the
  // caller whether the text needs a notice too.
  if (value == settings_.speed_limit_mbps) return false;
  settings_.speed_limit_mbps = value;
  SaveSettings();
  OnPropertyChanged("SpeedLimitMBps");
  return true;
}

void LauncherViewModel::SetSpeedLimitMBps(double value) {
  // The text box shows the same stored limit: a limit set by any other way must change it too.
  if (StoreSpeedLimit(value)) OnPropertyChanged("SpeedLimitText");
}

QString LauncherViewModel::SpeedLimitText() const {
  const double limit = settings_.speed_limit_mbps;
  // Written as a negation so that NaN, like zero or a negative limit, shows as 0.
  if (!(limit > 0)) return QStringLiteral("0");
  // The C locale gives a decimal point on every system; the next step turns "3.0" into "3" and
  // leaves "2.5" alone.
  QString text = QLocale::c().toString(limit, 'f', 1);
  if (text.endsWith(QStringLiteral(".0"))) text.chop(2);
  return text;
}

void LauncherViewModel::SetSpeedLimitText(const QString& text) {
  // A comma counts as a decimal point, so " 2,5 " reads as 2.5. It is not a thousands separator:
  // "1,000.5" becomes "1.000.5", which is no number.
  const QString cleaned = text.trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  double value = QLocale::c().toDouble(cleaned, &ok);
  // Text that cannot be read as a number means no limit.
  if (!ok) value = 0;
  // Raised whether or not the limit changed, so the box drops what was typed for the
  // stored value's own text; and only once when it did change.
  StoreSpeedLimit(value);
  OnPropertyChanged("SpeedLimitText");
}

// ---- presentation ---------------------------------------------------------------------

QString LauncherViewModel::ErrorCodeOf(const std::exception_ptr& error) {
  // Rethrowing a null exception pointer is undefined, so this case is answered before the try.
  if (!error) return QStringLiteral("GENERAL");
  try {
    std::rethrow_exception(error);
  } catch (const UpdaterException& e) {
    // Only the exact type counts. A derived exception may mean something else, so it gets the
    // general code and not that of its base.
    if (typeid(e) != typeid(UpdaterException)) return QStringLiteral("GENERAL");
    switch (e.Error()) {
      case UpdaterError::Offline:
        return QStringLiteral("OFFLINE");
      case UpdaterError::DiskSpace:
        return QStringLiteral("DISK");
      case UpdaterError::LauncherTooOld:
        return QStringLiteral("OLD");
      case UpdaterError::NotAClient:
        return QStringLiteral("FOLDER");
      case UpdaterError::Busy:
        return QStringLiteral("BUSY");
      case UpdaterError::LocalFile:
        return QStringLiteral("WRITE");
      default:
        // The remaining kinds use their own name in capitals. ErrorTextKey does not know these
        // codes, so the user reads the generic text while the code still tells the kinds apart.
        return updater::ToString(e.Error()).toUpper();
    }
  } catch (const update::FileNotFoundException& e) {
    // A derived type does not return here but leaves the handler and reaches the general code at
    // the end.
    if (typeid(e) == typeid(update::FileNotFoundException)) return QStringLiteral("NOGAME");
  } catch (const launch::LaunchSessionUnreachableException& e) {
    if (typeid(e) == typeid(launch::LaunchSessionUnreachableException)) {
      return QStringLiteral("SERVER");
    }
  } catch (...) {
  }
  return QStringLiteral("GENERAL");
}

namespace {

// The codes must be spelled as ErrorCodeOf returns them, since a code that matches no entry falls
// back to the generic text.
const char* ErrorTextKey(const QString& code) {
  static const std::pair<const char*, const char*> kKeys[] = {
      {"OFFLINE", "ErrorOffline"},     {"DISK", "ErrorDiskSpace"},
      {"OLD", "ErrorLauncherTooOld"},  {"FOLDER", "NotAClient"},
      {"BUSY", "ErrorBusy"},           {"WRITE", "ErrorLocalFile"},
      {"NOGAME", "ErrorGameNotFound"}, {"SERVER", "ErrorServerStarting"}};
  for (const auto& [known, key] : kKeys) {
    if (code == QLatin1String(known)) return key;
  }
  return "ErrorGeneric";
}

}  // namespace

// Stores what a retry will do before the Error state is set, as that state turns the primary
// button into Retry. The screen changes are made as one group, so a listener does not meet the new
// state with the old text.
void LauncherViewModel::ShowError(std::exception_ptr error, RetryAction retry) {
  retry_action_ = std::move(retry);
  ChangeTogether([&] {
    if (progress_visible_) SetProgressVisible(false);
    // The transfer that the speed and the time left described has stopped; the amounts
    // still say how far it got.
    if (!progress_amounts_.isEmpty()) SetProgressDetail(progress_amounts_);
    const QString code = ErrorCodeOf(error);
    SetErrorText(Text(ErrorTextKey(code)));
    // The code is followed by the prefix of the device ID, for example OFFLINE-00000000 when there
    // is no ID.
    Set(error_code_,
        std::optional<QString>(Strings::ErrorCode(code + '-' + settings_.DevicePrefix())),
        "ErrorCode");
    // Reads the text that SetErrorText stored just above, so the order of the two matters.
    SetStateText(error_text_.value_or(QString()));
    SetState(LauncherState::Error);
  });
  Log::Error(QStringLiteral("failed"), error);
}

void LauncherViewModel::ApplyCheck(const GameCheck& check) {
  // Stored before any SetState, because that call makes listeners ask CanRepair again and the
  // answer depends on this result.
  last_check_ = check;
  Set(installed_text_,
      check.installed_release ? Strings::InstalledRelease(*check.installed_release)
                              : Text("NotInstalled"),
      "InstalledText");
  // Clears what an earlier operation left on screen. It comes before the switch because two of the
  // cases then put the download size into the same detail text.
  SetProgressVisible(false);
  SetProgressDetail(QString());
  switch (check.state) {
    case GameState::NotInstalled:
      SetState(LauncherState::FirstRun);
      SetStateText(Text("StateFirstRun"));
      SetProgressDetail(RateMeter::FormatBytes(check.download_bytes));
      break;
    case GameState::UpdateAvailable:
      SetState(LauncherState::UpdateAvailable);
      SetStateText(Text("StateUpdate"));
      SetProgressDetail(RateMeter::FormatBytes(check.download_bytes));
      break;
    case GameState::UpToDate:
      SetState(LauncherState::Ready);
      SetStateText(Text("StateReady"));
      break;
    // Keeps the current state and its text; only the installed release, the cleared progress and
    // the stored check take effect.
    case GameState::LauncherTooOld:
      break;
  }
  // The three texts go in through one arg call, which fills %1 to %3 in a single pass; the two
  // numbers then take %4 and %5.
  Log::Info(QStringLiteral("check: %1, installed %2, latest %3, %4 files / %5 bytes to fetch")
                .arg(updater::ToString(check.state), check.installed_release.value_or("-"),
                     check.latest_release.value_or(QString()))
                .arg(check.files_to_fetch)
                .arg(check.download_bytes));
}

QString LauncherViewModel::StepText(UpdateStep step) {
  switch (step) {
    case UpdateStep::Checking:
      return Text("StepChecking");
    case UpdateStep::Hashing:
      return Text("StepHashing");
    case UpdateStep::Downloading:
      return Text("StepDownloading");
    case UpdateStep::Applying:
      return Text("StepApplying");
    case UpdateStep::Removing:
      return Text("StepRemoving");
    case UpdateStep::Verifying:
      return Text("StepVerifying");
    default:
      return Text("StepFinished");
  }
}

// Reports reach this on the view model's thread through the posting progress object, so
// the rate meter is only ever used here.
void LauncherViewModel::OnUpdateProgress(const updater::UpdateProgress& progress) {
  ApplyProgress(progress);
}

void LauncherViewModel::ApplyProgress(const updater::UpdateProgress& report) {
  // A report can still arrive after the operation was cancelled or has failed; dropping it keeps
  // it from overwriting the newer text.
  if (state_ != LauncherState::Working) return;
  // Byte counts of two steps do not continue each other, so the meter starts afresh. An unset
  // last_step_ makes the first report reset it too.
  if (!last_step_ || *last_step_ != report.step) {
    rate_meter_.Reset();
    last_step_ = report.step;
  }
  rate_meter_.Add(clock_.UtcNow(), report.bytes_done);
  // A total of zero gives 0 instead of a division by zero, and the clamp holds the bar at 1.0 when
  // more bytes are reported than the total.
  const double fraction =
      report.bytes_total > 0
          ? std::clamp(static_cast<double>(report.bytes_done) / report.bytes_total, 0.0, 1.0)
          : 0.0;
  QStringList parts{Strings::ProgressOf(RateMeter::FormatBytes(report.bytes_done),
                                        RateMeter::FormatBytes(report.bytes_total))};
  const double rate = rate_meter_.BytesPerSecond();
  // Until the meter knows a rate, only the amounts are shown. The time left depends on the rate
  // and is added only behind a speed.
  if (rate > 0 && report.step != UpdateStep::Finished) {
    parts.append(Strings::Speed(RateMeter::FormatBytes(static_cast<std::int64_t>(rate))));
    if (const auto eta = rate_meter_.Eta(report.bytes_total)) {
      parts.append(Strings::EtaLeft(RateMeter::FormatEta(*eta)));
    }
  }
  ChangeTogether([&] {
    Set(progress_, fraction, "Progress");
    // Hands over the amounts on their own when a speed or time follows them. ShowError falls back
    // to these amounts, since a speed would be wrong once the transfer has stopped.
    SetProgressDetail(parts.join(QStringLiteral(" \u00B7 ")),
                      parts.size() > 1 ? parts.first() : QString());
    SetStateText(StepText(report.step));
  });
}

// Shows the amounts without a speed or time left and leaves the rate meter alone. A total of zero
// or less gives a progress of 0.
void LauncherViewModel::OnDownloadProgress(std::int64_t done, std::int64_t total) {
  Set(progress_, total > 0 ? static_cast<double>(done) / total : 0.0, "Progress");
  SetProgressDetail(
      Strings::ProgressOf(RateMeter::FormatBytes(done), RateMeter::FormatBytes(total)));
}

}  // namespace wn6::launcher
