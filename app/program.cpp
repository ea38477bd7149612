#include "app/program.h"

#include <QFileInfo>

#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "app/launcher_start.h"
#include "app/os/posix/interrupt_watcher.h"
#include "app/os/posix/posix_dxvk_probe.h"
#include "app/process_mode.h"
#include "app/proof_mode_entries.h"
#include "app/setup_modes.h"

#ifndef WN6_LAUNCHER_VERSION
#define WN6_LAUNCHER_VERSION "0.0.0-unknown"
#endif

namespace wn6::app {

namespace {

// The arguments as Qt would give them, without the program name.
QStringList ArgumentsOf(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  return args;
}

// Bytes that are no UTF-8 text each turn into U+FFFD on their way to text: a folder named
// by such text would be another folder.
bool LostBytes(const QString& text, const QByteArray& bytes) { return text.toLocal8Bit() != bytes; }

// The first of `args` (read from `argv`) that lost bytes.
std::optional<QString> FirstArgumentNotText(const QStringList& args, char** argv) {
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (LostBytes(args[i], QByteArray(argv[i + 1]))) return args[i];
  }
  return std::nullopt;
}

// The running file itself, not the name it was started by: a link elsewhere must not choose
// another folder for the log and the settings. None when its path lost bytes as text.
std::optional<QString> ExecutablePath(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const QByteArray bytes = error ? QByteArray(argv0) : QByteArray::fromStdString(self.string());
  const QString text = QString::fromLocal8Bit(bytes);
  if (LostBytes(text, bytes)) return std::nullopt;
  return error ? QFileInfo(text).absoluteFilePath() : text;
}

// Main blocked SIGINT (and the watcher's wake signal) for the headless run's watcher. The
// launcher's own children leave Ctrl+C to the launcher that started them (a probe ended by it
// would count as a failed mode); every other mode has no watcher, and there Ctrl+C ends the
// process as in any program.
bool LeavesInterruptsBlocked(ProcessMode mode) {
  return mode == ProcessMode::Headless || mode == ProcessMode::ProofChild ||
         mode == ProcessMode::GfxProbeChild;
}

}  // namespace

QString Program::VersionText() { return QStringLiteral(WN6_LAUNCHER_VERSION); }

update::SemVersion Program::Version() {
  static const update::SemVersion version =
      update::SemVersion::TryParse(VersionText().toStdString())
          .value_or(update::SemVersion(0, 0, 0, "unknown"));
  return version;
}

const char* Program::UsageText() {
  return "usage: hWN6Launcher [--check | --update | --repair | --play | --adopt <folder> | "
         "--self-update] [--dir <folder>] [--fake]\n"
         "       hWN6Launcher --gfx on|off|status|recheck [--gfx-mode auto|a|b|c] [--yes] "
         "[--dir <folder>] | --gfx-probe | --gpu\n"
         "       hWN6Launcher --version | --proof-selftest [--slow] | --uninstall [--quiet] "
         "[--delete-game]\n"
         "       hWN6Setup [--install <folder> [--no-launch]]";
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

int Program::Main(int& argc, char** argv, const ProcessEntry& entry) {
  const QStringList args = ArgumentsOf(argc, argv);
  if (const std::optional<QString> bad = FirstArgumentNotText(args, argv)) {
    std::cerr << "an argument is not UTF-8 text, as every folder name must be: '"
              << bad->toStdString() << "'\n"
              << UsageText() << std::endl;
    return 2;
  }
  const std::optional<QString> exe_file = ExecutablePath(argv[0]);
  if (!exe_file) {
    std::cerr << "the launcher cannot run from a folder whose name is not UTF-8 text: '"
              << QString::fromLocal8Bit(argv[0]).toStdString() << "'" << std::endl;
    return 2;
  }
  const QString& exe_path = *exe_file;
  const ModeChoice choice = ChooseMode(args, QFileInfo(exe_path).fileName());
  // Still on the only thread: every thread started later inherits the mask.
  if (!LeavesInterruptsBlocked(choice.mode)) InterruptWatcher::AllowInterrupts();
  switch (choice.mode) {
    case ProcessMode::ProofChild:
      return RunProofChildMode(args);
    case ProcessMode::GfxProbeChild:
      return PosixDxvkProbe::RunChild(args[1]);
    case ProcessMode::Version:
      std::cout << "hWN6 Launcher " << VersionText().toStdString() << std::endl;
      return 0;
    case ProcessMode::ProofSelfTest:
      return RunProofSelfTestMode(choice.stripped);
    case ProcessMode::Uninstall:
      return RunUninstall(choice.stripped, exe_path);
    case ProcessMode::Install:
      return RunInstall(choice.stripped, choice.stripped.indexOf(QLatin1String("--install")),
                        entry);
    case ProcessMode::BadOptions:
      std::cerr << choice.error.toStdString() << '\n' << UsageText() << std::endl;
      return 2;
    case ProcessMode::Setup:
      return RunSetup(exe_path, entry);
    case ProcessMode::Headless:
    case ProcessMode::Window:
      return RunLauncher(LauncherStart{
          .choice = choice,
          .full_args = args,
          .exe_path = exe_path,
          .entry = entry,
          .argc = argc,
          .argv = argv,
      });
  }
  return 1;
}

}  // namespace wn6::app
