/*
 * Turns the updater's enumerations and records into text of one fixed form. The ToString overloads
 * map a value to its name by switch, and the record methods hand labelled member texts to
 * RecordText, which joins them in the order given. Optional texts, flags and counts first go
 * through Text, Flag and Number, so each kind of value prints the same way in every record.
 * Nothing is quoted or escaped, so a value that holds a comma or a brace cannot be told from the
 * structure around it.
 */
#include "launcher/core/updater/updater_records.h"

#include <initializer_list>
#include <utility>

namespace wn6::launcher::updater {
namespace {

// "Name { A = 1, B = x }". Joined piece by piece: a folder or release id may hold "%1",
// which a placeholder pass would replace.
QString RecordText(const char* type_name,
                   std::initializer_list<std::pair<const char*, QString>> members) {
  QString out = QString::fromLatin1(type_name) + QStringLiteral(" { ");
  bool first = true;
  for (const auto& [name, value] : members) {
    // The separator goes before each member but the first, so none trails before the closing
    // brace. An empty list would give the type name and braces with two spaces between them.
    if (!first) out += QStringLiteral(", ");
    first = false;
    out += QString::fromLatin1(name) + QStringLiteral(" = ") + value;
  }
  return out + QStringLiteral(" }");
}

// An absent value and an empty string both come out empty, so the printed text cannot tell them
// apart.
QString Text(const std::optional<QString>& value) { return value.value_or(QString()); }
QString Flag(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }
// The 32-bit counts widen to 64 bits without loss, so one helper serves both widths. The digits
// carry no grouping and do not depend on the locale.
QString Number(std::int64_t value) { return QString::number(value); }

}  // namespace

QString ToString(UpdateAction action) {
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // one added later. A value that matches no case falls out of the switch and prints in decimal: 7
  // gives "7".
  switch (action) {
    case UpdateAction::Install:
      return QStringLiteral("Install");
    case UpdateAction::Update:
      return QStringLiteral("Update");
    case UpdateAction::Repair:
      return QStringLiteral("Repair");
    case UpdateAction::Adopt:
      return QStringLiteral("Adopt");
  }
  return QString::number(static_cast<int>(action));
}

QString ToString(GameState state) {
  switch (state) {
    case GameState::NotInstalled:
      return QStringLiteral("NotInstalled");
    case GameState::UpdateAvailable:
      return QStringLiteral("UpdateAvailable");
    case GameState::UpToDate:
      return QStringLiteral("UpToDate");
    case GameState::LauncherTooOld:
      return QStringLiteral("LauncherTooOld");
  }
  return QString::number(static_cast<int>(state));
}

QString ToString(UpdateStep step) {
  switch (step) {
    case UpdateStep::Checking:
      return QStringLiteral("Checking");
    case UpdateStep::Hashing:
      return QStringLiteral("Hashing");
    case UpdateStep::Downloading:
      return QStringLiteral("Downloading");
    case UpdateStep::Applying:
      return QStringLiteral("Applying");
    case UpdateStep::Removing:
      return QStringLiteral("Removing");
    case UpdateStep::Verifying:
      return QStringLiteral("Verifying");
    case UpdateStep::Finished:
      return QStringLiteral("Finished");
  }
  return QString::number(static_cast<int>(step));
}

QString ToString(UpdaterError error) {
  switch (error) {
    case UpdaterError::Generic:
      return QStringLiteral("Generic");
    case UpdaterError::Offline:
      return QStringLiteral("Offline");
    case UpdaterError::DiskSpace:
      return QStringLiteral("DiskSpace");
    case UpdaterError::LauncherTooOld:
      return QStringLiteral("LauncherTooOld");
    case UpdaterError::NotAClient:
      return QStringLiteral("NotAClient");
    case UpdaterError::Busy:
      return QStringLiteral("Busy");
    case UpdaterError::LocalFile:
      return QStringLiteral("LocalFile");
  }
  return QString::number(static_cast<int>(error));
}

QString GameCheck::ToString() const {
  // The updater:: qualifier is needed: inside a member function the plain name ToString finds the
  // member, which takes no argument and hides the namespace's overloads.
  return RecordText("GameCheck", {{"State", updater::ToString(state)},
                                  {"InstalledRelease", Text(installed_release)},
                                  {"LatestRelease", Text(latest_release)},
                                  {"DownloadBytes", Number(download_bytes)},
                                  {"FilesToFetch", Number(files_to_fetch)},
                                  {"EntryPoint", Text(entry_point)},
                                  {"MinLauncherVersion", Text(min_launcher_version)}});
}

QString AdoptPreview::ToString() const {
  return RecordText("AdoptPreview", {{"LooksLikeClient", Flag(looks_like_client)},
                                     {"FilesToFetch", Number(files_to_fetch)},
                                     {"DownloadBytes", Number(download_bytes)},
                                     {"ClientFolder", Text(client_folder)}});
}

QString UpdateOptions::ToString() const {
  // Prints the values as stored. The clamp to 1..16 is not applied here, so a setting of 40 prints
  // as 40.
  return RecordText("UpdateOptions",
                    {{"ParallelDownloads", Number(parallel_downloads)},
                     {"SpeedLimitBytesPerSecond", Number(speed_limit_bytes_per_second)}});
}

QString UpdateProgress::ToString() const {
  // The labels are literals apart from the field names, so a field that is renamed or added leaves
  // this text as it was until the list is edited too.
  return RecordText("UpdateProgress", {{"Step", updater::ToString(step)},
                                       {"BytesDone", Number(bytes_done)},
                                       {"BytesTotal", Number(bytes_total)},
                                       {"FilesDone", Number(files_done)},
                                       {"FilesTotal", Number(files_total)},
                                       {"CurrentFile", Text(current_file)}});
}

}  // namespace wn6::launcher::updater
