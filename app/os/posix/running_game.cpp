#include "app/os/posix/running_game.h"

#include <QPromise>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <string_view>

#include "app/os/posix/pidfd.h"
#include "app/os/posix/pipe_proof_channel.h"
#include "app/os/posix/spawn_setup.h"
#include "app/os/posix/x11_windows.h"
#include "launcher/core/log.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"

extern char** environ;

namespace wn6::app {

namespace fs = std::filesystem;
using launcher::launch::ProofOutcome;
using update::UniqueFd;

struct RunningGame::Process {
  Process(pid_t id, UniqueFd fd)
      : pid(id), pidfd(std::move(fd)), notifier(pidfd.Get(), QSocketNotifier::Read) {
    exit.start();
    // The pidfd turns readable once the process has ended; the reap then does not wait.
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [this] {
      notifier.setEnabled(false);
      exit.addResult(Reap());
      exit.finish();
    });
  }

  bool Ended() const {
    if (exit_code) return true;
    pollfd entry{.fd = pidfd.Get(), .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) > 0;
  }

  // Collects the ended process by its own pid; 128 + the signal for a signal death.
  int Reap() {
    if (exit_code) return *exit_code;
    int status = 0;
    pid_t reaped = -1;
    do {
      reaped = ::waitpid(pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    exit_code = reaped != pid         ? -1
                : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                      : WEXITSTATUS(status);
    return *exit_code;
  }

  const pid_t pid;
  // Kept after the reap: it stays readable, and a signal through it can never reach a process
  // that got the pid afterwards.
  const UniqueFd pidfd;
  std::optional<int> exit_code;
  // Watched by the event loop of the thread that started the game. A game that outlives the
  // launcher leaves an unfinished promise behind and nothing waiting on it.
  QSocketNotifier notifier;
  QPromise<int> exit;
};

namespace {

// Above the descriptor the child gets the read end on, so that the child's dup2 onto it never
// meets one of the two.
UniqueFd MovedAboveChildPipe(UniqueFd fd) {
  UniqueFd moved(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, RunningGame::kChildPipeFd + 1));
  if (!moved) {
    throw update::IOException("could not prepare the launch pipe (error " + std::to_string(errno) +
                              ")");
  }
  return moved;
}

struct LaunchPipe {
  UniqueFd read_end;   // the game's, closed here once it started
  UniqueFd write_end;  // the launcher's alone
  UniqueFd reader;     // the launcher's own look at the pipe

  static LaunchPipe Make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      throw update::IOException("could not prepare the launch pipe (error " +
                                std::to_string(errno) + ")");
    }
    LaunchPipe pipe{
        MovedAboveChildPipe(UniqueFd(fds[0])), MovedAboveChildPipe(UniqueFd(fds[1])), {}};
    if (::fcntl(pipe.write_end.Get(), F_SETFL, O_NONBLOCK) != 0) {
      throw update::IOException("could not prepare the launch pipe (error " +
                                std::to_string(errno) + ")");
    }
    pipe.reader = PipeProofChannel::OpenReader(pipe.read_end.Get());
    return pipe;
  }
};

// What the launcher hands its game itself: a value of its own environment (a launcher started
// from a game inherits that game's ticket) would reach a game that was given none.
constexpr std::string_view kHandedOver[] = {"HWN6_LAUNCH_TICKET", "HWN6_ENDPOINTS_DIR"};

// The launcher's environment without what it hands over, then the pipe variable, then
// `added`, each replacing an entry of the same name where it stands.
std::vector<std::string> EnvironmentBlock(const std::optional<QProcessEnvironment>& added) {
  std::vector<std::string> block;
  std::map<std::string, std::size_t, std::less<>> at;
  const auto set = [&](const std::string& name, const std::string& entry) {
    const auto found = at.find(name);
    if (found != at.end()) {
      block[found->second] = entry;
    } else {
      at.emplace(name, block.size());
      block.push_back(entry);
    }
  };
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(std::begin(kHandedOver), std::end(kHandedOver), name) != std::end(kHandedOver)) {
      continue;
    }
    set(name, entry);
  }
  set(RunningGame::kPipeVariable,
      std::string(RunningGame::kPipeVariable) + "=" + std::to_string(RunningGame::kChildPipeFd));
  if (added) {
    for (const QString& name : added->keys()) {
      const std::string key = name.toStdString();
      set(key, key + "=" + added->value(name).toStdString());
    }
  }
  return block;
}

