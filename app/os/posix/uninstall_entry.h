#pragma once

// The uninstall entry, kept where the Windows build uses its per-user registry key: the file
// "<data folder>/hWN6/uninstall.json", one JSON object with the eleven values by name in a
// fixed order. It is replaced whole through a flushed twin, read with O_NOFOLLOW and a size
// limit, and removed as an entry (a link at its name goes itself, its target stays).

#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "update/folder/file_operations.h"

namespace wn6::app {

struct UninstallEntry {
  QString display_name = QStringLiteral("hWN6");
  QString display_version;
  QString publisher = QStringLiteral("hWN6");
  QString display_icon;  // "<exe>,0"
  QString install_location;
  QString uninstall_string;
  QString quiet_uninstall_string;
  std::int32_t no_modify = 1;
  std::int32_t no_repair = 1;
  std::int32_t estimated_size = 0x1900000;  // kilobytes: 25 GB
  QString install_date;                     // local "yyyyMMdd"

  bool operator==(const UninstallEntry&) const = default;

  // The entry the setup writes for `exe` installed in `folder` today.
  static UninstallEntry For(const QString& exe, const QString& folder, const QString& version);
  std::string ToJson() const;
};

// What a stored entry says: each value only when it is a text.
struct StoredEntry {
  std::optional<QString> install_location;
  std::optional<QString> display_version;
};

class UninstallEntryStore {
 public:
  // A few hundred bytes; anything larger is not an entry of ours.
  static constexpr std::size_t kMaxBytes = 65'536;

  // `operations` must outlive the store.
  explicit UninstallEntryStore(std::filesystem::path file, update::IFileOperations& operations =
                                                               update::SystemFileOperations());

  const std::filesystem::path& File() const { return file_; }

  // None when there is no entry. A file that is not JSON, or not an object, is an entry whose
  // values are missing. LocalFileException when it cannot be read: a link or another
  // non-regular file at its name, too large, or a read error.
  std::optional<StoredEntry> Read() const;

  // Replaces the entry (its folder created when missing). LocalFileException on failure.
  void Write(const UninstallEntry& entry);

  // Removes the entry and its folder when that is left empty; a missing entry is no error.
  // LocalFileException when it cannot be removed.
  void Remove();

 private:
  std::filesystem::path file_;
  update::IFileOperations& operations_;
};

}  // namespace wn6::app
