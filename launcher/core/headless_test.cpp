/*
 * Runs Headless::Finish over four fixed views and checks that it hands exactly two lines to the
 * writer, the state line and then the exit line, and returns the exit code it was given.
 */
#include "launcher/core/headless.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace wn6::launcher {
namespace {

struct FakeView final : IHeadlessView {
  QString state = QStringLiteral("Ready");
  std::optional<HeadlessCheckSummary> check;
  std::optional<QString> error;

  QString HeadlessStateName() const override { return state; }
  std::optional<HeadlessCheckSummary> HeadlessLastCheck() const override { return check; }
  std::optional<QString> HeadlessErrorText() const override { return error; }
};

TEST(HeadlessTest, FinishWritesTheStateLineAndTheExitCode) {
  struct Case {
    FakeView view;
    int exit_code;
    QStringList lines;
  };
  FakeView checked;
  checked.check =
      HeadlessCheckSummary{QStringLiteral("2026.09.01.1"), QStringLiteral("2026.10.01.1")};
  FakeView fresh;
  fresh.state = QStringLiteral("FirstRun");
  // Without an installed version the state line must read "installed none" instead of dropping
  // that part.
  fresh.check = HeadlessCheckSummary{std::nullopt, QStringLiteral("2026.10.01.1")};
  FakeView failed;
  failed.state = QStringLiteral("Error");
  failed.error = QStringLiteral("The download servers cannot be reached.");
  FakeView cleared;
  // An optional that is set but holds an empty text: the expected line is a bare "state: Ready",
  // with no error part.
  cleared.error = QString();

  // Two views share the state "Ready" yet end with 0 and 3, so the code must come from the
  // argument and not from the state.
  const std::vector<Case> cases{
      {checked, 0, {"state: Ready, installed 2026.09.01.1, latest 2026.10.01.1", "exit 0"}},
      {fresh, 10, {"state: FirstRun, installed none, latest 2026.10.01.1", "exit 10"}},
      {failed, 1, {"state: Error, error: The download servers cannot be reached.", "exit 1"}},
      {cleared, 3, {"state: Ready", "exit 3"}},
  };
  for (const Case& c : cases) {
    QStringList lines;
    const int code = Headless::Finish(
        c.view, [&](const QString& line) { lines << line; }, c.exit_code);
    EXPECT_EQ(code, c.exit_code);
    EXPECT_EQ(lines, c.lines);
  }
}

}  // namespace
}  // namespace wn6::launcher
