#include "app/process_mode.h"

#include "app/program.h"
#include "launcher/core/install/installer_rules.h"
#include "update/base/errors.h"

namespace wn6::app {

QString ToString(ProcessMode mode) {
  switch (mode) {
    case ProcessMode::ProofChild:
      return QStringLiteral("proof child");
    case ProcessMode::GfxProbeChild:
      return QStringLiteral("graphics probe child");
    case ProcessMode::Version:
      return QStringLiteral("version");
    case ProcessMode::ProofSelfTest:
      return QStringLiteral("proof self-test");
    case ProcessMode::Uninstall:
      return QStringLiteral("uninstall");
    case ProcessMode::Install:
      return QStringLiteral("install");
    case ProcessMode::BadOptions:
      return QStringLiteral("bad options");
    case ProcessMode::Headless:
      return QStringLiteral("headless");
    case ProcessMode::Setup:
      return QStringLiteral("setup");
    case ProcessMode::Window:
      return QStringLiteral("window mode");
  }
  return QStringLiteral("unknown");
}

ModeChoice ChooseMode(const QStringList& args, const QString& exe_file_name) {
  ModeChoice choice;
  // The child modes are started by the launcher itself with exactly these arguments, and a
  // hand-over never adds to them: they read the full list.
  if (!args.isEmpty() && args[0] == QLatin1String("--proof-child")) {
    choice.mode = ProcessMode::ProofChild;
    choice.stripped = args;
    return choice;
  }
  if (args.size() >= 2 && args[0] == QLatin1String("--gfx-probe-child")) {
    choice.mode = ProcessMode::GfxProbeChild;
    choice.stripped = args;
    return choice;
  }
  choice.stripped = Program::StripHandoverArgs(args);
  if (args.contains(QLatin1String("--version"))) {
    choice.mode = ProcessMode::Version;
    return choice;
  }
  if (choice.stripped.contains(QLatin1String("--proof-selftest"))) {
    choice.mode = ProcessMode::ProofSelfTest;
    return choice;
  }
  if (choice.stripped.contains(QLatin1String("--uninstall"))) {
    choice.mode = ProcessMode::Uninstall;
    return choice;
  }
  if (choice.stripped.contains(QLatin1String("--install"))) {
    choice.mode = ProcessMode::Install;
    return choice;
  }
  try {
    choice.options = launcher::HeadlessOptions::Parse(choice.stripped);
  } catch (const update::ArgumentException& e) {
    choice.mode = ProcessMode::BadOptions;
    choice.error = QString::fromStdString(e.Message());
    return choice;
  }
  if (choice.options) {
    choice.mode = ProcessMode::Headless;
  } else if (!launcher::install::InstallerRules::IsLauncherExe(exe_file_name)) {
    choice.mode = ProcessMode::Setup;
  } else {
    choice.mode = ProcessMode::Window;
  }
  return choice;
}

}  // namespace wn6::app
