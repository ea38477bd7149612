#pragma once

// The one executable's entry: it chooses the process mode from the arguments and its own file
// name (process_mode.h), runs that mode and answers the process exit code.

#include <QString>
#include <QStringList>

#include "app/os/posix/process_entry.h"
#include "update/format/sem_version.h"

namespace wn6::app {

class Program final {
 public:
  Program() = delete;

  // `argc` and `argv` as main got them; `entry` is what main prepared before anything else.
  static int Main(int& argc, char** argv, const ProcessEntry& entry);

  // The launcher's version: "hWN6 Launcher <version>" and the User-Agent print it.
  static QString VersionText();
  // VersionText parsed; 0.0.0-unknown when it does not parse.
  static update::SemVersion Version();
  static const char* UsageText();
  // The arguments without every "--updated" and every "--wait-pid" with the one after it.
  static QStringList StripHandoverArgs(const QStringList& args);
};

}  // namespace wn6::app
