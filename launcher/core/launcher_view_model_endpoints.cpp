// The copy of the verified endpoint list the game reads at start.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "launcher/core/launcher_view_model.h"
#include "launcher/core/log.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"
#include "update/folder/atomic_file.h"

namespace wn6::launcher {

namespace {

// Opens (creating when missing) the folder `name` inside `parent` without following a link:
// a link planted there must not send the copy somewhere else.
update::UniqueFd OpenChildFolder(int parent, const std::filesystem::path& parent_path,
                                 const char* name) {
  // EEXIST counts as success, so a second hand-over reuses the folder. What already holds the name
  // is settled by the open below, which fails on a link or a plain file.
  if (::mkdirat(parent, name, 0755) != 0 && errno != EEXIST) {
    const int error = errno;  // before the path's text is built
    throw update::LocalFileException("cannot create '" + (parent_path / name).string() +
                                     "': " + update::ErrnoText(error));
  }
  // O_NOFOLLOW guards just the last part of a path, so name must be a single component and parent
  // an already opened folder.
  update::UniqueFd fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) {
    const int error = errno;
    throw update::LocalFileException("cannot open folder '" + (parent_path / name).string() +
                                     "': " + update::ErrnoText(error));
  }
  return fd;
}

}  // namespace

// Returns the folder that now holds both files, or nullopt when there is no endpoint list or a
// file error, which is logged, stops the copy.
std::optional<QString> LauncherViewModel::HandEndpointsToGame(const QString& game_folder) {
  if (!config_ || !config_->Endpoints()) return std::nullopt;
  const update::VerifiedEndpoints& endpoints = *config_->Endpoints();
  const std::filesystem::path game = game_folder.toStdString();
  const std::filesystem::path folder = game / ".hwn6" / "endpoints";
  try {
    std::filesystem::create_directories(game);
    // Opened without O_NOFOLLOW, so the game folder itself may be a link; links are refused from
    // the next level down.
    const update::UniqueFd root(::open(game.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Get() < 0) {
      const int error = errno;
      throw update::LocalFileException("cannot open folder '" + game.string() +
                                       "': " + update::ErrnoText(error));
    }
    const update::UniqueFd own = OpenChildFolder(root.Get(), game, ".hwn6");
    // Opened relative to own, not by path, so swapping .hwn6 for a link after the line above
    // cannot redirect this step.
    const update::UniqueFd target = OpenChildFolder(own.Get(), game / ".hwn6", "endpoints");
    // The stored bytes go out as they are, not rebuilt from doc, because a signature fits only the
    // exact text it was made for.
    update::WriteFileAtomic(target.Get(), folder, "endpoints.json", *endpoints.json);
    update::WriteFileAtomic(target.Get(), folder, "endpoints.sig", *endpoints.sig);
  } catch (const update::IOException& e) {
    Log::Warn(QStringLiteral("endpoints: could not write the game copy (%1)")
                  .arg(QString::fromStdString(std::string(e.TypeName()))));
    return std::nullopt;
  } catch (const std::filesystem::filesystem_error&) {
    Log::Warn(QStringLiteral("endpoints: could not write the game copy (IOException)"));
    return std::nullopt;
  }
  Log::Info(QStringLiteral("endpoints v%1 handed to the game").arg(endpoints.doc->version));
  return QString::fromStdString(folder.string());
}

}  // namespace wn6::launcher
