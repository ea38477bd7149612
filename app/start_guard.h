#pragma once

// The two start-up steps that keep launchers from running over each other: a new build
// finishing a self-update hand-over (it reports to the old launcher and waits for it to
// end, then the leftovers of the swap go), and the single-instance lock.

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/os/posix/single_instance.h"

namespace wn6::app {

// On the full arguments; does nothing unless they hold "--wait-pid" and an id, apart from
// deleting the self-update leftovers beside `exe_path`.
void CompleteHandover(const QStringList& full_args, const QString& exe_path);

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
