#pragma once

// The start-up of a headless run: log, leftovers of a self-update, configuration, HTTP
// clients, settings, the updater and the other services, one view model, then the driver.

#include <QString>
#include <QStringList>

#include "launcher/core/headless_options.h"

namespace wn6::app {

// `args` are the full arguments; answers the driver's exit code.
int RunHeadless(const launcher::HeadlessOptions& options, const QStringList& args,
                const QString& exe_path);

}  // namespace wn6::app
