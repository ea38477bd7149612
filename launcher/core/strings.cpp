/*
 * Holds the launcher's texts and looks them up by key. Plain texts and texts with numbered places
 * live in two arrays, which are turned into hashes once, on first use. Get serves the plain ones
 * and gives back the key when it finds nothing; Format serves the others, throws on an unknown key
 * and lets Fill put the values in. The named functions at the end wrap Format with a fixed key and
 * the values in the order that text expects.
 */
#include "launcher/core/strings.h"

#include <QHash>

#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

// Plain pointers to literals keep the arrays constant; the QString copies are made in English().
struct Entry {
  const char* key;
  const char* text;  // UTF-8
};

// English texts, in table order.
constexpr Entry kTexts[] = {
    {"AppName", "hWN6"},
    {"Tagline", "Velmorin 3"},
    {"WindowTitle", "hWN6 Launcher"},
    {"WindowTitleSimulated", "hWN6 Launcher (simulated updates)"},
    {"Install", "Install"},
    {"Update", "Update"},
    {"Play", "Play"},
    {"Playing", "Playing…"},
    {"Retry", "Retry"},
    {"Cancel", "Cancel"},
    {"Checking", "Checking…"},
    {"PleaseWait", "Please wait…"},
    {"InstallTo", "Install to"},
    {"Change", "Change…"},
    {"PickInstallFolder", "Choose where to install hWN6"},
    {"PickExistingFolder", "Choose your WN6 client folder (the one with wn6.exe)"},
    {"NotAClient", "That folder has no wn6.exe. Choose the folder of an WN6 client."},
    {"AdoptTitle", "Use existing client"},
    {"StepChecking", "Checking game files"},
    {"StepHashing", "Verifying game files"},
    {"StepDownloading", "Downloading"},
    {"StepApplying", "Applying"},
    {"StepRemoving", "Cleaning up"},
    {"StepVerifying", "Verifying"},
    {"StepFinished", "Done"},
    {"StepSelfUpdate", "Updating the launcher"},
    {"StepStarting", "Starting the game"},
    {"StateFirstRun", "Ready to install"},
    {"StateUpdate", "An update is available"},
    {"StateReady", "Ready to play"},
    {"StatePlaying", "The game is running"},
    {"CloseWhilePlayingTitle", "hWN6 is still needed"},
    {"CloseWhilePlaying",
     "The game needs hWN6 open while you play. If you close it, the game cannot log in again until "
     "you start it from hWN6.\n\nClose hWN6 anyway?"},
    {"StateCancelled", "Cancelled"},
    {"TrayPlaying", "hWN6 — playing"},
    {"TrayOpen", "Open hWN6"},
    {"TrayExit", "Exit"},
    {"StatusOnline", "Online"},
    {"StatusOffline", "Offline"},
    {"StatusUnknown", "Checking server…"},
    {"StatusMaintenance", "Maintenance"},
    {"News", "News"},
    {"NoNews", "No news right now."},
    {"NewsAll", "All"},
    {"NewsNotices", "Notices"},
    {"NewsEvents", "Events"},
    {"NewsUpdates", "Updates"},
    {"NewsNewsTab", "News"},
    {"NewsCatNotice", "Notice"},
    {"NewsCatEvent", "Event"},
    {"NewsCatUpdate", "Update"},
    {"NewsCatNews", "News"},
    {"NewsNoneInTab", "Nothing here right now."},
    {"NewsBack", "Back"},
    {"NewsReadMore", "Read more"},
    {"NewsPinned", "Pinned"},
    {"NewsUnread", "New"},
    {"NewsGotIt", "Got it"},
    {"NewsImportantTitle", "Important"},
    {"NewsEventNow", "Now on"},
    {"NewsEventEnded", "Ended"},
    {"NewsEventSoon", "Starts within a day"},
    {"Game", "Game"},
    {"Version", "Version"},
    {"Folder", "Folder"},
    {"NotInstalled", "Not installed"},
    {"Settings", "Settings"},
    {"InstallFolder", "Install folder"},
    {"ParallelDownloads", "Parallel downloads"},
    {"SpeedLimit", "Speed limit (MB/s, 0 = no limit)"},
    {"Repair", "Verify game files"},
    {"RepairHint",
     "Checks every game file in full and downloads only what is damaged or missing. Takes a few "
     "minutes."},
    {"CrashHint", "The game closed right after starting. Damaged files can cause this."},
    {"OpenLogs", "Open logs folder"},
    {"CheckLauncherUpdate", "Check for launcher update"},
    {"LauncherUpToDate", "The launcher is up to date."},
    {"LauncherUpdateUnavailable", "Launcher updates are not available right now."},
    {"Close", "Close"},
    {"GfxTitle", "Graphics compatibility"},
    {"GfxToggle", "Graphics compatibility mode"},
    {"GfxHint",
     "Fixes graphics problems on some graphics cards. Turned on automatically when your PC needs "
     "it."},
    {"GfxModeLabel", "Mode"},
    {"GfxModeAuto", "Automatic"},
    {"GfxRecheck", "Check again"},
    {"GfxActive", "Active"},
    {"GfxActiveManual", "Active (chosen mode)"},
    {"GfxNotNeeded", "Not needed on this PC"},
    {"GfxOff", "Off"},
    {"GfxDriverOld",
     "Your graphics driver is out of date. Please update it, then press “Check again”."},
    {"GfxCustomFiles", "Graphics files that did not come from hWN6 are next to the game."},
    {"GfxBroken",
     "The graphics files next to the game are damaged: switch the mode off and on again to repair "
     "them."},
    {"GfxChecking", "Checking your graphics card…"},
    {"GfxApplying", "Applying…"},
    {"GfxGameRunning", "Close the game first, then change this setting."},
    {"GfxCloseGame", "The game is still running. Close it now to change the graphics setting?"},
    {"GfxUnavailable",
     "This setting cannot be changed right now. Check your internet connection and try again."},
    {"GfxFailed", "This setting could not be changed. Close the game and try again."},
    {"GfxDiskSpace",
     "Not enough free disk space in the install folder for the graphics files. Free some space "
     "and try again."},
    {"GfxNoGame", "Install the game first."},
    {"GfxRemoveUnknown",
     "Graphics files next to the game did not come from hWN6 (another tool may have put them "
     "there).\n\nDelete them anyway?"},
    {"GfxReplaceUnknown",
     "Graphics files next to the game did not come from hWN6 (another tool may have put them "
     "there).\n\nReplace them?"},
    {"GfxRestarting", "Adjusted graphics settings, restarting the game."},
    {"GfxStartFailed",
     "The game could not start with the graphics settings. Press Play to try again, or use “Check "
     "again” in Settings."},
    {"GfxCloseItYourself",
     "The game is still running and could not be closed from here. Close it, then try again."},
    {"GfxManualFailed",
     "The game did not start with the chosen graphics mode. Choose “Automatic” in Settings."},
    {"Dismiss", "Dismiss"},
    {"ErrorGeneric", "Something went wrong. See the log for details."},
    {"ErrorLauncherTooOld",
     "This launcher is too old for the current game version. Please download the latest launcher."},
    {"ErrorGameNotFound", "The game program was not found. Try Verify game files."},
    {"ErrorAlreadyRunning", "The launcher is already running."},
    {"ErrorOffline", "Cannot reach the download servers. Check your internet connection."},
    {"ErrorDiskSpace", "Not enough free disk space in the install folder."},
    {"ErrorBusy", "Another hWN6 launcher is working on this game folder. Close it and try again."},
    {"ErrorLocalFile", "A game file could not be written. Close the game and try again."},
    {"ErrorLauncherUpdateFailed",
     "The launcher could not update itself. Check your internet connection and try again."},
    {"ErrorLauncherUpdateDiskSpace",
     "The launcher could not update itself: not enough free disk space in its folder. Free some "
     "space and try again."},
    {"ErrorServerStarting",
     "The game server is starting or briefly unreachable. Press Retry in a moment."},
    {"StatusStarting", "Server starting or unreachable, retrying"},
    {"Community", "Community"},
    {"Website", "Discord"},
    {"Support", "Support"},
    {"UpdateLauncherNow", "Update now"},
    {"SetupTitle", "hWN6 Setup"},
    {"SetupHeading", "Install hWN6"},
    {"SetupIntro",
     "The launcher and the game (about 13 GB download, 25 GB on disk) go into this folder."},
    {"SetupInstall", "Install"},
    {"SetupUpdate", "Update"},
    {"SetupInstalling", "Installing…"},
    {"SetupShortcuts", "A desktop shortcut \"hWN6\" and a Start menu entry are created."},
    {"SetupNeedsAdmin",
     "This folder needs administrator rights. Choose a folder you own, for example in Games in "
     "your home folder."},
    {"SetupNotWritable", "Cannot write to this folder. Choose another one."},
    {"SetupBadFolder", "Choose a full folder path, for example /home/you/Games/hWN6."},
    {"SetupLauncherRunning", "The hWN6 launcher is running. Close it, then try again."},
    {"SetupFailed", "Setup could not finish."},
    {"UninstallTitle", "Uninstall hWN6"},
    {"UninstallDone", "hWN6 was removed."},
};

