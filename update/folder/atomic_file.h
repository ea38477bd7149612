#pragma once

// Replacing a small file of the launcher's own (the install state, the endpoint cache, the
// settings) whole: the new bytes go to the twin "<name>.tmp" in the same folder, which is
// flushed to the disk and renamed over the file, and then the folder is flushed so that the
// rename itself survives a crash. A reader, or a power cut at any moment, finds the old file
// or the new one, never a mix and never an empty file in its place.
//
// Whatever sits at the twin's name (a stale twin, a link, a FIFO) is removed unopened, and
// the twin is created with O_EXCL | O_NOFOLLOW, so nothing planted there is written through.
// A link at the file's own name is replaced, never followed.

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "update/folder/file_operations.h"

namespace wn6::update {

inline constexpr std::string_view kAtomicTwinSuffix = ".tmp";

// Replaces `name` in the opened `folder` (named `folder_path` in messages) with `bytes`,
// every step through `operations`. LocalFileException "cannot write '<twin>': <reason>"
// (the twin then removed), "cannot replace '<file>': <reason>" or "cannot flush folder
// '<folder>': <reason>" (the new file is in place but may not survive a crash).
void WriteFileAtomic(int folder, const std::filesystem::path& folder_path, std::string_view name,
                     std::string_view bytes, IFileOperations& operations = SystemFileOperations());

// Makes a file's bytes in pieces, handing each to `piece` in order: a large file is never
// held whole.
using PieceWriter = std::function<void(const std::function<void(std::string_view piece)>&)>;

// The same with the bytes that `write` makes; an exception from it removes the twin and
// passes unchanged.
void WriteFileAtomic(int folder, const std::filesystem::path& folder_path, std::string_view name,
                     const PieceWriter& write,
                     IFileOperations& operations = SystemFileOperations());

// The same in the folder at `folder` (the caller's choice, so a link at the folder itself is
// followed). LocalFileException "cannot open folder '<folder>': <reason>" when it cannot be
// opened.
void WriteFileAtomic(const std::filesystem::path& folder, std::string_view name,
                     std::string_view bytes, IFileOperations& operations = SystemFileOperations());

// Flushes the entries of the opened `folder` (named `folder_path` in messages) to the disk:
// until then a crash can bring back the names a rename or a deletion there replaced. Some
// file systems cannot flush a folder at all (EINVAL); there the entries are as durable as
// they get. LocalFileException "cannot flush folder '<folder>': <reason>".
void FlushFolder(int folder, const std::filesystem::path& folder_path,
                 IFileOperations& operations = SystemFileOperations());

// The same for the folder at `folder` (empty: the current folder, as the parent_path of a
// bare file name is). LocalFileException "cannot open folder '<folder>': <reason>" when it
// cannot be opened.
void FlushFolder(const std::filesystem::path& folder,
                 IFileOperations& operations = SystemFileOperations());

// One file of a set that is replaced together.
struct AtomicFile {
  std::string_view name;
  std::string_view bytes;
};

// Replaces files of the folder at `folder` that only make sense together (a document and its
// signature): every twin is written and flushed before the first rename, so a full disk or a
// failed write leaves every file as it was (no twin stays), and the folder is flushed once
// after the last rename. Should a rename fail, the twins not yet moved are removed and the
// files moved before it stay replaced. The messages are those of WriteFileAtomic.
void WriteFilesAtomic(const std::filesystem::path& folder, std::span<const AtomicFile> files,
                      IFileOperations& operations = SystemFileOperations());

}  // namespace wn6::update
