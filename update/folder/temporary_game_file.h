#pragma once

// The ".wn6tmp" twin a game file is written to before it replaces the target. Created fresh
// and exclusively, without following a link planted at its name, with the file's whole size
// reserved up front, and written and closed through the file-operations seam. Every
// failure (open, reserve, write, close) is the local disk's: LocalFileException
// "cannot write '<path>': <reason>", so the apply road never blames a mirror for it.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>

#include "update/base/stream.h"
#include "update/base/unique_fd.h"
#include "update/folder/file_operations.h"

namespace wn6::update {

class TemporaryGameFile final : public WriteStream {
 public:
  static constexpr std::string_view kSuffix = ".wn6tmp";

  // The twin of a game file: its full path followed by kSuffix, in the same folder.
  static std::filesystem::path TwinOf(const std::filesystem::path& full_path) {
    std::filesystem::path twin = full_path;
    twin += kSuffix;
    return twin;
  }

  // Removes whatever sits at `path` (a stale twin, a link, a FIFO: the entry itself, never
  // what it points to), then creates the file with O_EXCL | O_NOFOLLOW | O_CLOEXEC and
  // reserves `reserve` bytes without changing its length (a volume without that room
  // fails here rather than halfway through the frame).
  TemporaryGameFile(std::filesystem::path path, std::int64_t reserve, IFileOperations& operations);
  // A file that was not closed is closed; the caller deletes it when it was not used.
  TemporaryGameFile(const TemporaryGameFile&) = delete;
  TemporaryGameFile& operator=(const TemporaryGameFile&) = delete;

  void Write(std::span<const char> data, std::stop_token token) override;
  // Closes the file; a failure to close is a failure to write.
  void Close();

  const std::filesystem::path& Path() const { return path_; }

  // Makes `to` a fresh twin holding the bytes of the installed file `from` (opened without
  // following a link). Errors are LocalFileException "cannot write '<to>': <reason>".
  static void CopyFrom(const std::filesystem::path& from, const std::filesystem::path& to,
                       std::int64_t size, IFileOperations& operations, std::stop_token token);

 private:
  [[noreturn]] void Fail(int error) const;

  std::filesystem::path path_;
  IFileOperations& operations_;
  UniqueFd fd_;
};

}  // namespace wn6::update
