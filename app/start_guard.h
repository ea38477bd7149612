#pragma once

// The start-up steps that keep launchers from running over each other: a new build
// finishing a self-update hand-over (it reports to the old launcher and waits for it to
// end), the single-instance lock, and then, under the lock, the leftovers of the swap.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/os/posix/single_instance.h"

namespace wn6::app {

// On the full arguments; does nothing unless they hold "--wait-pid" and an id.
void CompleteHandover(const QStringList& full_args);

// Deletes the self-update leftovers beside `exe_path` (the build before, a failed build).
// Only for the holder of the single-instance lock: while another launcher hands over to a
// new build, its build before is what a failed hand-over rolls back to.
void RemoveSelfUpdateLeftovers(const QString& exe_path);

// Either the held instance, or the code the process ends with: 4 for a headless run beside
// a running launcher ("The launcher is already running." on standard error), 0 for a window
// start after asking the running launcher to show itself, 1 for a runtime folder that is
// not safe to use (logged, naming it).
struct InstanceStep {
  std::unique_ptr<SingleInstance> instance;
  std::optional<int> exit_code;
};
InstanceStep TakeSingleInstance(bool headless);

}  // namespace wn6::app
