/*
 * Escapes control characters in each part between line breaks, so only the breaks themselves
 * survive.
 */
#include "app/console_text.h"

#include <QStringList>

#include "launcher/core/log.h"

namespace wn6::app {

QString ConsoleText(const QString& line) {
  QStringList parts = line.split(u'\n');
  for (QString& part : parts) part = launcher::Log::Escape(part);
  return parts.join(u'\n');
}

}  // namespace wn6::app