// Kept apart from kTexts because the two are looked up differently: Get does not search here, so
// Get("Speed") would return "Speed". Places count from zero and must match the values handed to
// Format. A place beyond them throws when the text is used, not when the program is built.
constexpr Entry kFormats[] = {
    {"MaintenanceUntil", "Maintenance until {0}"},
    {"MaintenanceAt", "Maintenance on {0}"},
    {"NewerLauncher", "A newer launcher ({0}) is available."},
    {"ProgressOf", "{0} of {1}"},
    {"Speed", "{0}/s"},
    {"EtaLeft", "{0} left"},
    {"FilesOf", "{0} of {1} files"},
    {"AdoptConfirm",
     "This client can be used. {0} files ({1}) will be downloaded, the rest is kept.\n\nUse "
     "\"{2}\"?"},
    {"AdoptConfirmUnknown",
     "This client can be used. Every file is checked once; only files that differ are downloaded "
     "(usually about 30 MB), the rest is kept.\n\nUse \"{0}\"?"},
    {"UninstallConfirm", "Remove the hWN6 launcher and its shortcuts from \"{0}\"?"},
    {"UninstallGame",
     "Also delete the game files in \"{0}\"?\n\nChoose No to keep them (you can point a new "
     "launcher at them later)."},
    {"SetupInstalledVersion", "Installed: launcher {0}"},
    {"LauncherVersion", "hWN6 Launcher v{0}"},
    {"InstalledRelease", "Release {0}"},
    {"SelfUpdateTo", "Updating the launcher to {0}"},
    {"GfxModeName", "Mode {0}"},
    {"ErrorCode", "Error code {0}"},
    {"NewsEventStartsIn", "Starts in {0} days"},
    {"NewsEventFrom", "From {0}"},
    {"NewsEventUntil", "Until {0}"},
};

