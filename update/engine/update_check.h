#pragma once

// The outcome of checking a game folder against its channel's current release: the verified
// documents, the mirror that served them, what to fetch and what to delete. Applying a
// release executes exactly this.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/base/uri.h"
#include "update/format/release_documents.h"

namespace wn6::update {

enum class CheckStatus : std::int32_t {
  NotInstalled = 0,     // the install state records no release
  UpToDate = 1,         // nothing to fetch; same release and channel as recorded
  UpdateAvailable = 2,  // a release is recorded and something differs
  LauncherTooOld = 3,   // the release demands a newer launcher
};

std::string_view ToString(CheckStatus status);

struct UpdateCheck {
  ReleasePointer pointer;
  ReleaseManifest manifest;
  Uri base_url;  // the mirror that served pointer and manifest
  // What to fetch, as places in manifest.files, in manifest order: the check of a release of
  // a hundred thousand files does not hold their records twice.
  std::vector<std::size_t> to_download;
  // Paths found to be deleted; informative (applying works its removals out again).
  std::vector<std::string> to_remove;
  std::optional<std::string> installed_release_id;  // none for no or an empty record
  std::string install_root;
  std::int64_t download_bytes = 0;  // compressed: one frame per distinct (pack, offset)
  std::int64_t install_bytes = 0;   // decoded sizes of to_download
  std::int64_t installed_sequence = 0;
  CheckStatus status = CheckStatus::NotInstalled;

  bool operator==(const UpdateCheck&) const = default;
};

}  // namespace wn6::update
