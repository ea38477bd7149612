#pragma once

// Starts the game of an install folder: only a regular file inside that folder, reached
// without a link on the way, is ever started.

#include <QProcessEnvironment>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "app/os/posix/running_game.h"
#include "launcher/core/launch/game_starter.h"

namespace wn6::app {

class PosixGameStarter final : public launcher::IGameStarter {
 public:
  explicit PosixGameStarter(RunningGameOptions options = {}) : options_(std::move(options)) {}

  // The start happens in the call, which throws its failures itself; the task it returns is
  // already done. An entry point outside the folder (through "..", an absolute path or a
  // link): update::InvalidDataException "entry point <entry> leaves the install folder";
  // nothing there: update::FileNotFoundException "game exe not found" naming the full path.
  QCoro::Task<std::shared_ptr<launcher::IRunningGame>> StartAsync(
      QString game_folder, QString entry_point,
      std::optional<QProcessEnvironment> environment) override;

  // The full path of `entry_point` inside `root`, checked as StartAsync does.
  static std::filesystem::path ContainedEntryPoint(const std::filesystem::path& root,
                                                   const std::string& entry_point);
  // `root` absolute and normalised, without trailing separators.
  static std::filesystem::path FullRoot(const std::filesystem::path& root);

 private:
  RunningGameOptions options_;
};

}  // namespace wn6::app
