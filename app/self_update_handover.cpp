/*
 * Replaces the running launcher with a downloaded build and undoes the swap when the new process
 * does not prove that it runs. The order is listen, swap, spawn, wait: a failure up to the swap
 * returns at once, while a later one goes through Stop and then Rollback. The helpers report
 * failure by throwing, and HandOver turns that into a log entry and false. The new process finds
 * the old one through the pid after "--wait-pid", which names both the event to signal and the
 * process to wait for.
 */
#include "app/self_update_handover.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/os/posix/child_process.h"
#include "app/os/posix/runtime_folder.h"
#include "app/os/posix/started_event.h"
#include "app/program.h"
#include "launcher/core/log.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "update/base/errors.h"

namespace wn6::app {

namespace {

namespace fs = std::filesystem;
using launcher::Log;
using launcher::selfupdate::SelfUpdater;
using std::chrono::milliseconds;

// "30" for 30 s, "0.3" for the short limits of tests.
std::string Seconds(milliseconds limit) {
  // Dividing by 1000.0 keeps the fraction: 400 ms gives "0.4", where an integer division would
  // give 0.
  return QString::number(static_cast<double>(limit.count()) / 1000.0).toStdString();
}

// Must run after InstallPending, when the updater's path holds the new build. The child is given
// this process's pid and starts in the executable's own folder.
ChildProcess Start(const SelfUpdater& updater, const QStringList& args) {
  const fs::path exe = updater.ExePath().toStdString();
  std::vector<std::string> argv;
  for (const QString& arg : SelfUpdateHandover::HandoverArgs(static_cast<int>(::getpid()), args))
    argv.push_back(arg.toStdString());
  try {
    return ChildProcess::Spawn(exe, argv, exe.parent_path());
  } catch (const std::exception&) {
    // Nesting keeps the spawn error as the cause, so the log shows both what failed and why.
    std::throw_with_nested(update::IOException("the new launcher did not start"));
  }
}

// Returns only on a ready report; an early exit or a passed limit leaves by exception, which sends
// HandOver into its rollback.
void WaitReady(StartedListener& listener, ChildProcess& child, const HandoverLimits& limits) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const auto waited =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
    // Tested before the wait, so the time left that is computed below is above zero.
    if (waited >= limits.ready) {
      throw update::TimeoutException("the new launcher did not report ready within " +
                                     Seconds(limits.ready) + " s");
    }
    // The last slice is cut to the time left: with 400 ms allowed, slices of 50 ms and 380 ms
    // gone, it asks for 20 ms.
    switch (listener.WaitFor(child, std::min(limits.slice, limits.ready - waited))) {
      case StartedListener::Wake::Ready:
        Log::Info(QStringLiteral("self-update: new launcher (pid %1) is running, handing over")
                      .arg(child.Pid()));
        return;
      case StartedListener::Wake::ChildEnded: {
        // -1 in the message means that no exit code arrived within the stop limit.
        const int code = child.WaitExit(limits.stop).value_or(-1);
        throw update::IOException("the new launcher exited with code " + std::to_string(code) +
                                  " before it was ready");
      }
      case StartedListener::Wake::TimedOut:
        break;
    }
  }
}

// A failed kill or wait is logged instead of thrown, so that HandOver still reaches its rollback.
void Stop(ChildProcess& child, milliseconds limit) {
  if (child.TryReap()) return;
  try {
    child.Kill();
    if (!child.WaitExit(limit)) {
      throw update::TimeoutException("the new launcher did not end within " + Seconds(limit) +
                                     " s of being killed");
    }
  } catch (...) {
    Log::Error(QStringLiteral("self-update: could not stop the new launcher"),
               std::current_exception());
  }
}

}  // namespace

bool SelfUpdateHandover::HandOver(SelfUpdater& updater, const QStringList& args,
                                  const HandoverLimits& limits) {
  fs::path folder;
  try {
    // Resolved before anything is swapped, so a failure here leaves nothing to undo.
    folder = RuntimeFolder();
  } catch (...) {
    Log::Error(QStringLiteral("self-update: no safe folder to hear from the new launcher, old "
                              "launcher kept"),
               std::current_exception());
    return false;
  }
  return HandOver(updater, args, folder, limits);
}

