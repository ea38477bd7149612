#include "app/proof_mode_entries.h"

#include <QCoreApplication>

#include <filesystem>
#include <iostream>

#include "app/os/posix/proof_modes.h"

namespace wn6::app {

int RunProofChildMode(const QStringList& args) {
  return ProofChild({.slow = args.contains(QLatin1String("--slow"))});
}

int RunProofSelfTestMode(const QStringList& stripped) {
  // The pump's timers and the exit watch need the main thread's event loop.
  int argc = 1;
  char name[] = "hWN6Launcher";
  char* argv[] = {name, nullptr};
  const QCoreApplication application(argc, argv);
  return ProofSelfTest(stripped.contains(QLatin1String("--slow")),
                       std::filesystem::read_symlink("/proc/self/exe"),
                       [](const QString& line) { std::cout << line.toStdString() << std::endl; });
}

}  // namespace wn6::app
