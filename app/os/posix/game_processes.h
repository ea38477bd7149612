#pragma once

// Processes of one program name read from a procfs root: the name is the executable link's
// last component, or the kernel's command name when the link cannot be read, with ".exe"
// dropped and compared ignoring ASCII case.

#include <QString>

#include <optional>
#include <vector>

namespace wn6::app {

struct GameProcess {
  int pid = 0;
  std::optional<QString> path;  // the executable's full path; none when unreadable
};

// "wn6.exe", "WN6" and "wn6" all give "wn6".
QString ProgramName(const QString& file_name);

// The program name of one process; none when it is gone or unreadable.
std::optional<QString> ProcessName(const QString& proc_root, int pid);

// Every process of `name` (a ProgramName), in ascending pid order.
std::vector<GameProcess> ListProcesses(const QString& proc_root, const QString& name);

}  // namespace wn6::app
