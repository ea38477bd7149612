#include "launcher/core/install/uninstall_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/core/install/installer_rules.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/record_text.h"
#include "update/base/unique_fd.h"
#include "update/engine/endpoints_discovery.h"
#include "update/folder/atomic_file.h"
#include "update/folder/install_folder.h"
#include "update/folder/local_path.h"
#include "update/folder/temporary_game_file.h"
#include "update/format/release_rules.h"

namespace wn6::launcher::install {

namespace {

namespace fs = std::filesystem;
using update::UniqueFd;

constexpr const char* kSettingsFile = "hWN6Launcher.settings.json";
constexpr const char* kLauncherSideFiles[] = {
    kSettingsFile,
    "hWN6Launcher.settings.json.tmp",
    "hWN6Launcher.settings.json.bad",
    "hWN6Launcher.settings.json.bad.tmp",
    "hWN6Launcher.log",
    "hWN6Launcher.log.1",
    "launcher.ini",
};
constexpr const char* kSelfUpdateSuffixes[] = {".old", ".new",  ".new.part",
                                               ".bad", ".skip", ".skip.tmp"};
// "<exe>.old.<hex>": a previous build that was still running when a swap moved it aside.
constexpr std::string_view kMovedAsideInfix = ".old.";
// The graphics add-on's cache of verified libraries: "<launcher folder>/cache/gfx".
constexpr const char* kCacheFolder = "cache";
constexpr const char* kAddonCacheFolder = "gfx";

QString Join(const QString& folder, const std::string& name) {
  return QString::fromStdString((fs::path(folder.toStdString()) / name).string());
}

std::string ListOf(const QStringList& items) {
  std::vector<std::string> texts;
  for (const QString& item : items) texts.push_back(item.toStdString());
  return update::ListText(texts);
}

void Say(const UninstallPlan::LogLine& log, const QString& line) {
  if (log) log(line);
}

bool AllOf(std::string_view text, std::string_view allowed) {
  return !text.empty() && text.find_first_not_of(allowed) == std::string_view::npos;
}

// A temporary that only a launcher cut short leaves under a name of its own making: a
// previous build moved aside ("<exe>.old.<hex>") or the setup's write probe. A file of the
// player's that merely starts alike does not match.
bool IsNamedTemporary(std::string_view name, std::string_view exe_name) {
  if (name.starts_with(exe_name) && name.substr(exe_name.size()).starts_with(kMovedAsideInfix)) {
    return AllOf(name.substr(exe_name.size() + kMovedAsideInfix.size()), "0123456789abcdef");
  }
  const std::string_view prefix = InstallerRules::kWriteProbePrefix;
  const std::string_view suffix = InstallerRules::kWriteProbeSuffix;
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix) &&
         AllOf(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()),
               "0123456789");
}

