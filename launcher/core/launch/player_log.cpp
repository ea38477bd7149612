/*
 * Finds a process's log in one pass over the folder, filtering by name and age and keeping the
 * newest match.
 */
#include "launcher/core/launch/player_log.h"

#include <QDir>
#include <QFileInfo>

namespace wn6::launcher::launch {
namespace {

// The game may have opened its log just before the launcher took the start time.
constexpr qint64 kEarliestBeforeStartSeconds = 5;

}  // namespace

std::optional<QString> FindPlayerLog(const QString& logs_folder, std::int32_t pid,
                                     const std::optional<QDateTime>& started) {
  const QString suffix = QStringLiteral("_P%1_Player.log").arg(pid);
  const QDir dir(logs_folder);
  const QFileInfoList entries =
      dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
  const std::optional<QDateTime> earliest =
      started ? std::optional(started->addSecs(-kEarliestBeforeStartSeconds)) : std::nullopt;
  std::optional<QFileInfo> newest;
  for (const QFileInfo& entry : entries) {
    // The suffix starts at "_P", so pid 42 doesn't match "x_P142_Player.log".
    if (!entry.fileName().endsWith(suffix, Qt::CaseSensitive)) continue;
    const QDateTime written = entry.lastModified();
    // For a start at 12:00:00 a file written at 11:59:55 still counts and an earlier one doesn't.
    if (earliest && written < *earliest) continue;
    // On equal times the entry listed first stays.
    if (!newest || written > newest->lastModified()) newest = entry;
  }
  if (!newest) return std::nullopt;
  return newest->filePath();
}

}  // namespace wn6::launcher::launch