bool SelfUpdateHandover::HandOver(SelfUpdater& updater, const QStringList& args,
                                  const fs::path& runtime_folder, const HandoverLimits& limits) {
  // Listening before the child exists, so its report cannot come too early.
  std::optional<StartedListener> listener;
  try {
    // The event carries this process's pid, the same number the child receives, so both sides
    // arrive at the same name.
    listener.emplace(runtime_folder, ::getpid());
  } catch (...) {
    Log::Error(QStringLiteral("self-update: cannot listen for the new launcher, old launcher kept"),
               std::current_exception());
    return false;
  }
  try {
    // A throw here returns without Rollback, so this relies on InstallPending leaving the old
    // executable in place when it fails.
    updater.InstallPending();
  } catch (...) {
    Log::Error(QStringLiteral("self-update: swap failed, old launcher kept"),
               std::current_exception());
    return false;
  }
  // Lives outside the try block so that the code after it can tell a failed spawn (empty) from a
  // child that has to be stopped.
  std::optional<ChildProcess> child;
  try {
    child.emplace(Start(updater, args));
    WaitReady(*listener, *child, limits);
    return true;
  } catch (...) {
    Log::Error(QStringLiteral("self-update: new launcher did not start, rolling back"),
               std::current_exception());
  }
  // The child goes first, so that the rejected build is not still running when its file is moved
  // away.
  if (child) Stop(*child, limits.stop);
  try {
    updater.Rollback();
    Log::Info(QStringLiteral("self-update: rolled back to the previous launcher"));
  } catch (...) {
    Log::Error(QStringLiteral("self-update: rollback failed"), std::current_exception());
  }
  return false;
}

void SelfUpdateHandover::SignalStarted(const QStringList& full_args) {
  // Without an id the runtime folder is not even looked up, so an ordinary start costs nothing
  // here.
  if (!WaitPid(full_args)) return;
  try {
    SignalStarted(full_args, RuntimeFolder());
  } catch (const update::IOException&) {
    // The old launcher cannot be listening in a folder we refuse; start-up reports it next.
  }
}

void SelfUpdateHandover::SignalStarted(const QStringList& full_args,
                                       const fs::path& runtime_folder) {
  if (const std::optional<int> pid = WaitPid(full_args))
    SignalStartedEvent(runtime_folder, static_cast<pid_t>(*pid));
}

void SelfUpdateHandover::WaitForPrevious(const QStringList& full_args, milliseconds limit) {
  const std::optional<int> pid = WaitPid(full_args);
  if (!pid) return;
  try {
    if (WaitForProcessExit(static_cast<pid_t>(*pid), limit) != ProcessWait::StillRunning) return;
  } catch (const std::exception&) {
    // A wait that fails counts like an ended process: start-up goes on without a warning.
    return;
  }
  Log::Warn(QStringLiteral("previous launcher %1 still running after %2 s")
                .arg(*pid)
                .arg(QString::fromStdString(Seconds(limit))));
}

std::optional<int> SelfUpdateHandover::WaitPid(const QStringList& full_args) {
  const qsizetype at = IndexOf(full_args, QStringLiteral("--wait-pid"));
  // An option in last place has no value: for a lone "--wait-pid", at is 0 and at + 1 equals the
  // size.
  if (at < 0 || at + 1 >= full_args.size()) return std::nullopt;
  bool ok = false;
  const int pid = full_args[at + 1].trimmed().toInt(&ok, 10);
  // Zero and negative numbers address process groups in calls such as kill, so they must not leave
  // here as a pid.
  if (!ok || pid <= 0) return std::nullopt;
  return pid;
}

// Old hand-over arguments must go, because WaitPid reads the first id: a launcher that was itself
// started by an update still carries its predecessor's.
QStringList SelfUpdateHandover::HandoverArgs(int old_pid, const QStringList& args) {
  return QStringList{QStringLiteral("--updated"), QStringLiteral("--wait-pid"),
                     QString::number(old_pid)} +
         Program::StripHandoverArgs(args);
}

qsizetype SelfUpdateHandover::IndexOf(const QStringList& list, const QString& text) {
  for (qsizetype i = 0; i < list.size(); ++i)
    if (list[i] == text) return i;
  return -1;
}

}  // namespace wn6::app
