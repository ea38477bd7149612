/*
 * Plays the receiving side of a launch proof and the self-test around it. ProofChild finds the
 * pipe through an environment variable, waits for bytes, validates them and reports by its return
 * code alone. ProofSelfTest starts a program with the child's arguments through RunningGame, then
 * combines the pump's outcome with the child's exit code into 0 or 1. Its coroutine runs on a
 * SingleThreadPump.
 */
#include "app/os/posix/proof_modes.h"

#include <QDateTime>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "app/os/posix/running_game.h"
#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/launch/launch_proof.h"
#include "update/base/unique_fd.h"

namespace wn6::app {

namespace {

using launcher::launch::LaunchProof;
using launcher::launch::ProofOutcome;

// The header lists these numbers for whoever starts the child, so a change has to be made in both
// places.
constexpr int kValid = 0;
constexpr int kInvalid = 70;
constexpr int kNoHandle = 71;
constexpr int kCannotPeek = 72;
constexpr int kNothingOrTooMuch = 73;
constexpr int kReadFailed = 74;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A signed 64-bit decimal number with blanks around it and an optional sign.
std::optional<long long> ParseHandle(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  // from_chars reads a minus but no plus, so " +12 " has to become "12" first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses "12x", where from_chars stops after 12 without an error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Tells how many bytes wait in the pipe without taking them; 0 means the call worked.
int Peek(int fd, int& count) { return ::ioctl(fd, FIONREAD, &count); }

// The parameters are taken by value, so the coroutine keeps its own copies while it is suspended.
QCoro::Task<int> SelfTestAsync(std::filesystem::path exe, std::vector<std::string> args,
                               std::function<void(const QString&)> write_line) {
  const std::shared_ptr<RunningGame> child =
      RunningGame::Start(exe, exe.parent_path(), args, std::nullopt);
  const ProofOutcome outcome = co_await child->ProofTask().Get();
  auto& clock = launcher::async::SystemClock::Instance();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The exit is polled, not awaited, so a child that never ends cannot hold the self-test past the
  // limit. The 60 s begin once the proof's outcome is known.
  while (!child->ExitTask().IsDone() && std::chrono::steady_clock::now() < limit) {
    co_await clock.Delay(std::chrono::milliseconds(20), {});
  }
  int code = -1;
  if (child->ExitTask().IsDone()) code = co_await child->ExitTask().Get();
  write_line(QStringLiteral("proof self-test: pump %1, child exit %2")
                 .arg(launcher::launch::ToString(outcome))
                 .arg(code));
  co_return outcome == ProofOutcome::Consumed&& code == 0 ? 0 : 1;
}

}  // namespace

int ProofChild(const ProofChildOptions& options) {
  // The sleep comes before the pipe is touched, so a proof written meanwhile waits there unread.
  if (options.slow) std::this_thread::sleep_for(options.slow_sleep);
  const char* variable = std::getenv(RunningGame::kPipeVariable);
  if (!variable || !*variable) return kNoHandle;
  const std::optional<long long> handle = ParseHandle(variable);
  if (!handle) return kNoHandle;
  // Only a pipe this process inherited is read: a number naming the log or a socket the
  // process happens to hold is no proof pipe.
  struct stat info {};
  // The range is checked before the cast: 4294967299 cut to 32 bits would name descriptor 3.
  if (*handle < 0 || *handle > INT_MAX || ::fstat(static_cast<int>(*handle), &info) != 0 ||
      !S_ISFIFO(info.st_mode)) {
    return kCannotPeek;
  }
  // Owned only after the checks, so a refused number is not closed here.
  const update::UniqueFd pipe(static_cast<int>(*handle));

  const auto started = std::chrono::steady_clock::now();
  int count = 0;
  // Peeking keeps the read below from blocking on an empty pipe. What waits at the first count
  // above 0 is all that gets read.
  while (std::chrono::steady_clock::now() - started < options.wait) {
    if (Peek(pipe.Get(), count) != 0) return kCannotPeek;
    if (count > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (count <= 0 || count > LaunchProof::kMaxBytes) return kNothingOrTooMuch;

  QByteArray bytes(count, Qt::Uninitialized);
  const ssize_t got = ::read(pipe.Get(), bytes.data(), bytes.size());
  if (got != count) return kReadFailed;
  std::optional<QString> error;
  // The proof is checked against this process's own id and the present time. The error text is not
  // passed on.
  const bool valid = LaunchProof::TryValidate(bytes, static_cast<std::int32_t>(::getpid()),
                                              QDateTime::currentSecsSinceEpoch(), error);
  return valid ? kValid : kInvalid;
}

int ProofSelfTest(bool slow, const std::filesystem::path& exe,
                  const std::function<void(const QString&)>& write_line) {
  write_line(QStringLiteral("proof self-test: starting child") +
             (slow ? QStringLiteral(" (reads after 25 s)") : QString()));
  std::vector<std::string> args{"--proof-child"};
  if (slow) args.emplace_back("--slow");
  return launcher::async::SingleThreadPump::Run(
      [&] { return SelfTestAsync(exe, std::move(args), write_line); });
}

}  // namespace wn6::app