// The named temporaries in `folder` (not below it), sorted; none when it cannot be read.
std::vector<std::string> NamedTemporaries(const QString& folder, std::string_view exe_name) {
  std::vector<std::string> names;
  DIR* stream = ::opendir(folder.toStdString().c_str());
  if (!stream) return names;
  while (const dirent* entry = ::readdir(stream)) {
    if (IsNamedTemporary(entry->d_name, exe_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  return names;
}

// The folder that holds `path`, opened as the user named it (the launcher's and the
// shortcuts' folders are the user's own), for work on the entry relative to it.
UniqueFd OpenParent(const fs::path& path) {
  return UniqueFd(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

int StatEntry(int folder, const std::string& name, struct stat& info) {
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// Removes `name` in `folder` with everything in it, never following a link: a link inside
// is deleted itself. 0 or the first errno that kept something in place.
int RemoveTree(int folder, const std::string& name, update::IFileOperations& operations) {
  struct stat info {};
  if (int error = StatEntry(folder, name, info)) return error;
  if (!S_ISDIR(info.st_mode)) return operations.UnlinkAt(folder, name.c_str());

  int fd = -1;
  if (int error =
          operations.OpenAt(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, fd)) {
    return error;
  }
  // The stream owns the descriptor from here on.
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    const int error = errno;
    operations.Close(fd);
    return error;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  int first_error = 0;
  for (const std::string& child : names) {
    const int error = RemoveTree(::dirfd(stream), child, operations);
    if (error != 0 && error != ENOENT && first_error == 0) first_error = error;
  }
  ::closedir(stream);
  if (first_error != 0) return first_error;
  return operations.RemoveFolderAt(folder, name.c_str());
}

// The graphics add-on's cache with everything in it, then its parent when that is left
// empty; a link at either name is not followed.
void DeleteAddonCache(const QString& launcher_folder, std::int32_t& left,
                      const UninstallPlan::LogLine& log, update::IFileOperations& operations) {
  const UniqueFd folder(
      ::open(launcher_folder.toStdString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  int fd = -1;
  if (operations.OpenAt(folder.Get(), kCacheFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0, fd)) {
    return;
  }
  const UniqueFd cache(fd);
  const int error = RemoveTree(cache.Get(), kAddonCacheFolder, operations);
  if (error != 0 && error != ENOENT) {
    ++left;
    Say(log, QStringLiteral("uninstall: could not delete ") +
                 Join(Join(launcher_folder, kCacheFolder), kAddonCacheFolder) +
                 QStringLiteral(": ") + QString::fromStdString(update::ErrnoText(error)));
  }
  operations.RemoveFolderAt(folder.Get(), kCacheFolder);
}

// The folder `relative` below the opened game folder, removed when it is a real, empty
// folder reached through real folders only.
void DeleteGameDirIfEmpty(int root, const std::string& relative,
                          update::IFileOperations& operations) {
  const UniqueFd parent =
      update::InstallFolder::OpenFolderBelow(root, update::InstallFolder::FolderOf(relative));
  if (!parent) return;
  const std::string name(update::InstallFolder::NameOf(relative));
  struct stat info {};
  if (StatEntry(parent.Get(), name, info) != 0 || !S_ISDIR(info.st_mode)) return;
  operations.RemoveFolderAt(parent.Get(), name.c_str());
}

// Every folder of `relative` on the way to its file: "a/b/c.bin" gives "a/b" and "a".
void RememberFolders(const std::string& relative, std::set<std::string>& folders) {
  std::string folder(update::InstallFolder::FolderOf(relative));
  while (!folder.empty()) {
    folders.insert(folder);
    folder = std::string(update::InstallFolder::FolderOf(folder));
  }
}

// A recorded file that a link stands in the way of: at its own name, or as a folder on the
// way. Deleting through it would reach the player's files outside the game folder.
bool IsBehindLink(const update::InstallFolder& game, const std::string& relative) {
  if (!game.NoLinkOnPath(relative)) return true;
  const std::optional<update::HeldFolder> parent = game.FindParent(relative);
  if (!parent) return false;
  struct stat info {};
  return StatEntry(parent->Fd(), std::string(update::InstallFolder::NameOf(relative)), info) == 0 &&
         S_ISLNK(info.st_mode);
}

// The twin an update cut short left beside a recorded file, its whole size reserved: with the
// launcher gone nothing else would remove it. A link there is left alone.
void DeleteTwin(update::InstallFolder& game, const std::string& relative, std::int32_t& left,
                const UninstallPlan::LogLine& log) {
  const std::string twin = update::TemporaryGameFile::TwinName(relative);
  if (!update::ReleaseRules::IsValidPath(twin)) return;
  try {
    game.DeleteReleaseFile(twin);
  } catch (const update::Exception& e) {
    ++left;
    Say(log, QStringLiteral("uninstall: could not delete ") +
                 QString::fromStdString((game.Root() / twin).string()) + QStringLiteral(": ") +
                 QString::fromStdString(e.Message()));
  }
}

// Deletes the recorded game files, their paths checked already; every folder they lay in
// goes into `folders`.
void DeleteGameFiles(update::InstallFolder& game, const QStringList& files, std::int32_t& left,
                     std::set<std::string>& folders, const UninstallPlan::LogLine& log) {
  for (const QString& file : files) {
    const std::string relative = file.toStdString();
    const QString full = QString::fromStdString((game.Root() / relative).string());
    try {
      if (!game.DeleteReleaseFile(relative) && IsBehindLink(game, relative)) {
        ++left;
        Say(log, QStringLiteral("uninstall: not deleted ") + full +
                     QStringLiteral(": reached through a link, which the launcher never follows"));
      }
    } catch (const update::Exception& e) {
      ++left;
      Say(log, QStringLiteral("uninstall: could not delete ") + full + QStringLiteral(": ") +
                   QString::fromStdString(e.Message()));
    }
    DeleteTwin(game, relative, left, log);
    RememberFolders(relative, folders);
  }
}

// The state folder, through the opened game folder: a link there is removed itself.
void DeleteStateFolder(const update::InstallFolder& game, std::int32_t& left,
                       const UninstallPlan::LogLine& log, update::IFileOperations& operations) {
  const UniqueFd root = game.OpenRoot();
  const int error =
      root
          ? RemoveTree(root.Get(), std::string(update::InstallFolder::kStateFolderName), operations)
          : errno;
  if (error == 0 || error == ENOENT) return;
  ++left;
  Say(log, QStringLiteral("uninstall: could not delete ") +
               QString::fromStdString(game.StateFolder().string()) + QStringLiteral(": ") +
               QString::fromStdString(update::ErrnoText(error)));
}

// Subfolders before their parents; folders holding the player's own files stay.
void DeleteEmptiedFolders(const update::InstallFolder& game, const std::set<std::string>& folders,
                          update::IFileOperations& operations) {
  std::vector<std::string> deepest_first(folders.begin(), folders.end());
  std::stable_sort(deepest_first.begin(), deepest_first.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  if (const UniqueFd root = game.OpenRoot()) {
    for (const std::string& folder : deepest_first) {
      DeleteGameDirIfEmpty(root.Get(), folder, operations);
    }
  }
  UninstallPlan::DeleteDirIfEmpty(QString::fromStdString(game.Root().string()), operations);
}

bool IsKeepPath(const QString& file, const std::optional<QString>& keep_path) {
  if (!keep_path) return false;
  return update::LocalPathsEqual(update::FullLocalPath(file.toStdString()),
                                 update::FullLocalPath(keep_path->toStdString()));
}

}  // namespace

QString UninstallPlan::ToString() const {
  update::RecordText text("UninstallPlan");
  text.Text("LauncherFolder", launcher_folder.toStdString())
      .Raw("LauncherFiles", ListOf(launcher_files))
      .Raw("Shortcuts", ListOf(shortcuts))
      .Text("RegistryKey", registry_key.toStdString())
      .NullableText("GameRoot", game_root ? std::optional(game_root->toStdString()) : std::nullopt)
      .Raw("GameFiles", ListOf(game_files))
      .Flag("HasGame", HasGame());
  return QString::fromStdString(text.Take());
}

UninstallPlan UninstallPlan::Build(const QString& exe, const std::optional<QString>& game_root,
                                   const QString& desktop_folder,
                                   const QString& applications_folder) {
  UninstallPlan plan;
  const fs::path exe_path(exe.toStdString());
  plan.launcher_folder = QString::fromStdString(exe_path.parent_path().string());
  for (const char* name : kLauncherSideFiles) {
    plan.launcher_files << Join(plan.launcher_folder, name);
  }
  const std::string exe_name = exe_path.filename().string();
  for (const char* suffix : kSelfUpdateSuffixes) {
    plan.launcher_files << Join(plan.launcher_folder, exe_name + suffix);
  }
  plan.launcher_files << Join(plan.launcher_folder, exe_name + InstallerRules::kSetupCopySuffix);
  for (const std::string& name : NamedTemporaries(plan.launcher_folder, exe_name)) {
    plan.launcher_files << Join(plan.launcher_folder, name);
  }
  for (const std::string& name : update::EndpointsDiscovery::CacheFileNames()) {
    plan.launcher_files << Join(plan.launcher_folder, name);
  }
  plan.launcher_files << exe;
  const std::string shortcut_twin =
      std::string(InstallerRules::kShortcutName) + std::string(update::kAtomicTwinSuffix);
  plan.shortcuts << Join(desktop_folder, InstallerRules::kShortcutName)
                 << Join(applications_folder, InstallerRules::kShortcutName)
                 << Join(desktop_folder, shortcut_twin) << Join(applications_folder, shortcut_twin);
  plan.registry_key = QLatin1String(InstallerRules::kRegistryKey);

  if (!game_root) return plan;
  const update::InstallFolder game(game_root->toStdString());
  struct stat info {};
  if (::lstat(game.StatePath().c_str(), &info) != 0) return plan;
  plan.game_root = *game_root;
  try {
    // An unreadable or invalid state leaves the files where they are; the state folder
    // and the empty folders still go.
    if (const std::optional<update::InstallState> state = game.LoadState()) {
      for (const auto& [path, entry] : state->files) {
        plan.game_files << QString::fromStdString(path);
      }
      std::sort(plan.game_files.begin(), plan.game_files.end(),
                [](const QString& a, const QString& b) { return a.compare(b) < 0; });
    }
  } catch (const update::Exception&) {
    plan.game_files.clear();
  }
  return plan;
}

std::int32_t UninstallPlan::Execute(bool remove_game, const std::optional<QString>& keep_path,
                                    const LogLine& log, update::IFileOperations& operations) const {
  // Before anything goes: a recorded path that breaks the release rules (a state edited by
  // hand) stops the uninstall whole, not after the shortcuts and the launcher are gone.
  if (remove_game && game_root) {
    for (const QString& file : game_files) update::ReleaseRules::CheckPath(file.toStdString());
  }
  std::int32_t left = 0;
  for (const QString& shortcut : shortcuts) TryDeleteFile(shortcut, left, log, operations);
  // Only the settings know a game folder of the player's choice: they go after the game, so
  // that an uninstall cut short finds the rest of the game when it runs once more.
  const QString settings = Join(launcher_folder, kSettingsFile);
  const auto delete_launcher_files = [&](bool settings_only) {
    for (const QString& file : launcher_files) {
      if ((file == settings) == settings_only && !IsKeepPath(file, keep_path)) {
        TryDeleteFile(file, left, log, operations);
      }
    }
  };
  delete_launcher_files(false);
  DeleteAddonCache(launcher_folder, left, log, operations);
  if (remove_game && game_root) {
    update::InstallFolder game(game_root->toStdString(), operations);
    std::set<std::string> folders;
    DeleteGameFiles(game, game_files, left, folders, log);
    DeleteStateFolder(game, left, log, operations);
    DeleteEmptiedFolders(game, folders, operations);
  }
  delete_launcher_files(true);
  const QString default_game = Join(launcher_folder, "Game");
  DeleteDirIfEmpty(Join(default_game, ".hwn6"), operations);
  DeleteDirIfEmpty(default_game, operations);
  Say(log, QStringLiteral("uninstall: done, %1 file(s) left (in use)").arg(left));
  return left;
}

void UninstallPlan::TryDeleteFile(const QString& path, std::int32_t& left, const LogLine& log,
                                  update::IFileOperations& operations) {
  const fs::path file(path.toStdString());
  const UniqueFd parent = OpenParent(file);
  if (!parent) return;  // no folder, so no file
  const std::string name = file.filename().string();
  struct stat info {};
  int error = StatEntry(parent.Get(), name, info);
  if (error == 0 && S_ISDIR(info.st_mode)) return;
  if (error == 0) error = operations.UnlinkAt(parent.Get(), name.c_str());
  if (error == 0 || error == ENOENT) return;
  ++left;
  Say(log, QStringLiteral("uninstall: could not delete ") + path + QStringLiteral(": ") +
               QString::fromStdString(update::ErrnoText(error)));
}

void UninstallPlan::DeleteDirIfEmpty(const QString& path, update::IFileOperations& operations) {
  const fs::path folder = fs::path(path.toStdString()).lexically_normal();
  const fs::path trimmed = folder.has_filename() ? folder : folder.parent_path();
  const UniqueFd parent = OpenParent(trimmed);
  if (!parent) return;
  const std::string name = trimmed.filename().string();
  struct stat info {};
  if (name.empty() || StatEntry(parent.Get(), name, info) != 0 || !S_ISDIR(info.st_mode)) return;
  operations.RemoveFolderAt(parent.Get(), name.c_str());
}

}  // namespace wn6::launcher::install
