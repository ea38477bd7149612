/*
 * Routes three process modes: both proof modes pass their arguments to their own entry points,
 * while setup only reports that it is unavailable and returns 1.
 */
#include "app/later_modes.h"

#include <iostream>

#include "app/process_mode.h"
#include "app/proof_mode_entries.h"

namespace wn6::app {

int NotAvailable(const QString& mode) {
  std::cerr << mode.toStdString() << ": not available in this build" << std::endl;
  return 1;
}

int RunProofChild(const QStringList& args) { return RunProofChildMode(args); }

int RunProofSelfTest(const QStringList& stripped) { return RunProofSelfTestMode(stripped); }

int RunSetup(const QStringList&) { return NotAvailable(ToString(ProcessMode::Setup)); }

}  // namespace wn6::app
