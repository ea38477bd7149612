/*
 * Each replacement works through one open folder descriptor in three stages: a twin is made and
 * flushed, a rename puts it over the file, and a flush of the folder makes the rename last. Errno
 * values returned by IFileOperations become LocalFileException here, and a failed write or rename
 * removes its twin before the exception leaves. The overloads that take a path open the folder
 * once and pass the descriptor down, so the later steps stay in that folder even if its path is
 * renamed meanwhile.
 */
#include "update/folder/atomic_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"

namespace wn6::update {

namespace {

// The umask may take bits away. The replaced file's own mode is not carried over, because the
// rename puts a new file under the name.
constexpr mode_t kFileMode = 0644;

LocalFileException Refusal(std::string_view what, const std::filesystem::path& path, int error) {
  const std::string reason = ErrnoText(error);
  return LocalFileException(std::string(what) + " '" + path.string() + "': " + reason, error,
                            std::make_exception_ptr(IOException(reason, error)));
}

// Writes, flushes and closes the twin; returns 0 or the errno of the step that failed.
int FillTwin(int fd, const PieceWriter& write, IFileOperations& operations) {
  int error = 0;
  try {
    write([&](std::string_view piece) {
      // `write` cannot be told to stop, so after a failure its remaining pieces are dropped: with
      // ENOSPC on the second of three, the third is never written and ENOSPC is returned.
      if (error == 0) error = operations.Write(fd, piece);
    });
  } catch (...) {
    // `fd` is a plain int that nothing else closes, so it must be closed here before the exception
    // passes on.
    operations.Close(fd);
    throw;
  }
  // Must come before the rename, or a crash could leave the new name leading to missing data.
  if (error == 0) error = operations.Fsync(fd);
  const int closed = operations.Close(fd);
  // The earliest error wins; a close error counts only when writing and flushing succeeded.
  return error != 0 ? error : closed;
}

// Makes the flushed twin `twin` of a file in `folder` from what `write` makes; nothing of
// it is left when a step fails.
void MakeTwin(int folder, const std::filesystem::path& folder_path, const std::string& twin,
              const PieceWriter& write, IFileOperations& operations) {
  const std::filesystem::path twin_path = folder_path / twin;
  int error = operations.UnlinkAt(folder, twin.c_str());
  // ENOENT is the usual case: there was no stale twin.
  if (error != 0 && error != ENOENT) throw Refusal("cannot write", twin_path, error);
  int fd = -1;
  // If the name is taken again after the unlink, this fails with EEXIST and that entry is left
  // alone.
  error = operations.OpenAt(folder, twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                            kFileMode, fd);
  if (error != 0) throw Refusal("cannot write", twin_path, error);

  try {
    error = FillTwin(fd, write, operations);
  } catch (...) {
    operations.UnlinkAt(folder, twin.c_str());
    throw;
  }
  if (error != 0) {
    // FillTwin has already closed the descriptor. The result is ignored so that the first error is
    // the one reported.
    operations.UnlinkAt(folder, twin.c_str());
    throw Refusal("cannot write", twin_path, error);
  }
}

void MoveTwin(int folder, const std::filesystem::path& folder_path, const std::string& twin,
              const std::string& file, IFileOperations& operations) {
  if (int error = operations.RenameAt(folder, twin.c_str(), folder, file.c_str()); error != 0) {
    operations.UnlinkAt(folder, twin.c_str());
    throw Refusal("cannot replace", folder_path / file, error);
  }
}

std::string TwinName(std::string_view name) {
  return std::string(name) + std::string(kAtomicTwinSuffix);
}

// An empty path is the folder of a bare file name (its parent_path): the current one.
UniqueFd OpenFolder(const std::filesystem::path& folder) {
  const char* name = folder.empty() ? "." : folder.c_str();
  UniqueFd opened(::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) throw Refusal("cannot open folder", folder, errno);
  return opened;
}

}  // namespace

void FlushFolder(int folder, const std::filesystem::path& folder_path,
                 IFileOperations& operations) {
  const int error = operations.Fsync(folder);
  if (error != 0 && error != EINVAL) throw Refusal("cannot flush folder", folder_path, error);
}

void FlushFolder(const std::filesystem::path& folder, IFileOperations& operations) {
  const UniqueFd opened = OpenFolder(folder);
  FlushFolder(opened.Get(), folder, operations);
}

void WriteFileAtomic(int folder, const std::filesystem::path& folder_path, std::string_view name,
                     std::string_view bytes, IFileOperations& operations) {
  // A lambda converts to PieceWriter but not to string_view, so this picks the other overload and
  // does not call itself.
  WriteFileAtomic(
      folder, folder_path, name, [bytes](const auto& piece) { piece(bytes); }, operations);
}

void WriteFileAtomic(int folder, const std::filesystem::path& folder_path, std::string_view name,
                     const PieceWriter& write, IFileOperations& operations) {
  const std::string twin = TwinName(name);
  MakeTwin(folder, folder_path, twin, write, operations);
  // The copy adds the terminating null that the rename needs and a string_view may lack.
  MoveTwin(folder, folder_path, twin, std::string(name), operations);
  FlushFolder(folder, folder_path, operations);
}

void WriteFileAtomic(const std::filesystem::path& folder, std::string_view name,
                     std::string_view bytes, IFileOperations& operations) {
  const UniqueFd opened = OpenFolder(folder);
  WriteFileAtomic(opened.Get(), folder, name, bytes, operations);
}

void WriteFilesAtomic(const std::filesystem::path& folder, std::span<const AtomicFile> files,
                      IFileOperations& operations) {
  const UniqueFd opened = OpenFolder(folder);
  std::vector<std::string> twins;
  twins.reserve(files.size());
  // All names are built before the disk is touched, so running out of memory here leaves nothing
  // to remove.
  for (const AtomicFile& file : files) twins.push_back(TwinName(file.name));
  std::size_t made = 0;
  try {
    for (; made < files.size(); ++made) {
      const std::string_view bytes = files[made].bytes;
      MakeTwin(
          opened.Get(), folder, twins[made], [bytes](const auto& piece) { piece(bytes); },
          operations);
    }
  } catch (...) {
    // `made` counts finished twins. If the second fails, `made` is 1: twin 0 is removed here, and
    // MakeTwin has already removed its own.
    for (std::size_t i = 0; i < made; ++i) operations.UnlinkAt(opened.Get(), twins[i].c_str());
    throw;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    try {
      MoveTwin(opened.Get(), folder, twins[i], std::string(files[i].name), operations);
    } catch (...) {
      // MoveTwin has removed twin `i` itself, hence the start at `i + 1`. With three files and a
      // failure at 1, only twin 2 is left to remove.
      for (std::size_t j = i + 1; j < files.size(); ++j) {
        operations.UnlinkAt(opened.Get(), twins[j].c_str());
      }
      throw;
    }
  }
  FlushFolder(opened.Get(), folder, operations);
}

}  // namespace wn6::update
