/*
 * Resolves an install folder and an entry point to one program file and starts it. The containment
 * check works on the path text first, so an entry that leaves the folder by its text is refused
 * before any lstat. Only then is each step on disk examined, and only a path that passes both
 * reaches RunningGame::Start.
 */
#include "app/os/posix/posix_game_starter.h"

#include <sys/stat.h>

#include <cerrno>

#include "update/base/errors.h"
#include "update/folder/local_path.h"

namespace wn6::app {

namespace fs = std::filesystem;

namespace {

// StartAsync only calls this coroutine and is none itself, so its exceptions leave the call
// instead of being stored in the task.
QCoro::Task<std::shared_ptr<launcher::IRunningGame>> Done(
    std::shared_ptr<launcher::IRunningGame> game) {
  co_return game;
}

}  // namespace

fs::path PosixGameStarter::FullRoot(const fs::path& root) {
  fs::path full = update::FullLocalPath(root);
  // "/x/Game/" and "/x/Game//" name the folder "/x/Game".
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();
  return full;
}

fs::path PosixGameStarter::ContainedEntryPoint(const fs::path& given_root,
                                               const std::string& entry_point) {
  const fs::path root = FullRoot(given_root);
  const auto leaves = [&] {
    return update::InvalidDataException("entry point " + entry_point +
                                        " leaves the install folder");
  };
  // A rooted entry point replaces the root; ".." segments fold away here.
  const fs::path exe = update::FullLocalPath(root / entry_point);
  if (!update::IsBelowLocalFolder(exe, root)) throw leaves();

  // Every step below the root, the file included, must be what it says: a link could point
  // anywhere.
  fs::path at = root;
  // For root "/x/Game" and exe "/x/Game/bin/wn6.exe" this looks at "/x/Game/bin", then at the
  // file. The root itself is not looked at, so it may be a link.
  for (const fs::path& part : exe.lexically_relative(root)) {
    at /= part;
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
      // ENOTDIR comes from an entry like "wn6.exe/more", which goes on below a file.
      if (errno == ENOENT || errno == ENOTDIR) {
        throw update::FileNotFoundException("game exe not found", exe.string());
      }
      throw update::IOException("cannot look at " + at.string());
    }
    // Must precede the file type test: lstat describes the link itself, which would otherwise be
    // reported as not found.
    if (S_ISLNK(info.st_mode)) throw leaves();
    if (at == exe && !S_ISREG(info.st_mode)) {
      throw update::FileNotFoundException("game exe not found", exe.string());
    }
  }
  return exe;
}

QCoro::Task<std::shared_ptr<launcher::IRunningGame>> PosixGameStarter::StartAsync(
    QString game_folder, QString entry_point, std::optional<QProcessEnvironment> environment) {
  const fs::path root = FullRoot(game_folder.toStdString());
  const fs::path exe = ContainedEntryPoint(root, entry_point.toStdString());
  return Done(RunningGame::Start(exe, root, {}, environment, options_));
}

}  // namespace wn6::app
