// The server status line, the maintenance notice and the links the status document carries.

#include <QLocale>
#include <QPointer>

#include "launcher/core/launcher_view_model.h"
#include "launcher/core/log.h"
#include "launcher/core/news/news_links.h"
#include "launcher/core/news/news_logic.h"
#include "launcher/core/strings.h"
#include "update/base/errors.h"

namespace wn6::launcher {

namespace {

QString Text(const char* key) { return Strings::Get(QString::fromLatin1(key)); }

// The time is converted to UTC before the literal Z is appended, so the suffix holds for input in
// another time zone.
QString Sortable(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('Z');
}

// An absent address counts as not allowed, so after a true result the caller may dereference the
// optional.
bool Allowed(const std::optional<QString>& address) {
  return address && NewsLinks::IsAllowed(*address, NewsLinks::BuiltInHosts(), false);
}

}  // namespace

QCoro::Task<void> LauncherViewModel::RunStatusLoopAsync(std::chrono::milliseconds interval,
                                                        std::stop_token token) {
  // The coroutine can outlive the view model. QPointer turns null when the object is destroyed, so
  // self is tested after a wait before a member is touched again.
  QPointer<LauncherViewModel> self(this);
  async::IClock& clock = clock_;
  while (!token.stop_requested()) {
    try {
      co_await RefreshStatusAsync(token);
    } catch (const update::OperationCanceled&) {
      // A cancelled refresh is passed on to the awaiter, while a stop during the delay below ends
      // the loop normally. Other failures are logged and the next round still runs.
      throw;
    } catch (...) {
      if (self) Log::Error(QStringLiteral("status refresh failed"), std::current_exception());
    }
    if (!self) co_return;
    try {
      co_await clock.Delay(interval, token);
    } catch (const update::OperationCanceled&) {
      co_return;
    }
    if (!self) co_return;
  }
}

QCoro::Task<void> LauncherViewModel::RefreshStatusAsync(std::stop_token token) {
  QPointer<LauncherViewModel> self(this);
  const std::optional<ServerStatus> status = co_await status_source_.GetAsync(token);
  if (!self) co_return;
  const QDateTime now = clock_.UtcNow();
  // Without a document the links, the support note and the news keep what the last document set.
  if (!status) {
    if (Set(status_kind_, ServerStatusKind::Offline, "StatusKind")) {
      OnPropertyChanged("IsOnline");
      OnPropertyChanged("IsDown");
    }
    Set(status_text_, Text("StatusStarting"), "StatusText");
    Set(maintenance_text_, std::optional<QString>(), "MaintenanceText");
    co_return;
  }
  std::optional<Maintenance> window = status->maintenance;
  // The comparison is strict: a window of exactly kMaxMaintenanceDays is kept, one second more
  // drops it. After that the online flag alone decides the kind.
  if (window && window->start_utc.secsTo(window->end_utc) >
                    static_cast<qint64>(kMaxMaintenanceDays) * 24 * 3600) {
    Log::Warn(QStringLiteral("status: maintenance window %1 - %2 is longer than %3 days; ignored")
                  .arg(Sortable(window->start_utc), Sortable(window->end_utc))
                  .arg(kMaxMaintenanceDays));
    window.reset();
  }
  // The start belongs to the window and the end does not. Being inside wins over the online flag
  // of the document.
  const bool inside = window && window->start_utc <= now && now < window->end_utc;
  const ServerStatusKind kind = inside           ? ServerStatusKind::Maintenance
                                : status->online ? ServerStatusKind::Online
                                                 : ServerStatusKind::Offline;
  if (Set(status_kind_, kind, "StatusKind")) {
    OnPropertyChanged("IsOnline");
    OnPropertyChanged("IsDown");
  }
  Set(status_text_,
      Text(kind == ServerStatusKind::Online        ? "StatusOnline"
           : kind == ServerStatusKind::Maintenance ? "StatusMaintenance"
                                                   : "StatusOffline"),
      "StatusText");
  std::optional<QString> maintenance;
  // A window that is over shows nothing. Before it the start time is shown, inside it the end
  // time.
  if (window && now < window->end_utc) {
    maintenance = inside ? Strings::MaintenanceUntil(FormatMaintenanceTime(window->end_utc, now))
                         : Strings::MaintenanceAt(FormatMaintenanceTime(window->start_utc, now));
    if (window->message && !window->message->trimmed().isEmpty()) {
      *maintenance += QStringLiteral(" \u2014 ") + *window->message;
    }
  }
  Set(maintenance_text_, maintenance, "MaintenanceText");
  ApplyStatusLinks(*status);
  ApplyNews(NewsLogic::BuildItems(*status, now));
}

void LauncherViewModel::ApplyStatusLinks(const ServerStatus& status) {
  const std::optional<QString> website = status.links ? status.links->website : std::nullopt;
  // A refused or absent website falls back to the configured one, while a refused support link has
  // no fallback and hides the support entry.
  Set(website_url_, Allowed(website) ? *website : configured_website_, "WebsiteUrl");

  const std::optional<QString> support = status.links ? status.links->support : std::nullopt;
  if (Set(support_url_, Allowed(support) ? support : std::nullopt, "SupportUrl")) {
    OnPropertyChanged("HasSupport");
  }

  std::optional<QString> note;
  if (status.links && status.links->support_note) {
    // Cleaning and trimming come before the cut, so the 160 characters are counted on what is
    // shown and a note of mere blanks becomes none.
    QString cleaned = NewsLinks::Clean(*status.links->support_note, false).trimmed();
    if (!cleaned.isEmpty()) note = cleaned.left(160);
  }
  Set(support_note_, note, "SupportNote");

  std::optional<QString> newer;
  // The hint is left out while a self-update runs. A version that does not parse, or one equal to
  // the own version, gives no hint either.
  if (own_version_ && status.launcher && status.launcher->version &&
      state_ != LauncherState::SelfUpdating) {
    const auto offered = update::SemVersion::TryParse(status.launcher->version->toStdString());
    if (offered && *offered > *own_version_) {
      newer = Strings::NewerLauncher(QString::fromStdString(offered->ToString()));
    }
  }
  Set(newer_launcher_text_, newer, "NewerLauncherText");
}

QString LauncherViewModel::FormatMaintenanceTime(const QDateTime& time, const QDateTime& now) {
  const QDateTime local = time.toLocalTime();
  const QLocale locale = QLocale::system();
  // Both sides are compared as local dates, not UTC ones. At UTC+2, 23:30 UTC and 00:30 UTC the
  // next day are 01:30 and 02:30 of one local day, so the time alone is shown.
  if (local.date() == now.toLocalTime().date()) {
    return locale.toString(local, QStringLiteral("HH:mm"));
  }
  return locale.toString(local, QStringLiteral("ddd d MMM HH:mm"));
}

}  // namespace wn6::launcher
