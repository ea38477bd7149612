/*
 * Chooses the folder from XDG_RUNTIME_DIR or falls back to one under the home folder, and returns
 * it only after checking what is really on disk. The XDG folder is checked but not created; the
 * fallback is created when absent and then passes the same check.
 */
#include "app/os/posix/runtime_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "update/base/errno_text.h"
#include "update/base/errors.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Refuse(const fs::path& folder, const std::string& reason) {
  throw update::LocalFileException("runtime folder '" + folder.string() + "' " + reason);
}

fs::path HomeFolder() {
  // An empty HOME counts as unset, and the effective user's password entry is asked instead.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  throw update::LocalFileException("runtime folder: no home folder for the fallback");
}

void MakeFolder(const fs::path& folder) {
  // EEXIST does not prove that a folder is there, since a file or link gives it too.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    Refuse(folder, "cannot be created: " + update::ErrnoText(errno));
}

}  // namespace

void CheckPrivateFolder(const fs::path& folder) {
  struct stat info {};
  // lstat does not follow a link at the path itself, so a link to a private folder still fails the
  // folder test below.
  if (::lstat(folder.c_str(), &info) != 0)
    Refuse(folder, "is unusable: " + update::ErrnoText(errno));
  if (!S_ISDIR(info.st_mode)) Refuse(folder, "is not a folder");
  if (info.st_uid != ::geteuid())
    Refuse(folder, "belongs to another user (uid " + std::to_string(info.st_uid) + ")");
  // 0701 & 077 leaves 01, so even a lone search bit refuses; 0700 leaves 0.
  if ((info.st_mode & 077) != 0) Refuse(folder, "is open to other users");
}

fs::path RuntimeFolder() {
  // A relative value is invalid by the base-directory rules and is ignored like an empty one.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && fs::path(runtime).is_absolute()) {
    CheckPrivateFolder(runtime);
    return runtime;
  }
  const fs::path cache = HomeFolder() / ".cache";
  MakeFolder(cache);
  const fs::path folder = cache / "hWN6";
  MakeFolder(folder);
  CheckPrivateFolder(folder);
  return folder;
}

}  // namespace wn6::app
