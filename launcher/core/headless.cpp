/*
 * Builds one state line from what the view offers and writes it ahead of the exit line, then hands
 * the code back unchanged so a caller can return it directly.
 */
#include "launcher/core/headless.h"

namespace wn6::launcher {

int Headless::Finish(const IHeadlessView& view, const LineWriter& write_line, int exit_code) {
  QString state = QStringLiteral("state: ") + view.HeadlessStateName();
  // Without a finished check both releases are left out.
  if (const std::optional<HeadlessCheckSummary> check = view.HeadlessLastCheck()) {
    state += QStringLiteral(", installed ") +
             check->installed_release.value_or(QStringLiteral("none")) +
             QStringLiteral(", latest ") + check->latest_release;
  }
  // An empty error text counts as none, so no bare "error: " appears.
  if (const std::optional<QString> error = view.HeadlessErrorText(); error && !error->isEmpty()) {
    state += QStringLiteral(", error: ") + *error;
  }
  write_line(state);
  write_line(QStringLiteral("exit ") + QString::number(exit_code));
  return exit_code;
}

}  // namespace wn6::launcher
