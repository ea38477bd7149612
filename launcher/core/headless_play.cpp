// Mode Play of the headless driver: the start, the launch proof, and the wait for the end of
// the game's session (or, with "--gfx-watch", for the end of every automatic restart).

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <vector>

#include "launcher/core/addons/dxvk_auto.h"
#include "launcher/core/headless.h"
#include "launcher/core/headless_options.h"
#include "launcher/core/launch/launch_session.h"
#include "launcher/core/launcher_view_model.h"

namespace wn6::launcher {

namespace {

using launch::ProofOutcome;

constexpr std::chrono::milliseconds kSessionEndPoll{50};
constexpr std::chrono::milliseconds kRestartPoll{200};

QString Joined(const std::vector<QString>& parts) {
  return QStringList(parts.begin(), parts.end()).join(QLatin1Char(','));
}

QString WatchSummary(const LauncherViewModel& view_model, const std::vector<int>& pids) {
  QStringList games;
  for (int pid : pids) games << QString::number(pid);
  const DxvkAutoState& state = view_model.Settings().dxvk_auto;
  std::vector<QString> failed;
  for (const QString& mode : state.failed) failed.push_back(addons::DxvkAuto::ModeLetter(mode));
  std::vector<QString> hangs;
  for (const auto& [mode, count] : state.hangs) hangs.push_back(Headless::PairText(mode, count));
  return QStringLiteral("gfx watch: games ") + games.join(QLatin1Char(',')) +
         QStringLiteral(", hint \"") + view_model.CrashHint().value_or(QString()) +
         QStringLiteral("\", now mode ") +
         view_model.BuildLaunchGraphics().mode.value_or(QString()) + QStringLiteral(", failed ") +
         Joined(failed) + QStringLiteral(", hangs ") + Joined(hangs);
}

}  // namespace

QCoro::Task<int> Headless::RunPlayAsync(const HeadlessOptions& options,
                                        LauncherViewModel& view_model, LineWriter write_line) {
  view_model.SetGfxKeepDozen(options.gfx_keep_dozen);
  co_await view_model.OnPrimaryAsync();
  const std::shared_ptr<IRunningGame> game = view_model.CurrentGame();
  if (!game) co_return Finish(view_model, write_line, 1);
  async::IClock& clock = view_model.Clock();
  // Taken now: a game that ends right after its proof has its session ended by the watch
  // while the proof is still being reported, and the run must wait for that end.
  const bool with_session = view_model.CurrentSessionKeeper() != nullptr;

  if (options.gfx_watch) {
    write_line(QStringLiteral("game started, pid %1; watching until it is gone").arg(game->Pid()));
    std::vector<int> pids{game->Pid()};
    while (view_model.State() == LauncherState::Playing) {
      const std::shared_ptr<IRunningGame>& current = view_model.CurrentGame();
      if (current && std::find(pids.begin(), pids.end(), current->Pid()) == pids.end()) {
        pids.push_back(current->Pid());
        write_line(QStringLiteral("game started again, pid %1").arg(current->Pid()));
      }
      co_await clock.Delay(kRestartPoll, {});
    }
    write_line(WatchSummary(view_model, pids));
    co_return 0;
  }

  write_line(QStringLiteral("game started, pid %1; waiting for it to read the launch proof")
                 .arg(game->Pid()));
  const ProofOutcome outcome = co_await game->ProofTask().Get();
  write_line(QStringLiteral("launch proof: ") + launch::ToString(outcome));
  if (outcome != ProofOutcome::Consumed) co_return 1;
  if (!with_session) co_return 0;

  write_line(QStringLiteral("launch session open; keeping it alive until the game exits"));
  const int code = co_await game->ExitTask().Get();
  // The watch ends the session before it lets go of the game.
  while (view_model.CurrentGame()) co_await clock.Delay(kSessionEndPoll, {});
  write_line(QStringLiteral("game exited with code %1").arg(code));
  co_return 0;
}

}  // namespace wn6::launcher
