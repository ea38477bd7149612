/*
 * Gives the answers the driver left in the public fields; neither coroutine awaits anything.
 */
#include "launcher/core/null_platform.h"

#include <utility>

namespace wn6::launcher {

// The exchange leaves no folder behind, so a further pick reads as cancelled until the driver sets
// another.
QCoro::Task<std::optional<QString>> NullPlatform::PickFolderAsync(QString, QString) {
  co_return std::exchange(next_folder, std::nullopt);
}

QCoro::Task<bool> NullPlatform::ConfirmAsync(QString, QString) { co_return confirm_answer; }

bool NullPlatform::RestartIntoNewLauncher(selfupdate::SelfUpdater& updater) {
  ++restart_count;
  return restart_handler ? restart_handler(updater) : false;
}

}  // namespace wn6::launcher
