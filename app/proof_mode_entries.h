#pragma once

// The command lines of the proof child ("--proof-child [--slow]") and the proof self-test
// ("--proof-selftest [--slow]"). Both run before any other start-up step and end the process
// with their own codes.

#include <QStringList>

namespace wn6::app {

// `args`: the full arguments.
int RunProofChildMode(const QStringList& args);
// `stripped`: the arguments without the hand-over ones.
int RunProofSelfTestMode(const QStringList& stripped);

}  // namespace wn6::app
