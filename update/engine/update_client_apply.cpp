// The folder operations of the update client that change the folder: update, repair and
// adopt, each a check (remembered or fresh) followed by applying it.

#include "update/base/errors.h"
#include "update/engine/release_apply.h"
#include "update/engine/update_client.h"
#include "update/folder/game_folder.h"

namespace wn6::update {

UpdateResult UpdateClient::Update(std::stop_token token) {
  return Run(
      [this](InstallFolder& folder, ProgressTracker& tracker, const UpdateClientSettings& settings,
             std::stop_token operation) {
        // Taking it forgets it: a failed update never leaves a check behind.
        std::optional<UpdateCheck> check = TakeRememberedCheck(folder.Root().string());
        if (!check) check = CheckCore(folder, tracker, settings, false, operation);
        return Apply(folder, tracker, settings, *check, operation);
      },
      std::move(token));
}

UpdateResult UpdateClient::Repair(std::stop_token token) {
  return Run(
      [this](InstallFolder& folder, ProgressTracker& tracker, const UpdateClientSettings& settings,
             std::stop_token operation) {
        ForgetRememberedCheck();
        const UpdateCheck check = CheckCore(folder, tracker, settings, true, operation);
        return Apply(folder, tracker, settings, check, operation);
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
  options_.Edit([&](UpdateClientSettings& settings) { settings.install_root = *root; });
  ForgetRememberedCheck();
  return Update(std::move(token));
}

std::optional<std::string> UpdateClient::FindGameFolder(std::string_view folder) {
  return update::FindGameFolder(folder);
}

UpdateResult UpdateClient::Apply(InstallFolder& folder, ProgressTracker& tracker,
                                 const UpdateClientSettings& settings, const UpdateCheck& check,
                                 std::stop_token token) {
  const ApplyEnvironment environment{settings, Source(), folder, tracker, ClientLock()};
  return ApplyRelease(environment, check, std::move(token));
}

std::optional<UpdateCheck> UpdateClient::TakeRememberedCheck(const std::string& root) {
  std::lock_guard lock(mutex_);
  std::optional<UpdateCheck> check = std::exchange(remembered_, std::nullopt);
  if (check && check->install_root == root) return check;
  return std::nullopt;
}

}  // namespace wn6::update
