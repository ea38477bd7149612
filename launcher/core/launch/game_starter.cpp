#include "launcher/core/launch/game_starter.h"

#include "update/base/errors.h"

namespace wn6::launcher {

QCoro::Task<std::shared_ptr<IRunningGame>> UnavailableGameStarter::StartAsync(
    QString game_folder, QString entry_point, std::optional<QProcessEnvironment> environment) {
  (void)environment;
  throw update::NotSupportedException("starting the game is not available in this build ('" +
                                      (game_folder + '/' + entry_point).toStdString() + "')");
  co_return std::shared_ptr<IRunningGame>();
}

}  // namespace wn6::launcher
