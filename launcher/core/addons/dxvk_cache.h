#pragma once

// Verified copies of add-on files under the launcher folder, so that probing a version and
// then enabling it fetch each file once. Laid out "<root>/<version>/<name>"; a file whose
// index path is too short for a version folder goes to "<root>/other/<name>".

#include <QString>

#include <optional>
#include <stop_token>
#include <string>

#include "launcher/core/addons/addon_source.h"
#include "update/folder/file_operations.h"

namespace wn6::launcher::addons {

class DxvkCache final : public IAddonSource {
 public:
  // `inner` and `operations` are not owned and must outlive the cache.
  DxvkCache(IAddonSource& inner, QString root,
            update::IFileOperations& operations = update::SystemFileOperations());

  const QString& Root() const { return root_; }

  // The inner source's index, unchanged.
  QCoro::Task<std::optional<update::AddonIndex>> GetIndexAsync(std::stop_token token) override;
  // Fetches into the cache unless a valid copy is there, then copies it to `destination`
  // through "<destination>.wn6tmp", checked again. InvalidDataException "<name>: cached copy
  // does not match the signed hash" when the copy fails the check.
  QCoro::Task<void> DownloadAsync(update::AddonFile file, QString destination,
                                  std::stop_token token) override;
  // Every file of `version` present and valid in "<root>/<version>"; returns that folder.
  QCoro::Task<QString> EnsureAsync(update::AddonVersion version, std::stop_token token);

  // True when `path` is a regular file of the entry's size and SHA-256 (hex of any case).
  static bool IsValid(const std::string& path, const update::AddonFile& file);

 private:
  // Removes `path` (a link as the link); failures are left to the download that follows.
  void Discard(const std::string& path) const;
  // Copies `from` to `to`, replacing it, flushed to the disk. Throws LocalFileException.
  void Copy(const std::string& from, const std::string& to) const;

  IAddonSource& inner_;
  const QString root_;
  update::IFileOperations& operations_;
};

}  // namespace wn6::launcher::addons
