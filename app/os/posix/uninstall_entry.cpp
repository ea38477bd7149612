/*
 * Builds the record that describes an installed launcher, turns it into JSON and keeps it as one
 * file on disk. For fills the values, and Write makes the folder and replaces the file with what
 * ToJson returns. Read takes back just the install location and the version, and keeps a missing
 * file, a refused one and a damaged one apart. Remove deletes the file, its twin and then the
 * folder if that is empty, so the store expects a folder of its own.
 */
#include "app/os/posix/uninstall_entry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDate>

#include <cerrno>
#include <system_error>

#include "app/os/posix/bounded_read.h"
#include "launcher/core/install/installer_rules.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/folder/atomic_file.h"
#include "update/format/json_document.h"
#include "update/format/json_writer.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;
using launcher::install::InstallerRules;

// An absent member and one of another kind give the same nullopt: "InstallLocation": 5 reads as if
// the name were not there.
std::optional<QString> TextMember(const update::JsonObject& object, std::string_view name) {
  const std::optional<update::JsonValue> value = object.Find(name);
  if (!value || value->Kind() != update::JsonKind::String) return std::nullopt;
  return QString::fromStdString(value->AsText().value_or(std::string()));
}

}  // namespace

// The icon and both commands derive from the same `exe`, so a moved executable needs a new entry.
// Name, publisher, the two flags and the size keep the defaults of the struct.
UninstallEntry UninstallEntry::For(const QString& exe, const QString& folder,
                                   const QString& version) {
  UninstallEntry entry;
  entry.display_version = version;
  entry.display_icon = exe + QStringLiteral(",0");
  entry.install_location = folder;
  entry.uninstall_string = InstallerRules::UninstallCommand(exe);
  entry.quiet_uninstall_string = InstallerRules::QuietUninstallCommand(exe);
  entry.install_date = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
  return entry;
}

// The order of this chain is the order in the file. Read looks up "InstallLocation" and
// "DisplayVersion" by these exact names, so a rename has to be made in both places.
std::string UninstallEntry::ToJson() const {
  update::JsonWriter w(2, "\n");
  w.BeginObject()
      .Key("DisplayName")
      .String(display_name.toStdString())
      .Key("DisplayVersion")
      .String(display_version.toStdString())
      .Key("Publisher")
      .String(publisher.toStdString())
      .Key("DisplayIcon")
      .String(display_icon.toStdString())
      .Key("InstallLocation")
      .String(install_location.toStdString())
      .Key("UninstallString")
      .String(uninstall_string.toStdString())
      .Key("QuietUninstallString")
      .String(quiet_uninstall_string.toStdString())
      .Key("NoModify")
      .Int(no_modify)
      .Key("NoRepair")
      .Int(no_repair)
      .Key("EstimatedSize")
      .Int(estimated_size)
      .Key("InstallDate")
      .String(install_date.toStdString())
      .EndObject();
  return w.Take() + "\n";
}

UninstallEntryStore::UninstallEntryStore(fs::path file, update::IFileOperations& operations)
    : file_(std::move(file)), operations_(operations) {}

std::optional<StoredEntry> UninstallEntryStore::Read() const {
  const BoundedRead read = ReadBoundedFile(file_, kMaxBytes, FollowLinks::No);
  if (read.outcome == BoundedRead::Outcome::Missing) return std::nullopt;
  if (read.outcome == BoundedRead::Outcome::Refused) throw update::LocalFileException(read.reason);
  // Both values start as nullopt, so the early return for a root such as [] and the swallowed
  // parse error still answer "there is an entry", unlike the nullopt for a missing file.
  StoredEntry stored;
  try {
    const update::JsonDocument document = update::JsonDocument::Parse(read.bytes);
    if (document.Root().Kind() != update::JsonKind::Object) return stored;
    const update::JsonObject object = document.Root().AsObject();
    stored.install_location = TextMember(object, "InstallLocation");
    stored.display_version = TextMember(object, "DisplayVersion");
  } catch (const update::JsonException&) {
    // Damaged: an entry without values.
  }
  return stored;
}

void UninstallEntryStore::Write(const UninstallEntry& entry) {
  // The error_code form accepts a folder that already exists and lets a failure leave as
  // LocalFileException, not as filesystem_error.
  std::error_code error;
  fs::create_directories(file_.parent_path(), error);
  if (error) {
    throw update::LocalFileException("cannot create folder '" + file_.parent_path().string() +
                                     "': " + update::ErrnoText(error.value()));
  }
  update::WriteFileAtomic(file_.parent_path(), file_.filename().string(), entry.ToJson(),
                          operations_);
}

void UninstallEntryStore::Remove() {
  const fs::path folder = file_.parent_path();
  // O_PATH is enough because the descriptor only serves as the base for the deletions by name. A
  // missing folder means there is no entry either, hence the quiet return on ENOENT.
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw update::LocalFileException("cannot open folder '" + folder.string() +
                                     "': " + update::ErrnoText(errno));
  }
  const std::string name = file_.filename().string();
  const std::string twin = name + std::string(update::kAtomicTwinSuffix);
  int error = operations_.UnlinkAt(fd, name.c_str());
  // An entry already gone counts as deleted, so its twin and the folder are still cleaned up.
  if (error == ENOENT) error = 0;
  // A leftover twin would keep the folder from being empty. Its own result is ignored, since
  // usually there is none.
  if (error == 0) operations_.UnlinkAt(fd, twin.c_str());
  ::close(fd);
  // Thrown only after the descriptor is closed, and before the folder is touched.
  if (error != 0) {
    throw update::LocalFileException("cannot delete '" + file_.string() +
                                     "': " + update::ErrnoText(error));
  }
  // The folder is the entry's alone; it goes when nothing else was put in it.
  operations_.RemoveFolderAt(AT_FDCWD, folder.c_str());
}

}  // namespace wn6::app
