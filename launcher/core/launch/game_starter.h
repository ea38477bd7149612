#pragma once

// How the view model starts the game and follows it. The desktop application implements it
// over posix_spawn with the proof pipe; UnavailableGameStarter stands in until then.

#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "launcher/core/async/shared_task.h"

namespace wn6::launcher {

// A started game. Its tasks can be awaited by several flows (the watch, the hide on proof).
class IRunningGame {
 public:
  virtual ~IRunningGame() = default;
  virtual int Pid() const = 0;
  // Ends true when the game read its launch proof, false when it exited without.
  virtual async::SharedTask<bool> ProofTask() const = 0;
  // Ends with the game's exit code.
  virtual async::SharedTask<int> ExitTask() const = 0;
  // Ends the game's processes; the exit task ends afterwards.
  virtual void Kill() = 0;
};

class IGameStarter {
 public:
  virtual ~IGameStarter() = default;
  // Starts `entry_point` (relative to `game_folder`) with `environment` added to the
  // launcher's own; none adds nothing.
  virtual QCoro::Task<std::shared_ptr<IRunningGame>> StartAsync(
      QString game_folder, QString entry_point, std::optional<QProcessEnvironment> environment) = 0;
};

// Refuses every start with GameStartUnavailableException: this build cannot start the game.
class UnavailableGameStarter final : public IGameStarter {
 public:
  QCoro::Task<std::shared_ptr<IRunningGame>> StartAsync(
      QString game_folder, QString entry_point,
      std::optional<QProcessEnvironment> environment) override;
};

}  // namespace wn6::launcher
