#pragma once

// The closing lines of every headless run. The view model offers what they report through
// IHeadlessView, so the lines can be written (and tested) without a whole view model.

#include <QString>

#include <functional>
#include <optional>

namespace wn6::launcher {

// The releases of the view model's last check.
struct HeadlessCheckSummary {
  std::optional<QString> installed_release;  // none when nothing is installed
  QString latest_release;
  bool operator==(const HeadlessCheckSummary&) const = default;
};

class IHeadlessView {
 public:
  virtual ~IHeadlessView() = default;
  // The name of the view model's state ("Ready", "Error", ...).
  virtual QString HeadlessStateName() const = 0;
  virtual std::optional<HeadlessCheckSummary> HeadlessLastCheck() const = 0;
  // The error text on show; none or empty when there is none.
  virtual std::optional<QString> HeadlessErrorText() const = 0;
};

class Headless final {
 public:
  Headless() = delete;

  using LineWriter = std::function<void(const QString& line)>;

  // Writes "state: <State>[, installed <r|none>, latest <r>][, error: <text>]" and
  // "exit <code>", and returns the exit code.
  static int Finish(const IHeadlessView& view, const LineWriter& write_line, int exit_code);
};

}  // namespace wn6::launcher
