/*
 * Turns the view model's change notifications into lines for the writer. Each notification passes
 * one filter, which drops other properties and early repeats and remembers the last line it let
 * through.
 */
#include "launcher/core/headless_progress_printer.h"

#include <QLocale>

#include "launcher/core/launcher_view_model.h"

namespace wn6::launcher {

HeadlessProgressPrinter::HeadlessProgressPrinter(LauncherViewModel& view_model,
                                                 Headless::LineWriter write_line,
                                                 const async::IClock& clock)
    : view_model_(view_model), write_line_(std::move(write_line)), clock_(clock) {
  connection_ = QObject::connect(&view_model_, &LauncherViewModel::propertyChanged,
                                 [this](const QString& name) { PrintProgress(name); });
}

// The lambda holds this and the connection has no receiver object to end it, so a later
// notification would call into a destroyed printer.
HeadlessProgressPrinter::~HeadlessProgressPrinter() { QObject::disconnect(connection_); }

void HeadlessProgressPrinter::PrintProgress(const QString& property_name) {
  if (property_name != QLatin1String("StateText") &&
      property_name != QLatin1String("ProgressDetail")) {
    return;
  }
  QString text =
      QStringLiteral("[%1] %2").arg(ToString(view_model_.State()), view_model_.StateText());
  const QDateTime now = clock_.UtcNow();
  // A clock set back since the last line counts as the second passed, so the lines go on.
  if (text == last_text_ && last_print_.isValid()) {
    const qint64 since = last_print_.msecsTo(now);
    if (since >= 0 && since < 1000) return;
  }
  // Stored before the figures are added, so 10% and 11% of one step still count as a repeat. A
  // dropped line never gets here and does not restart the second.
  last_text_ = text;
  last_print_ = now;
  if (view_model_.ProgressVisible()) {
    text += QLatin1Char(' ') + QLocale::system().toString(view_model_.Progress() * 100, 'f', 1) +
            QStringLiteral("% ") + view_model_.ProgressDetail();
  }
  write_line_(text);
}

}  // namespace wn6::launcher