// QHash has no fixed order, so the key lists keep the order of the arrays next to it. A key
// entered twice would show up twice in the list, while the hash would keep only the later text.
struct Table {
  QHash<QString, QString> texts;
  QHash<QString, QString> formats;
  QStringList text_keys;
  QStringList format_keys;
};

// The static local is built on the first call, and the language guarantees that this happens once
// even when several threads arrive together. It is not changed afterwards, so references and
// iterators into it stay valid until the program ends.
const Table& English() {
  static const Table table = [] {
    Table t;
    for (const Entry& e : kTexts) {
      // Keys are plain ASCII, for which Latin-1 is enough. The texts need UTF-8: the "…" in
      // "Playing…" is three bytes and would come out as three wrong characters otherwise.
      t.texts.insert(QString::fromLatin1(e.key), QString::fromUtf8(e.text));
      t.text_keys.append(QString::fromLatin1(e.key));
    }
    for (const Entry& e : kFormats) {
      t.formats.insert(QString::fromLatin1(e.key), QString::fromUtf8(e.text));
      t.format_keys.append(QString::fromLatin1(e.key));
    }
    return t;
  }();
  return table;
}

// Only English is built in: the current language's table is the English one.
const Table& Current() { return English(); }

// Composite formatting: "{n}" takes the n-th value, "{{" and "}}" stand for single braces.
QString Fill(const QString& format, const QStringList& values) {
  QString out;
  // The extra 32 characters are only a guess at the length of the values; a longer result makes
  // the string grow.
  out.reserve(format.size() + 32);
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format[i];
    // Has to come before the test for a place, or "{{" would be taken for the start of one.
    // "{{0}}" becomes "{0}": the first pair gives "{", the 0 is copied, and the last pair gives
    // "}".
    if ((c == u'{' || c == u'}') && i + 1 < format.size() && format[i + 1] == c) {
      out += c;
      // Steps over the second brace of the pair; the loop itself steps over the first.
      ++i;
      continue;
    }
    if (c == u'{') {
      // Gives -1 when there is no closing brace, which the test for close > i below turns into an
      // error.
      const qsizetype close = format.indexOf(u'}', i);
      bool ok = false;
      // With "{0} of {1}" and the values "3" and "10", i = 0 and close = 2 give index 0, then i =
      // 7 and close = 9 give index 1; the result is "3 of 10".
      const int index = close > i ? format.mid(i + 1, close - i - 1).toInt(&ok) : -1;
      // ok catches "{}" and "{x}", and the range test catches "{-1}" or a place with no value,
      // such as "{1}" when one value was passed. Values that no place asks for are ignored.
      if (!ok || index < 0 || index >= values.size()) {
        throw update::ArgumentException("format place '" + format.mid(i).toStdString() +
                                        "' has no value");
      }
      // The value goes straight to the output and is not scanned again, so a folder named "{1}"
      // appears as it is. Chained calls of QString::arg would not promise that for their own place
      // markers.
      out += values[index];
      // Lands on the closing brace, and the loop's increment moves past it.
      i = close;
      continue;
    }
    // Ordinary characters end up here, and so does a single "}" with no partner, which is copied
    // without an error.
    out += c;
  }
  return out;
}

}  // namespace

