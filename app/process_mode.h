#pragma once

// Which of its modes the one executable runs, from its arguments and its own file name. The
// child and one-shot modes come first, then the headless options; without options the
// launcher's own name opens the launcher window, any other name the setup window.
//
//   ChooseMode({"--check", "--version"}, "hWN6Launcher").mode == ProcessMode::Version

#include <QString>
#include <QStringList>

#include <optional>

#include "launcher/core/headless_options.h"

namespace wn6::app {

enum class ProcessMode {
  ProofChild,     // first argument "--proof-child"
  GfxProbeChild,  // first argument "--gfx-probe-child" followed by its folder
  Version,        // "--version" anywhere
  ProofSelfTest,  // "--proof-selftest"
  Uninstall,      // "--uninstall"
  Install,        // "--install": the console installer
  BadOptions,     // the headless options do not parse: message, usage, exit 2
  Headless,       // a headless option
  Setup,          // no option, started under another name than the launcher's
  Window,         // no option: the launcher window
};

QString ToString(ProcessMode mode);

struct ModeChoice {
  ProcessMode mode = ProcessMode::Window;
  // The arguments without the hand-over ones of a self-update: what every mode but the two
  // child modes and "--version" reads.
  QStringList stripped;
  // Mode Headless only.
  std::optional<launcher::HeadlessOptions> options;
  // Mode BadOptions only: the parser's message.
  QString error;

  bool operator==(const ModeChoice&) const = default;
};

// `args` are the full arguments without the program name; `exe_file_name` is the running
// executable's file name. Arguments compare whole and case-sensitively; only the headless
// options ignore case.
ModeChoice ChooseMode(const QStringList& args, const QString& exe_file_name);

}  // namespace wn6::app
