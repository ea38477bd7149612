#pragma once

// A started game: its own process, the proof pump feeding its pipe, and its exit. The pump
// and the exit watch run on the thread that called Start (the view model's, or a headless
// pump's): that thread's event loop watches the process's pidfd, so no thread ever blocks
// in a wait for a game that may outlive the launcher.

#include <QProcessEnvironment>

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/core/async/clock.h"
#include "launcher/core/launch/game_starter.h"
#include "launcher/core/launch/log_sink.h"
#include "launcher/core/launch/proof_pump.h"

namespace wn6::app {

struct RunningGameOptions {
  // The pump's clock; the shared system clock when null. It must outlive the pump.
  launcher::async::IClock* clock = nullptr;
  launcher::launch::ProofPumpOptions pump;
  // The pump's lines; the launcher log's INFO when empty.
  launcher::launch::LogSink log;
  // The X display HasGameWindow looks at; none: the game never counts as shown.
  std::optional<std::string> display;
};

class RunningGame final : public launcher::IRunningGame {
 public:
  // The X class of the game's main window.
  static constexpr const char* kWindowClass = "UnityWndClass";
  // The variable that tells the game its pipe's descriptor.
  static constexpr const char* kPipeVariable = "WN6_LAUNCH_PIPE_HANDLE";
  // The descriptor the game finds its pipe's read end on.
  static constexpr int kChildPipeFd = 3;

  // Starts `exe` (a full path) with `args` in `folder`: no shell, a session of its own, only
  // descriptors 0 to 2 and the pipe's read end (as fd 3), every signal at its default and
  // none blocked, the launcher's environment with the pipe variable and then `environment`
  // set by name. Starts the proof pump. A start the system refuses: std::system_error;
  // a pipe that cannot be made: update::IOException.
  static std::shared_ptr<RunningGame> Start(const std::filesystem::path& exe,
                                            const std::filesystem::path& folder,
                                            const std::vector<std::string>& args,
                                            const std::optional<QProcessEnvironment>& environment,
                                            RunningGameOptions options = {});

  ~RunningGame() override;
  RunningGame(const RunningGame&) = delete;
  RunningGame& operator=(const RunningGame&) = delete;

  int Pid() const override { return pid_; }
  launcher::async::SharedTask<launcher::launch::ProofOutcome> ProofTask() const override {
    return proof_task_;
  }
  launcher::async::SharedTask<int> ExitTask() const override { return exit_task_; }
  bool HasGameWindow() override;
  void Kill() override;

  // Whether the process has ended (reaped or not).
  bool HasExited() const;

  struct Process;

 private:
  RunningGame(std::shared_ptr<Process> process, std::optional<std::string> display);

  std::shared_ptr<Process> process_;
  pid_t pid_;
  std::optional<std::string> display_;
  launcher::async::SharedTask<launcher::launch::ProofOutcome> proof_task_;
  launcher::async::SharedTask<int> exit_task_;
};

}  // namespace wn6::app
