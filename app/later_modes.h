#pragma once

// The entry points of the modes this build does not carry yet. Each says so on standard
// error and ends with 1, so a script that starts one learns it at once.

#include <QStringList>

namespace wn6::app {

// Writes "<mode>: not available in this build" to standard error; answers 1.
int NotAvailable(const QString& mode);

// `args` are the full arguments (the child modes) or the stripped list (the others).
int RunProofChild(const QStringList& args);
int RunProofSelfTest(const QStringList& stripped);
int RunSetup(const QStringList& stripped);

}  // namespace wn6::app
