/*
 * Turns the running setup into an installed launcher. The constructor reads the recorded
 * installation once, and InstallLauncher later weighs that version and folder against its own to
 * decide whether the executable on disk is kept or replaced. CopySelf does the replacing through a
 * twin file in the target folder, so the old executable stays whole until the final rename.
 * Shortcuts and the uninstall entry follow the executable, and a step that throws ends the run
 * there without undoing the steps before it.
 */
#include "app/os/posix/posix_setup_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "app/os/posix/child_process.h"
#include "app/os/posix/shortcuts.h"
#include "launcher/core/install/installer_rules.h"
#include "launcher/core/log.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"
#include "update/folder/local_path.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;
using launcher::Log;
using launcher::install::InstallerRules;

constexpr std::size_t kCopyChunk = 1 << 20;

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// lstat looks at the name itself, so a symbolic link is not a regular file here even when it leads
// to one. A missing or unreadable path gives false as well.
bool IsRegularFile(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "/a//" becomes "/a", while "/" keeps its one slash, since an empty text would no longer name the
// root.
QString WithoutTrailingSlashes(QString text) {
  while (text.size() > 1 && text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

[[noreturn]] void CopyFailed(const fs::path& target, const std::string& step, int error) {
  throw update::LocalFileException("cannot copy the launcher to '" + target.string() +
                                   "': " + step + ": " + update::ErrnoText(error));
}

}  // namespace

QStringList PosixSetupHost::SystemFolders() {
  return {QStringLiteral("/bin"),   QStringLiteral("/boot"),   QStringLiteral("/dev"),
          QStringLiteral("/etc"),   QStringLiteral("/lib"),    QStringLiteral("/lib32"),
          QStringLiteral("/lib64"), QStringLiteral("/libx32"), QStringLiteral("/opt"),
          QStringLiteral("/proc"),  QStringLiteral("/run"),    QStringLiteral("/sbin"),
          QStringLiteral("/srv"),   QStringLiteral("/sys"),    QStringLiteral("/usr"),
          QStringLiteral("/var")};
}

PosixSetupHost::PosixSetupHost(SetupHostOptions options) : options_(std::move(options)) {
  default_folder_ = InstallerRules::DefaultInstallFolder(Q(options_.folders.home));
  try {
    const std::optional<StoredEntry> entry =
        UninstallEntryStore(options_.folders.UninstallEntry()).Read();
    // A relative folder was never written by a setup; it would be read against wherever
    // this process happens to run.
    if (!entry || !entry->install_location ||
        !entry->install_location->startsWith(QLatin1Char('/'))) {
      return;
    }
    const fs::path exe =
        fs::path(entry->install_location->toStdString()) / InstallerRules::kLauncherName;
    if (!IsRegularFile(exe)) return;
    // Both fields are set after the checks have passed, so a stale or refused entry leaves both at
    // none. The version can be none even beside a known location.
    installed_location_ = entry->install_location;
    installed_version_ = entry->display_version;
  } catch (const update::Exception& e) {
    Log::Warn(QStringLiteral("setup: uninstall entry not readable: ") +
              QString::fromStdString(e.Message()));
  }
}

QCoro::Task<std::optional<QString>> PosixSetupHost::PickFolderAsync(QString current_folder) {
  // Calling an empty std::function throws, so an unset picker is answered here like a cancelled
  // dialog.
  if (!folder_picker) co_return std::nullopt;
  co_return co_await folder_picker(current_folder);
}

QString PosixSetupHost::InstallLauncher(const QString& folder) {
  const fs::path install_folder(folder.toStdString());
  std::error_code error;
  fs::create_directories(install_folder, error);
  if (error) {
    throw update::LocalFileException("cannot create folder '" + install_folder.string() +
                                     "': " + update::ErrnoText(error.value()));
  }
  const fs::path target = install_folder / InstallerRules::kLauncherName;
  const QString running = QString::fromStdString(options_.version.ToString());
  QString version_text = running;

  // A missing or unparsable version becomes none, which counts as not newer, and the executable is
  // then replaced.
  const std::optional<update::SemVersion> installed =
      installed_version_ ? update::SemVersion::TryParse(installed_version_->toStdString())
                         : std::nullopt;
  // The installed file is kept on strict conditions: a regular file, a higher version, and an
  // entry for this very folder apart from trailing slashes. With 9.0.0 recorded and 1.4.2 running
  // it stays; at equal versions it is copied again. Testing for the same file comes first, as
  // there is nothing to replace then.
  if (IsSameFile(target)) {
    Log::Info(QStringLiteral("setup: running from the install folder, nothing to copy"));
  } else if (IsRegularFile(target) && installed && *installed > options_.version &&
             installed_location_ &&
             WithoutTrailingSlashes(*installed_location_) == WithoutTrailingSlashes(folder)) {
    Log::Info(QStringLiteral("setup: installed launcher %1 is newer than this setup (%2), kept")
                  .arg(QString::fromStdString(installed->ToString()), running));
    // The entry must go on describing the file that is really there, so it keeps the recorded text
    // instead of this setup's version.
    version_text = *installed_version_;
  } else {
    CopySelf(target);
    Log::Info(QStringLiteral("setup: launcher %1 copied to %2").arg(running, Q(target)));
  }

  const QString exe = Q(target);
  for (const fs::path& shortcuts : {options_.folders.desktop, options_.folders.Applications()}) {
    Shortcuts::Create(shortcuts / InstallerRules::kShortcutName, exe, folder,
                      QLatin1String(kShortcutDescription), {}, *options_.operations);
  }
  // Written last, so a failed copy or shortcut does not leave a new entry for an unfinished
  // install.
  UninstallEntryStore(options_.folders.UninstallEntry(), *options_.operations)
      .Write(UninstallEntry::For(exe, folder, version_text));
  Log::Info(QStringLiteral("setup: shortcuts and uninstall entry written for ") + folder);
  return exe;
}

bool PosixSetupHost::IsSameFile(const fs::path& target) const {
  std::error_code error;
  // "/proc/self/exe" is a link to the real executable. A source that is no link makes read_symlink
  // fail, and its own path is then used.
  const fs::path source = fs::read_symlink(options_.source, error);
  const fs::path source_path = error ? options_.source : source;
  if (update::LocalPathsEqual(update::FullLocalPath(source_path), update::FullLocalPath(target))) {
    return true;
  }
  // The same file under another name: a hard link, or the folder reached through a link.
  struct stat a {
  }, b{};
  // An inode number is unique within its device alone, hence both are compared. A target that does
  // not exist yet fails stat and is not the same file.
  return ::stat(options_.source.c_str(), &a) == 0 && ::stat(target.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void PosixSetupHost::CopySelf(const fs::path& target) const {
  update::IFileOperations& files = *options_.operations;
  const update::UniqueFd source(::open(options_.source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) CopyFailed(target, "cannot read '" + options_.source.string() + "'", errno);
  // Twin and target are named relative to this descriptor, so creating, renaming and cleaning up
  // act on one folder even if its path changes meanwhile.
  const update::UniqueFd folder(
      ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) CopyFailed(target, "cannot open its folder", errno);

  // Whatever an earlier attempt (or anybody) left at the twin's name goes unopened.
  const std::string name = target.filename().string();
  const std::string twin = name + InstallerRules::kSetupCopySuffix;
  // The result is ignored because the name is usually free; a leftover that cannot be removed
  // makes the O_EXCL open below fail.
  files.UnlinkAt(folder.Get(), twin.c_str());
  int out = -1;
  if (int error = files.OpenAt(folder.Get(), twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                               0755, out)) {
    CopyFailed(target, "cannot create '" + twin + "'", error);
  }
  // Does not return, as CopyFailed throws; the calls below rely on that. It removes the twin
  // first, and closes the descriptor unless out is -1, the mark that it has been closed already.
  const auto fail = [&](const std::string& step, int error) {
    if (out >= 0) files.Close(out);
    files.UnlinkAt(folder.Get(), twin.c_str());
    CopyFailed(target, step, error);
  };
  std::string buffer(kCopyChunk, '\0');
  for (;;) {
    const ssize_t got = ::read(source.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read '" + options_.source.string() + "'", errno);
    if (got == 0) break;
    if (int error = files.Write(out, std::span<const char>(buffer.data(), got))) {
      fail("cannot write '" + twin + "'", error);
    }
  }
  // The creation mode passed the umask; a launcher must run for its user whatever that is.
  if (::fchmod(out, 0755) != 0) fail("cannot make '" + twin + "' executable", errno);
  // The contents must reach the disk before the rename, or a power cut could leave the launcher's
  // name on an incomplete file.
  if (int error = files.Fsync(out)) fail("cannot flush '" + twin + "'", error);
  // Some file systems report a failed write as late as close, so its result decides too.
  const int closed = files.Close(out);
  out = -1;
  if (closed != 0) fail("cannot write '" + twin + "'", closed);
  if (int error = files.RenameAt(folder.Get(), twin.c_str(), folder.Get(), name.c_str())) {
    fail("cannot replace '" + name + "'", error);
  }
  files.Fsync(folder.Get());
}

void PosixSetupHost::StartLauncher(const QString& exe) {
  const fs::path path(exe.toStdString());
  // The child is not waited for: the setup ends right after, and the system collects it.
  ChildProcess::Spawn(path, {}, path.parent_path());
}

bool PosixSetupHost::IsLauncherRunning() {
  // An unset test counts as no launcher running.
  return options_.is_launcher_running && options_.is_launcher_running();
}

}  // namespace wn6::app
