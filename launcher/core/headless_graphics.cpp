// The headless graphics modes: the GPU report, the probe sweeps and the control of the
// graphics compatibility mode. They skip the game check.

#include <QStringList>

#include <algorithm>

#include "launcher/core/addons/dxvk_auto.h"
#include "launcher/core/headless.h"
#include "launcher/core/headless_options.h"
#include "launcher/core/launcher_view_model.h"
#include "update/base/errors.h"

namespace wn6::launcher {

namespace {

using addons::DxvkAuto;
using addons::DxvkKind;

// What lies next to the game as a mode letter: "off", our build's letter, or "M".
QString ModeInForce(const addons::DxvkStatus& status) {
  if (status.kind == DxvkKind::Off) return QStringLiteral("off");
  // Both conditions must hold: an installed build without a version falls through to "M", as does
  // a kind that is neither Off nor Installed.
  if (status.kind == DxvkKind::Installed && status.version) {
    return DxvkAuto::ModeLetter(status.version);
  }
  return QStringLiteral("M");
}

// Keeps the stored order of the failed modes, so 3.0.2 followed by 1.10.3 reads "A,B".
QString FailedLetters(const DxvkAutoState& state) {
  QStringList letters;
  for (const QString& mode : state.failed) letters << DxvkAuto::ModeLetter(mode);
  return letters.join(QLatin1Char(','));
}

bool NotApplicable(const addons::DxvkProbeResult& result) { return result.IsNotApplicable(); }

QString GpuLine(const std::optional<GpuInfo>& gpu) {
  if (!gpu) return QStringLiteral("gpu: unknown");
  return QStringLiteral("gpu: ") + gpu->ToString() +
         (gpu->IsAmd() ? QStringLiteral(" -> AMD") : QString());
}

}  // namespace

bool Headless::ProbeWorked(const addons::DxvkProbeResult& result) {
  return result.status == addons::DxvkProbeStatus::Ok;
}

QString Headless::PairText(const QString& mode_letter, int count) {
  return mode_letter + QLatin1Char('=') + QString::number(count);
}

// The bracket puts what lies next to the game beside what the settings hold, and the two may
// differ: "--gfx-mode c" alone ends with mode off but setting c. Unset values read "default" for
// the setting and "-" for pick and key.
QString Headless::GfxStatusLine(const LauncherViewModel& view_model) {
  const LauncherSettings& settings = view_model.Settings();
  const DxvkAutoState& state = settings.dxvk_auto;
  QString line = QStringLiteral("gfx: ") + view_model.DxvkStatusText() + QStringLiteral(" [mode ") +
                 ModeInForce(view_model.Dxvk()) + QStringLiteral(", setting ") +
                 settings.dxvk_mode.value_or(QStringLiteral("default")) +
                 QStringLiteral(", pick ") +
                 (state.pick ? DxvkAuto::ModeLetter(state.pick) : QStringLiteral("-")) +
                 QStringLiteral(", key ") + state.gpu_key.value_or(QStringLiteral("-"));
  if (!state.failed.empty()) line += QStringLiteral(", failed ") + FailedLetters(state);
  line += QLatin1Char(']');
  if (view_model.GfxHintVisible()) line += QStringLiteral(" [driver hint shown]");
  return line;
}

QCoro::Task<int> Headless::RunGraphicsAsync(const HeadlessOptions& options,
                                            LauncherViewModel& view_model, LineWriter write_line) {
  // Set on each run, false included, so a view model used twice does not carry the flag over from
  // an earlier sweep.
  view_model.SetProbeKeepDozen(options.keep_dozen);
  co_await view_model.DetectGpuAsync();
  write_line(GpuLine(view_model.Gpu()));
  if (options.mode == HeadlessMode::Gpu) co_return 0;

  if (options.mode == HeadlessMode::GfxProbe) {
    std::vector<addons::DxvkProbeResult> results;
    if (options.gfx_from) {
      // A folder named on the command line that is not there is the caller's mistake: said
      // and failed, not thrown out of the run.
      try {
        results = co_await view_model.ProbeFolderAsync(*options.gfx_from);
      } catch (const update::FileNotFoundException& error) {
        write_line(QStringLiteral("probe: ") + QString::fromStdString(error.Message()));
        co_return 1;
      }
    } else {
      results = co_await view_model.ProbeAllDxvkAsync();
    }
    for (const addons::DxvkProbeResult& result : results) {
      write_line(QStringLiteral("probe ") + result.ToString());
    }
    // The first Ok in sweep order is the pick: with A failed and both B and C working, the line
    // names B.
    const auto worked = std::find_if(results.begin(), results.end(), ProbeWorked);
    // std::all_of is true for an empty range, so without the emptiness test a folder without
    // builds would be reported as not applicable instead of reaching the last branch.
    if (worked != results.end()) {
      write_line(QStringLiteral("probe: automatic would pick mode ") +
                 DxvkAuto::ModeLetter(worked->mode));
    } else if (!results.empty() && std::all_of(results.begin(), results.end(), NotApplicable)) {
      // Nothing was tried, so nothing is known about the driver.
      write_line(QStringLiteral("probe: no mode works (not applicable here)"));
    } else {
      write_line(QStringLiteral("probe: no mode works (driver update needed)"));
    }
    // The code tells whether there was anything to report, not whether a mode works: three
    // timeouts give 0, a folder without builds gives 1.
    co_return results.empty() ? 1 : 0;
  }

  // Awaited before the action, so when both options are given the action starts after the mode
  // change has finished.
  if (options.dxvk_mode) co_await view_model.SetDxvkModeAsync(*options.dxvk_mode);
  const QString action = options.dxvk_action.value_or(QStringLiteral("status"));
  if (action == QLatin1String("on") || action == QLatin1String("off")) {
    co_await view_model.SetDxvkAsync(action == QLatin1String("on"));
  } else if (action == QLatin1String("recheck")) {
    co_await view_model.RecheckDxvkAsync();
  } else if (!options.dxvk_mode) {
    // Status is not a plain read: without a mode on the command line the automatic default is
    // applied first, so a fresh setup can print mode A. After "--gfx-mode" this step is left out.
    co_await view_model.EnsureDxvkAsync(false);
  }
  write_line(GfxStatusLine(view_model));
  // A message left by the steps above makes the run fail, but the status line is written first, so
  // the caller sees both.
  if (const std::optional<QString>& message = view_model.DxvkMessage()) {
    write_line(QStringLiteral("gfx message: ") + *message);
    co_return 1;
  }
  co_return 0;
}

}  // namespace wn6::launcher
