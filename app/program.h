#pragma once

// The start-up of the one executable: it chooses the process mode from the arguments, runs it
// and answers the exit code. The windows are not built yet, so only the headless modes run.

#include <QString>
#include <QStringList>

namespace wn6::app {

class Program final {
 public:
  Program() = delete;

  // `args` without the program name; `exe_path` is the running executable.
  static int Main(const QStringList& args, const QString& exe_path);

  // "hWN6 Launcher <version>" is printed with this text.
  static QString VersionText();
  static const char* UsageText();
  // The arguments without every "--updated" and every "--wait-pid" with the one after it.
  static QStringList StripHandoverArgs(const QStringList& args);
};

}  // namespace wn6::app