// A missing text shows its key in the window instead of stopping the launcher, so a mistyped key
// is visible but raises no error.
QString Strings::Get(const QString& key) {
  // The iterator and the end it is compared with must come from the same hash. Both calls of
  // Current() return the same table, so they do.
  if (auto it = Current().texts.constFind(key); it != Current().texts.cend()) return *it;
  if (auto it = English().texts.constFind(key); it != English().texts.cend()) return *it;
  return key;
}

// Stricter than Get: an unknown key throws ArgumentException, and so does a place without a value.
// The key alone would be of no use here, since it has no room for the values.
QString Strings::Format(const QString& key, const QStringList& values) {
  auto it = Current().formats.constFind(key);
  if (it == Current().formats.cend()) {
    // From here on the iterator belongs to the English hash, so it is checked against that hash's
    // end and not the one used before.
    it = English().formats.constFind(key);
    if (it == English().formats.cend()) {
      throw update::ArgumentException("The given key '" + key.toStdString() +
                                      "' was not present in the dictionary.");
    }
  }
  return Fill(*it, values);
}

// Both lists come from the English table whatever the current language is, in the order of the
// arrays. QStringList shares its data until it is changed, so returning it by value is cheap.
QStringList Strings::TextKeys() { return English().text_keys; }
QStringList Strings::FormatKeys() { return English().format_keys; }

