/*
 * Finds running programs by name under a proc folder the caller passes in. A process is named
 * after the target of its exe link, or after its comm file when that link cannot be read, and both
 * pass through ProgramName so that they compare alike. A process may end while the folder is
 * walked; once its files can no longer be read, it is skipped.
 */
#include "app/os/posix/game_processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace wn6::app {

namespace {

constexpr qint64 kMaxCommBytes = 64;
const QString kDeletedSuffix = QStringLiteral(" (deleted)");

std::optional<int> PidOf(const QString& entry) {
  // Nine digits at most, so toInt cannot overflow. Entries such as "self" are not process ids.
  if (entry.isEmpty() || entry.size() > 9) return std::nullopt;
  for (const QChar c : entry) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  }
  return entry.toInt();
}

std::optional<QString> ExePath(const QString& proc_root, int pid) {
  QString target = QFile::symLinkTarget(proc_root + QLatin1Char('/') + QString::number(pid) +
                                        QStringLiteral("/exe"));
  if (target.isEmpty()) return std::nullopt;
  // A program replaced on disk while it runs keeps its old path with this mark.
  if (target.endsWith(kDeletedSuffix)) target.chop(kDeletedSuffix.size());
  return target;
}

std::optional<QString> CommandName(const QString& proc_root, int pid) {
  QFile file(proc_root + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/comm"));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QString line =
      QString::fromUtf8(file.read(kMaxCommBytes)).section(QLatin1Char('\n'), 0, 0).trimmed();
  if (line.isEmpty()) return std::nullopt;
  return line;
}

}  // namespace

QString ProgramName(const QString& file_name) {
  QString name = file_name;
  // "Game.EXE" becomes "game"; a single suffix is removed.
  if (name.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive)) name.chop(4);
  return name.toLower();
}

std::optional<QString> ProcessName(const QString& proc_root, int pid) {
  if (const std::optional<QString> path = ExePath(proc_root, pid)) {
    return ProgramName(QFileInfo(*path).fileName());
  }
  if (const std::optional<QString> comm = CommandName(proc_root, pid)) return ProgramName(*comm);
  return std::nullopt;
}

// `name` has to come without ".exe", since that suffix is gone from the names it is compared with.
// Its letter case does not matter.
std::vector<GameProcess> ListProcesses(const QString& proc_root, const QString& name) {
  std::vector<GameProcess> found;
  for (const QString& entry : QDir(proc_root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const std::optional<int> pid = PidOf(entry);
    if (!pid) continue;
    const std::optional<QString> path = ExePath(proc_root, *pid);
    const std::optional<QString> own_name =
        path ? std::optional(ProgramName(QFileInfo(*path).fileName()))
             : ProcessName(proc_root, *pid);
    if (own_name && own_name->compare(name, Qt::CaseInsensitive) == 0) {
      // `path` is empty here for a process whose exe link could not be read.
      found.push_back(GameProcess{*pid, path});
    }
  }
  // Entries come in name order, where "10" precedes "9", so they are sorted again by number.
  std::sort(found.begin(), found.end(),
            [](const GameProcess& a, const GameProcess& b) { return a.pid < b.pid; });
  return found;
}

}  // namespace wn6::app
