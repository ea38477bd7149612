#pragma once

// The closing lines of every headless run. The view model offers what they report through
// IHeadlessView, so the lines can be written (and tested) without a whole view model.

#include <QString>

#include <functional>
#include <optional>
#include <stop_token>

#include <qcoro/qcorotask.h>

#include "launcher/core/addons/dxvk_probe.h"

namespace wn6::launcher {

class LauncherViewModel;
class NullPlatform;
struct HeadlessOptions;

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

  // Runs the mode's flow to its end on the calling thread (over a SingleThreadPump) and
  // answers the exit code: 0 done, 1 failed, 3 cancelled by `token`, 10 the check found an
  // install or update to do, 12 restarting into a new launcher. Every line goes through
  // `write_line`, which must flush it.
  static int Run(const HeadlessOptions& options, LauncherViewModel& view_model,
                 const LineWriter& write_line, NullPlatform& platform, std::stop_token token);
  static QCoro::Task<int> RunAsync(const HeadlessOptions& options, LauncherViewModel& view_model,
                                   LineWriter write_line, NullPlatform& platform,
                                   std::stop_token token);

  // The modes Dxvk, Gpu and GfxProbe: the GPU line, then the mode's lines; 0, or 1 when a
  // graphics change reported a message or a probe sweep found nothing to probe.
  static QCoro::Task<int> RunGraphicsAsync(const HeadlessOptions& options,
                                           LauncherViewModel& view_model, LineWriter write_line);
  static bool ProbeWorked(const addons::DxvkProbeResult& result);
  // "B=2".
  static QString PairText(const QString& mode_letter, int count);
  // "gfx: <status> [mode A, setting default, pick A, key 1002:73bf:?, failed B]
  // [driver hint shown]".
  static QString GfxStatusLine(const LauncherViewModel& view_model);

  // The end of mode Play, once the folder is ready: starts the game and follows it (through
  // its restarts with "--gfx-watch"). 1 when it did not start or did not take its proof,
  // else 0, whatever the game's own exit code.
  static QCoro::Task<int> RunPlayAsync(const HeadlessOptions& options,
                                       LauncherViewModel& view_model, LineWriter write_line);
};

}  // namespace wn6::launcher
