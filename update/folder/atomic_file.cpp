#include "update/folder/atomic_file.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"

namespace wn6::update {

namespace {

constexpr mode_t kFileMode = 0644;

LocalFileException Refusal(std::string_view what, const std::filesystem::path& path, int error) {
  const std::string reason = ErrnoText(error);
  return LocalFileException(std::string(what) + " '" + path.string() + "': " + reason,
                            std::make_exception_ptr(IOException(reason)));
}

// Writes, flushes and closes the twin; returns 0 or the errno of the step that failed.
int FillTwin(int fd, const PieceWriter& write, IFileOperations& operations) {
  int error = 0;
  try {
    write([&](std::string_view piece) {
      if (error == 0) error = operations.Write(fd, piece);
    });
  } catch (...) {
    operations.Close(fd);
    throw;
  }
  if (error == 0) error = operations.Fsync(fd);
  const int closed = operations.Close(fd);
  return error != 0 ? error : closed;
}

}  // namespace

void WriteFileAtomic(int folder, const std::filesystem::path& folder_path, std::string_view name,
                     std::string_view bytes, IFileOperations& operations) {
  WriteFileAtomic(
      folder, folder_path, name, [bytes](const auto& piece) { piece(bytes); }, operations);
}

void WriteFileAtomic(int folder, const std::filesystem::path& folder_path, std::string_view name,
                     const PieceWriter& write, IFileOperations& operations) {
  const std::string file(name);
  const std::string twin = file + std::string(kAtomicTwinSuffix);
  const std::filesystem::path twin_path = folder_path / twin;

  int error = operations.UnlinkAt(folder, twin.c_str());
  if (error != 0 && error != ENOENT) throw Refusal("cannot write", twin_path, error);
  int fd = -1;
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
    operations.UnlinkAt(folder, twin.c_str());
    throw Refusal("cannot write", twin_path, error);
  }
  if (error = operations.RenameAt(folder, twin.c_str(), folder, file.c_str()); error != 0) {
    operations.UnlinkAt(folder, twin.c_str());
    throw Refusal("cannot replace", folder_path / file, error);
  }
  // Until the folder reaches the disk, a crash can still bring back the old file. Some file
  // systems cannot flush a folder at all (EINVAL); there the rename is as durable as it gets.
  error = operations.Fsync(folder);
  if (error != 0 && error != EINVAL) throw Refusal("cannot flush folder", folder_path, error);
}

void WriteFileAtomic(const std::filesystem::path& folder, std::string_view name,
                     std::string_view bytes, IFileOperations& operations) {
  const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened) throw Refusal("cannot open folder", folder, errno);
  WriteFileAtomic(opened.Get(), folder, name, bytes, operations);
}

}  // namespace wn6::update
