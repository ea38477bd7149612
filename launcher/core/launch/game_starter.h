#pragma once

// How the view model starts the game and follows it. The desktop application implements it
// over posix_spawn with the proof pipe; UnavailableGameStarter stands in until then.

#include <QProcessEnvironment>
#include <QString>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "launcher/core/async/shared_task.h"
#include "launcher/core/launch/proof_pump.h"

namespace wn6::launcher {

// A started game. Its tasks can be awaited by several flows (the watch, the hide on proof).
class IRunningGame {
 public:
  virtual ~IRunningGame() = default;
  virtual int Pid() const = 0;
  // Ends when the launch-proof pump for the game has ended, with its outcome.
  virtual async::SharedTask<launch::ProofOutcome> ProofTask() const = 0;
  // Ends with the game's exit code (128 + the signal for a game a signal ended).
  virtual async::SharedTask<int> ExitTask() const = 0;
  // Whether the game shows its main window; false once it has exited or when that cannot
  // be told.
  virtual bool HasGameWindow() = 0;
  // Ends the game process, that process alone, when it still runs; never fails. The exit
  // task ends afterwards.
  virtual void Kill() = 0;
};

class IGameStarter {
 public:
  virtual ~IGameStarter() = default;
  // Starts `entry_point` (relative to `game_folder`) with `environment` added to the
  // launcher's own; none adds nothing. An entry point that is not there:
  // update::FileNotFoundException.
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
