// The folder operations of the update client that change the folder: update, repair and
// adopt, each a check (remembered or fresh) followed by applying it.

#include "update/base/errors.h"
#include "update/engine/update_client.h"
#include "update/engine/update_client_core.h"
#include "update/folder/game_folder.h"

namespace wn6::update {

UpdateResult UpdateClient::Update(std::stop_token token) {
  UpdateClientCore& core = *core_;
  return core.Run(
      [&core](InstallFolder& folder, ProgressTracker& tracker, const UpdateClientSettings& settings,
              std::stop_token operation) {
        // Taking it forgets it: a failed update never leaves a check behind.
        std::optional<UpdateCheck> check = core.TakeRememberedCheck(folder.Root().string());
        if (!check) check = core.CheckCore(folder, tracker, settings, false, operation);
        return core.Apply(folder, tracker, settings, *check, operation);
      },
      std::move(token));
}

UpdateResult UpdateClient::Repair(std::stop_token token) {
  UpdateClientCore& core = *core_;
  return core.Run(
      [&core](InstallFolder& folder, ProgressTracker& tracker, const UpdateClientSettings& settings,
              std::stop_token operation) {
        core.ForgetRememberedCheck();
        const UpdateCheck check = core.CheckCore(folder, tracker, settings, true, operation);
        return core.Apply(folder, tracker, settings, check, operation);
      },
      std::move(token));
}

UpdateResult UpdateClient::Adopt(std::string_view folder, std::stop_token token) {
  // The search comes first, so a busy client asked about a folder without a game still
  // says that there is none.
  const std::optional<std::string> root = FindGameFolder(folder);
  if (!root) {
    throw UpdateException(
        UpdateErrorKind::NotAGameFolder,
        "no " + std::string(kGameExecutableName) + " in '" + std::string(folder) + "'");
  }
  if (IsBusy()) throw UpdateException(UpdateErrorKind::Busy, "an operation is already running");
  core_->Options().Edit([&](UpdateClientSettings& settings) { settings.install_root = *root; });
  core_->ForgetRememberedCheck();
  return Update(std::move(token));
}

std::optional<std::string> UpdateClient::FindGameFolder(std::string_view folder) {
  return update::FindGameFolder(folder);
}

}  // namespace wn6::update
