/*
 * Keeps digest-checked copies of add-on files under a root folder and serves later requests from
 * them. Both entry points check the cached file first and ask the inner source only when that
 * check fails. DownloadAsync then copies the cached file beside the destination, checks the copy
 * and renames it into place, while EnsureAsync stops once the version's folder is complete. The
 * two share cached files only when the index path's version segment equals the version's name,
 * since one takes the folder from the path and the other from the version.
 */
#include "launcher/core/addons/dxvk_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/core/addons/addon_files.h"
#include "launcher/core/async/run_blocking.h"
#include "update/base/ascii.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"

namespace wn6::launcher::addons {
namespace {

namespace fs = std::filesystem;

// The cache folder of an index path "addons/<id>/<version>/<name>": its second-to-last
// segment, or "other" for a shorter path or a segment that names no folder of its own.
std::string FolderOf(const std::string& index_path) {
  // "addons/gfx/3.0.2/d3d11.dll" splits into four segments, and the second-to-last gives "3.0.2";
  // "gfx/dxgi.dll" has only two and goes to "other".
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (std::size_t slash; (slash = index_path.find('/', start)) != std::string::npos;
       start = slash + 1) {
    segments.push_back(index_path.substr(start, slash - start));
  }
  segments.push_back(index_path.substr(start));
  if (segments.size() < 4) return "other";
  const std::string& folder = segments[segments.size() - 2];
  // Joined to the root, ".." would put the file outside the cache, and "." or an empty name would
  // put it directly in the root.
  if (folder.empty() || folder == "." || folder == "..") return "other";
  return folder;
}

// A folder that already exists is not an error, so this can run before every fetch.
void CreateFolders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    throw update::LocalFileException(
        "cannot create the folder '" + folder.string() + "': " + update::ErrnoText(error.value()),
        error.value());
  }
}

}  // namespace

DxvkCache::DxvkCache(IAddonSource& inner, QString root, update::IFileOperations& operations)
    : inner_(inner), root_(std::move(root)), operations_(operations) {}

QCoro::Task<std::optional<update::AddonIndex>> DxvkCache::GetIndexAsync(std::stop_token token) {
  co_return co_await inner_.GetIndexAsync(std::move(token));
}

QCoro::Task<void> DxvkCache::DownloadAsync(update::AddonFile file, QString destination,
                                           std::stop_token token) {
  const fs::path folder = fs::path(root_.toStdString()) / FolderOf(file.path);
  const std::string cached = (folder / file.name).string();
  // The lambda holds its own copies of the path and the entry, so it does not depend on this
  // frame's locals.
  auto check = [cached, file] { return IsValid(cached, file); };
  if (!co_await async::RunBlocking(std::move(check))) {
    CreateFolders(folder);
    Discard(cached);
    co_await inner_.DownloadAsync(file, QString::fromStdString(cached), token);
  }
  auto place = [this, cached, file, target = destination.toStdString()] {
    // The temporary name lies in the destination's own folder, so the rename stays within one
    // directory and replaces the target in a single step.
    const std::string temporary = target + ".wn6tmp";
    Copy(cached, temporary);
    // The copy is hashed again because the cached file may have changed since its check, or the
    // copy may have gone wrong. The rename has not run yet, so an existing destination keeps its
    // content.
    if (!IsValid(temporary, file)) {
      Discard(temporary);
      throw update::InvalidDataException(file.name +
                                         ": cached copy does not match the signed hash");
    }
    if (int error = operations_.RenameAt(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str())) {
      throw update::LocalFileException("cannot replace '" + target +
                                       "': " + update::ErrnoText(error));
    }
  };
  co_await async::RunBlocking(std::move(place));
}

QCoro::Task<QString> DxvkCache::EnsureAsync(update::AddonVersion version, std::stop_token token) {
  const fs::path folder = fs::path(root_.toStdString()) / version.version;
  CreateFolders(folder);
  // Files are handled one after another, and the first failure ends the loop by exception. Files
  // already fetched stay, and the next call skips them if they are still valid.
  for (const update::AddonFile& file : version.files) {
    const std::string path = (folder / file.name).string();
    auto check = [path, file] { return IsValid(path, file); };
    if (co_await async::RunBlocking(std::move(check))) continue;
    Discard(path);
    co_await inner_.DownloadAsync(file, QString::fromStdString(path), token);
  }
  co_return QString::fromStdString(folder.string());
}

bool DxvkCache::IsValid(const std::string& path, const update::AddonFile& file) {
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a FIFO,
  // which the regular-file test below then rejects.
  const update::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // A wrong length settles the answer without hashing the content.
  if (st.st_size != file.size) return false;
  const std::optional<std::string> digest = Sha256Of(fd.Get());
  return digest && update::EqualsIgnoreCaseAscii(*digest, file.sha256);
}

void DxvkCache::Discard(const std::string& path) const {
  operations_.UnlinkAt(AT_FDCWD, path.c_str());
}

void DxvkCache::Copy(const std::string& from, const std::string& to) const {
  const update::UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) {
    throw update::LocalFileException("cannot read '" + from + "': " + update::ErrnoText(errno));
  }
  // A stale copy or a link at the name goes first, so the new file is created, not followed.
  Discard(to);
  int out = -1;
  if (int error = operations_.OpenAt(AT_FDCWD, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                     0644, out)) {
    throw update::LocalFileException("cannot create '" + to + "': " + update::ErrnoText(error),
                                     error);
  }
  // Always throws, so the copy loop never continues after a failed read or write. The error
  // arrives by value, so the cleanup calls cannot overwrite the errno being reported.
  auto fail = [&](int error) {
    operations_.Close(out);
    Discard(to);
    throw update::LocalFileException("cannot write '" + to + "': " + update::ErrnoText(error),
                                     error);
  };
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) break;
    if (int error = operations_.Write(out, std::span<const char>(buffer, n))) fail(error);
  }
  // The data is flushed before the caller renames the file, so a crash does not leave the final
  // name on unwritten content.
  if (int error = operations_.SyncData(out)) fail(error);
  // This failure does not go through the lambda above, which would close the same descriptor a
  // second time.
  if (int error = operations_.Close(out)) {
    Discard(to);
    throw update::LocalFileException("cannot write '" + to + "': " + update::ErrnoText(error),
                                     error);
  }
}

}  // namespace wn6::launcher::addons
