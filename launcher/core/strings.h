#pragma once

// Every text the launcher shows, by key. Only English is built in; lookups try the current
// language's table first (today the same table) and fall back to English, and a key missing
// from both shows as its own name. Format texts hold "{0}", "{1}", "{2}" places. The tables
// are built once and read-only afterwards, so any thread may read them.

#include <QString>
#include <QStringList>

#include <cstdint>

namespace wn6::launcher {

class Strings {
 public:
  Strings() = delete;

  // The text for `key`, or `key` itself when no table holds it.
  static QString Get(const QString& key);

  // The format text for `key` with its places filled by `values` in order. A key no format
  // table holds throws wn6::update::ArgumentException.
  static QString Format(const QString& key, const QStringList& values);

  // Every text key and every format key, in table order.
  static QStringList TextKeys();
  static QStringList FormatKeys();

  // Texts the window layouts bind to.
  static QString AppName() { return Get(QStringLiteral("AppName")); }
  static QString WindowTitle() { return Get(QStringLiteral("WindowTitle")); }
  static QString Change() { return Get(QStringLiteral("Change")); }
  static QString News() { return Get(QStringLiteral("News")); }
  static QString NoNews() { return Get(QStringLiteral("NoNews")); }
  static QString NewsNoneInTab() { return Get(QStringLiteral("NewsNoneInTab")); }
  static QString NewsBack() { return Get(QStringLiteral("NewsBack")); }
  static QString NewsReadMore() { return Get(QStringLiteral("NewsReadMore")); }
  static QString NewsGotIt() { return Get(QStringLiteral("NewsGotIt")); }
  static QString NewsImportantTitle() { return Get(QStringLiteral("NewsImportantTitle")); }
  static QString Game() { return Get(QStringLiteral("Game")); }
  static QString Settings() { return Get(QStringLiteral("Settings")); }
  static QString InstallFolder() { return Get(QStringLiteral("InstallFolder")); }
  static QString ParallelDownloads() { return Get(QStringLiteral("ParallelDownloads")); }
  static QString SpeedLimit() { return Get(QStringLiteral("SpeedLimit")); }
  static QString Repair() { return Get(QStringLiteral("Repair")); }
  static QString RepairHint() { return Get(QStringLiteral("RepairHint")); }
  static QString OpenLogs() { return Get(QStringLiteral("OpenLogs")); }
  static QString CheckLauncherUpdate() { return Get(QStringLiteral("CheckLauncherUpdate")); }
  static QString Close() { return Get(QStringLiteral("Close")); }
  static QString GfxToggle() { return Get(QStringLiteral("GfxToggle")); }
  static QString GfxHint() { return Get(QStringLiteral("GfxHint")); }
  static QString GfxModeLabel() { return Get(QStringLiteral("GfxModeLabel")); }
  static QString GfxRecheck() { return Get(QStringLiteral("GfxRecheck")); }
  static QString GfxDriverOld() { return Get(QStringLiteral("GfxDriverOld")); }
  static QString GfxFailed() { return Get(QStringLiteral("GfxFailed")); }
  static QString GfxStartFailed() { return Get(QStringLiteral("GfxStartFailed")); }
  static QString Dismiss() { return Get(QStringLiteral("Dismiss")); }
  static QString ErrorGeneric() { return Get(QStringLiteral("ErrorGeneric")); }
  static QString ErrorLauncherUpdateFailed() {
    return Get(QStringLiteral("ErrorLauncherUpdateFailed"));
  }
  static QString Community() { return Get(QStringLiteral("Community")); }
  static QString Website() { return Get(QStringLiteral("Website")); }
  static QString Support() { return Get(QStringLiteral("Support")); }
  static QString UpdateLauncherNow() { return Get(QStringLiteral("UpdateLauncherNow")); }
  static QString SetupTitle() { return Get(QStringLiteral("SetupTitle")); }
  static QString SetupFailed() { return Get(QStringLiteral("SetupFailed")); }

  // Filled format texts.
  static QString MaintenanceUntil(const QString& end_time);
  static QString MaintenanceAt(const QString& start_time);
  static QString NewerLauncher(const QString& version);
  static QString ProgressOf(const QString& done, const QString& total);
  static QString Speed(const QString& rate);
  static QString EtaLeft(const QString& remaining);
  static QString AdoptConfirm(std::int64_t files, const QString& size, const QString& folder);
  static QString AdoptConfirmUnknown(const QString& folder);
  static QString UninstallConfirm(const QString& folder);
  static QString UninstallGame(const QString& folder);
  static QString SetupInstalledVersion(const QString& version);
  static QString LauncherVersion(const QString& version);
  static QString InstalledRelease(const QString& release);
  static QString SelfUpdateTo(const QString& version);
  static QString GfxModeName(const QString& mode_letter);
  static QString ErrorCode(const QString& code);
  static QString NewsEventStartsIn(int days);
  static QString NewsEventFrom(const QString& date);
  static QString NewsEventUntil(const QString& date);
};

}  // namespace wn6::launcher
