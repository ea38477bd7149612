#include "app/program.h"

#include <iostream>

#include "app/headless_start.h"
#include "launcher/core/headless_options.h"
#include "update/base/errors.h"

#ifndef WN6_LAUNCHER_VERSION
#define WN6_LAUNCHER_VERSION "0.0.0-unknown"
#endif

namespace wn6::app {

QString Program::VersionText() { return QStringLiteral(WN6_LAUNCHER_VERSION); }

const char* Program::UsageText() {
  return "usage: hWN6Launcher.exe [--check | --update | --repair | --play | --adopt <folder> | "
         "--self-update] [--dir <folder>] [--fake]\n"
         "       hWN6Launcher.exe --gfx on|off|status|recheck [--gfx-mode auto|a|b|c] [--yes] "
         "[--dir <folder>] | --gfx-probe | --gpu\n"
         "       hWN6Launcher.exe --version | --proof-selftest [--slow] | --uninstall [--quiet] "
         "[--delete-game]\n"
         "       hWN6Setup.exe [--install <folder> [--no-launch]]";
}

QStringList Program::StripHandoverArgs(const QStringList& args) {
  QStringList stripped;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--updated")) continue;
    if (args[i] == QLatin1String("--wait-pid")) {
      ++i;
      continue;
    }
    stripped.append(args[i]);
  }
  return stripped;
}

int Program::Main(const QStringList& args, const QString& exe_path) {
  if (args.contains(QStringLiteral("--version"))) {
    std::cout << "hWN6 Launcher " << VersionText().toStdString() << std::endl;
    return 0;
  }
  const QStringList stripped = StripHandoverArgs(args);
  std::optional<launcher::HeadlessOptions> options;
  try {
    options = launcher::HeadlessOptions::Parse(stripped);
  } catch (const update::ArgumentException& e) {
    std::cerr << e.what() << '\n' << UsageText() << std::endl;
    return 2;
  }
  if (!options) {
    std::cerr << "the launcher window is not part of this build; use a headless option "
                 "(--check, --update, ...)"
              << std::endl;
    return 1;
  }
  return RunHeadless(*options, args, exe_path);
}

}  // namespace wn6::app
