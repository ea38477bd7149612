/*
 * Wraps the hand-over, the clean-up after a self-update and the single-instance lock for the
 * launcher's start. A lock that is taken or cannot be checked becomes an exit code, not an
 * exception.
 */
#include "app/start_guard.h"

#include <iostream>

#include "app/self_update_handover.h"
#include "launcher/core/log.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "launcher/core/strings.h"

namespace wn6::app {

using launcher::Log;

void CompleteHandover(const QStringList& full_args) {
  // Reports before waiting; in the other order the old launcher would hear nothing until the wait
  // was over.
  SelfUpdateHandover::SignalStarted(full_args);
  SelfUpdateHandover::WaitForPrevious(full_args);
}

void RemoveSelfUpdateLeftovers(const QString& exe_path) {
  launcher::selfupdate::SelfUpdater::Cleanup(exe_path);
}

InstanceStep TakeSingleInstance(bool headless) {
  InstanceStep step;
  try {
    step.instance = SingleInstance::TryAcquire();
  } catch (...) {
    // Headless runs echo the log to standard error, so the reason reaches the console too.
    Log::Error(QStringLiteral("cannot check for a running launcher"), std::current_exception());
    step.exit_code = 1;
    return step;
  }
  // A null instance without an exception means that another launcher holds the lock.
  if (step.instance) return step;
  Log::Info(QStringLiteral("another launcher is running"));
  if (headless) {
    std::cerr << launcher::Strings::Get(QStringLiteral("ErrorAlreadyRunning")).toStdString()
              << std::endl;
    step.exit_code = 4;
  } else {
    SingleInstance::SignalActivate();
    step.exit_code = 0;
  }
  return step;
}

}  // namespace wn6::app
