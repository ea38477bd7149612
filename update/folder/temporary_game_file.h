#pragma once

// The ".wn6tmp" twin a game file is written to before it replaces the target. Created fresh
// and exclusively in the target's held folder, without following a link planted at its
// name, with the file's whole size reserved up front, and created, written and closed
// through the file-operations seam. Every failure (open, reserve, write, close) is the
// local disk's: LocalFileException "cannot write '<path>': <reason>", so the apply road
// never blames a mirror for it.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "update/base/stream.h"
#include "update/base/unique_fd.h"
#include "update/folder/file_operations.h"
#include "update/folder/held_folder.h"
#include "update/format/release_rules.h"

namespace wn6::update {

class TemporaryGameFile final : public WriteStream {
 public:
  static constexpr std::string_view kSuffix = ReleaseRules::kTwinSuffix;  // ".wn6tmp"

  // The twin of a game file: its name (or full path) followed by kSuffix.
  static std::string TwinName(std::string_view name) { return std::string(name).append(kSuffix); }
  static std::filesystem::path TwinOf(const std::filesystem::path& full_path) {
    std::filesystem::path twin = full_path;
    twin += kSuffix;
    return twin;
  }

  // Removes whatever sits at `name` in `folder` (a stale twin, a link, a FIFO: the entry
  // itself, never what it points to), then creates the file with O_EXCL | O_NOFOLLOW and
  // reserves `reserve` bytes without changing its length (a volume without that room
  // fails here rather than halfway through the frame). `folder` must outlive the file.
  TemporaryGameFile(const HeldFolder& folder, std::string name, std::int64_t reserve,
                    IFileOperations& operations);
  // A file that was not closed is closed; the caller deletes it when it was not used.
  TemporaryGameFile(const TemporaryGameFile&) = delete;
  TemporaryGameFile& operator=(const TemporaryGameFile&) = delete;

  void Write(std::span<const char> data, std::stop_token token) override;
  // Closes the file; a failure to close is a failure to write.
  void Close();

  // The full path, for messages.
  std::filesystem::path Path() const { return folder_.PathOf(name_); }

  // Makes `to` in `to_folder` a fresh twin holding the bytes of the installed file `from` in
  // `from_folder` (opened without following a link); `copied` sees each piece as it is
  // written, so the caller can check what was read. Errors are LocalFileException "cannot
  // write '<to>': <reason>".
  static void CopyFrom(const HeldFolder& from_folder, std::string_view from,
                       const HeldFolder& to_folder, std::string to, std::int64_t size,
                       IFileOperations& operations, std::stop_token token,
                       const std::function<void(std::string_view)>& copied);

 private:
  [[noreturn]] void Fail(int error) const;

  const HeldFolder& folder_;
  std::string name_;
  IFileOperations& operations_;
  UniqueFd fd_;
};

}  // namespace wn6::update
