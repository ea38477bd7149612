#pragma once

// Giving way to a new launcher build across the process boundary. The old side swaps the
// executables, starts the new build with "--updated", "--wait-pid" <its pid> and its own
// arguments, and waits for the new process to report that it runs; without that report it
// stops the child and rolls the swap back, and the old launcher keeps running. The new
// side, early in its start-up, reports and then waits for the old process to end, which
// releases the single-instance lock.

#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <optional>

namespace wn6::launcher::selfupdate {
class SelfUpdater;
}

namespace wn6::app {

struct HandoverLimits {
  // How long the new build has to report, polled in slices.
  std::chrono::milliseconds ready{30'000};
  std::chrono::milliseconds slice{200};
  // How long a child that must be stopped has to end.
  std::chrono::milliseconds stop{5'000};
  // How long the new side waits for the old process.
  std::chrono::milliseconds previous{15'000};
};

class SelfUpdateHandover final {
 public:
  SelfUpdateHandover() = delete;

  // Old side; true when the new process reported ready (the caller then ends this process).
  // `args` are this process's arguments; hand-over arguments in them are dropped. Every
  // failure is logged and answered false.
  static bool HandOver(launcher::selfupdate::SelfUpdater& updater, const QStringList& args,
                       const HandoverLimits& limits = {});
  static bool HandOver(launcher::selfupdate::SelfUpdater& updater, const QStringList& args,
                       const std::filesystem::path& runtime_folder, const HandoverLimits& limits);

  // New side, on the full arguments; both do nothing without "--wait-pid" and an id, and
  // are silent except for WaitForPrevious's warning.
  static void SignalStarted(const QStringList& full_args);
  static void SignalStarted(const QStringList& full_args,
                            const std::filesystem::path& runtime_folder);
  static void WaitForPrevious(const QStringList& full_args,
                              std::chrono::milliseconds limit = HandoverLimits{}.previous);

  // The process id after the first "--wait-pid": a decimal 32-bit number, white space around
  // it and a leading sign allowed; none when absent, unparsable or not a positive id.
  static std::optional<int> WaitPid(const QStringList& full_args);

  // "--updated", "--wait-pid", `old_pid`, then `args` without hand-over arguments.
  static QStringList HandoverArgs(int old_pid, const QStringList& args);

  // Position of the first element equal to `text` (whole, case-sensitive); -1 when absent.
  static qsizetype IndexOf(const QStringList& list, const QString& text);
};

}  // namespace wn6::app
