// The client's operations that are not folder operations: the signed launcher documents and
// single verified files. They take neither the busy flag nor the lock file.
#include "update/engine/signed_fetch.h"
#include "update/engine/update_client.h"
#include "update/engine/update_client_core.h"
#include "update/engine/verified_download.h"
#include "update/format/addon_json.h"
#include "update/format/update_json.h"

namespace wn6::update {

std::optional<LauncherInfo> UpdateClient::CheckLauncher(std::stop_token token) {
  const UpdateClientCore::CallScope call(*core_);
  const UpdateClientSettings settings = core_->Options().Snapshot();
  return FetchSigned<LauncherInfo>(
      core_->Source(), settings.base_urls, settings.launcher_key_pem,
      {"launcher/latest.json", 65536, "launcher info", settings.document_time_limit},
      UpdateJson::ParseLauncherInfo, std::move(token));
}

std::optional<AddonIndex> UpdateClient::CheckAddons(const std::string& path,
                                                    std::stop_token token) {
  const UpdateClientCore::CallScope call(*core_);
  const UpdateClientSettings settings = core_->Options().Snapshot();
  return FetchSigned<AddonIndex>(core_->Source(), settings.base_urls, settings.launcher_key_pem,
                                 {path, 65536, "add-on index", settings.document_time_limit},
                                 AddonJson::Parse, std::move(token));
}

void UpdateClient::DownloadVerified(const std::string& relative_path, std::int64_t size,
                                    const std::string& sha256, const std::string& destination,
                                    const std::string& label, std::stop_token token) {
  const UpdateClientCore::CallScope call(*core_);
  const UpdateClientSettings settings = core_->Options().Snapshot();
  // The client's file-operations seam holds for this file as for the game's: a caller that
  // faults the disk in tests, or wraps it, sees these writes too.
  update::DownloadVerified(
      core_->Source(), settings.base_urls, {relative_path, size, sha256, destination, label},
      std::move(token),
      settings.file_operations ? *settings.file_operations : SystemFileOperations());
}

}  // namespace wn6::update