// Takes the end time as finished text; formatting it for the reader is left to the caller, as with
// the other dates and sizes below.
QString Strings::MaintenanceUntil(const QString& end_time) {
  return Format(QStringLiteral("MaintenanceUntil"), {end_time});
}
// Takes the start time, where MaintenanceUntil takes the end. Both are plain texts, so the
// compiler does not notice a mix-up.
QString Strings::MaintenanceAt(const QString& start_time) {
  return Format(QStringLiteral("MaintenanceAt"), {start_time});
}
QString Strings::NewerLauncher(const QString& version) {
  return Format(QStringLiteral("NewerLauncher"), {version});
}
// The order matters: done fills {0} and total fills {1}, so "3 GB" and "13 GB" give "3 GB of 13
// GB".
QString Strings::ProgressOf(const QString& done, const QString& total) {
  return Format(QStringLiteral("ProgressOf"), {done, total});
}
// The rate must bring its own unit, as the text adds only "/s": "5 MB" becomes "5 MB/s".
QString Strings::Speed(const QString& rate) { return Format(QStringLiteral("Speed"), {rate}); }
QString Strings::EtaLeft(const QString& remaining) {
  return Format(QStringLiteral("EtaLeft"), {remaining});
}
// QString::number writes the count without group separators, so 1234 stays "1234" in any locale.
// The three values fill {0}, {1} and {2} in this order.
QString Strings::AdoptConfirm(std::int64_t files, const QString& size, const QString& folder) {
  return Format(QStringLiteral("AdoptConfirm"), {QString::number(files), size, folder});
}
// For a client whose number of files to download is not given. The folder is {0} here but {2} in
// AdoptConfirm, so the two texts cannot be swapped.
QString Strings::AdoptConfirmUnknown(const QString& folder) {
  return Format(QStringLiteral("AdoptConfirmUnknown"), {folder});
}
QString Strings::UninstallConfirm(const QString& folder) {
  return Format(QStringLiteral("UninstallConfirm"), {folder});
}
// Asks about the game files only; the launcher and its shortcuts have their own question in
// UninstallConfirm.
QString Strings::UninstallGame(const QString& folder) {
  return Format(QStringLiteral("UninstallGame"), {folder});
}
QString Strings::SetupInstalledVersion(const QString& version) {
  return Format(QStringLiteral("SetupInstalledVersion"), {version});
}
// The text already has the "v", so the version comes without it: "1.4.0" gives "hWN6 Launcher
// v1.4.0".
QString Strings::LauncherVersion(const QString& version) {
  return Format(QStringLiteral("LauncherVersion"), {version});
}
QString Strings::InstalledRelease(const QString& release) {
  return Format(QStringLiteral("InstalledRelease"), {release});
}
QString Strings::SelfUpdateTo(const QString& version) {
  return Format(QStringLiteral("SelfUpdateTo"), {version});
}
QString Strings::GfxModeName(const QString& mode_letter) {
  return Format(QStringLiteral("GfxModeName"), {mode_letter});
}
QString Strings::ErrorCode(const QString& code) {
  return Format(QStringLiteral("ErrorCode"), {code});
}
// The number goes in as given, so 3 gives "Starts in 3 days". A start within a day has a plain
// text of its own, "NewsEventSoon", which is fetched with Get.
QString Strings::NewsEventStartsIn(int days) {
  return Format(QStringLiteral("NewsEventStartsIn"), {QString::number(days)});
}
QString Strings::NewsEventFrom(const QString& date) {
  return Format(QStringLiteral("NewsEventFrom"), {date});
}
QString Strings::NewsEventUntil(const QString& date) {
  return Format(QStringLiteral("NewsEventUntil"), {date});
}

}  // namespace wn6::launcher