// Starts the game: a session of its own, so Ctrl+C or a hang-up at the launcher's terminal
// spares it; the pipe's read end as its descriptor 3, and nothing of the launcher's above it
// (the lock file, the log, sockets and the pipe's write end).
pid_t SpawnGame(const fs::path& exe, const fs::path& folder, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, int read_end) {
  SpawnSetup setup(folder);
  setup.OwnSession();
  setup.Dup2(read_end, RunningGame::kChildPipeFd);
  return setup.Spawn(exe, args, &environment, RunningGame::kChildPipeFd + 1);
}

QCoro::Task<ProofOutcome> PumpAsync(std::shared_ptr<PipeProofChannel> channel,
                                    std::shared_ptr<RunningGame::Process> process,
                                    launcher::async::IClock& clock, launcher::launch::LogSink log,
                                    launcher::launch::ProofPumpOptions options) {
  const auto has_exited = [process] { return process->Ended(); };
  ProofOutcome outcome{};
  try {
    outcome = co_await launcher::launch::ProofPump::RunAsync(
        *channel, process->pid, has_exited, clock, std::move(log), {}, std::move(options));
  } catch (...) {
    channel.reset();
    throw;
  }
  // The pipe's ends go with the pump: from now on the game's read end is the only one left.
  channel.reset();
  co_return outcome;
}

}  // namespace

std::shared_ptr<RunningGame> RunningGame::Start(
    const fs::path& exe, const fs::path& folder, const std::vector<std::string>& args,
    const std::optional<QProcessEnvironment>& environment, RunningGameOptions options) {
  LaunchPipe pipe = LaunchPipe::Make();
  const pid_t pid =
      SpawnGame(exe, folder, args, EnvironmentBlock(environment), pipe.read_end.Get());
  auto process = std::make_shared<Process>(pid, OpenChildPidfd(pid, pid));
  pipe.read_end.Reset();

  std::shared_ptr<RunningGame> game(new RunningGame(process, std::move(options.display)));
  auto channel =
      std::make_shared<PipeProofChannel>(std::move(pipe.write_end), std::move(pipe.reader));
  launcher::async::IClock& clock =
      options.clock ? *options.clock : launcher::async::SystemClock::Instance();
  launcher::launch::LogSink log =
      options.log
          ? std::move(options.log)
          : launcher::launch::LogSink([](const QString& line) { launcher::Log::Info(line); });
  game->proof_task_ = launcher::async::SharedTask<ProofOutcome>::Start(
      PumpAsync(std::move(channel), process, clock, std::move(log), std::move(options.pump)));
  game->exit_task_ = launcher::async::SharedTask<int>::FromFuture(process->exit.future());
  return game;
}

RunningGame::RunningGame(std::shared_ptr<Process> process, std::optional<std::string> display)
    : process_(std::move(process)), pid_(process_->pid), display_(std::move(display)) {}

RunningGame::~RunningGame() = default;

bool RunningGame::HasExited() const { return process_->Ended(); }

bool RunningGame::HasGameWindow() {
  if (!display_ || HasExited()) return false;
  return HasViewableWindowOfClass(*display_, pid_, kWindowClass);
}

void RunningGame::Kill() {
  if (process_->exit_code) return;
  // Fails only for a process that is already gone: nothing to do then.
  PidfdSendSignal(process_->pidfd.Get(), SIGKILL);
}

}  // namespace wn6::app
