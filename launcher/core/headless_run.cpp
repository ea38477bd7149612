// The headless driver: one flow of the view model from the command line, its lines and its
// exit code.

#include <QPointer>

#include <atomic>
#include <memory>

#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/async/thread_context.h"
#include "launcher/core/headless.h"
#include "launcher/core/headless_options.h"
#include "launcher/core/headless_progress_printer.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/log.h"
#include "launcher/core/null_platform.h"
#include "launcher/core/strings.h"

namespace wn6::launcher {

namespace {

// Shared with the thread that asks for the stop (the signal thread): it only sets the flag
// and posts the operation's cancellation to the pump thread, where the view model lives.
struct CancelState {
  CancelState(LauncherViewModel& vm, async::ThreadContext pump)
      : view_model(&vm), context(std::move(pump)) {}
  std::atomic<bool> cancelled = false;
  const QPointer<LauncherViewModel> view_model;  // read on the pump thread only
  const async::ThreadContext context;
};

bool NeedsWork(LauncherState state) {
  return state == LauncherState::FirstRun || state == LauncherState::UpdateAvailable;
}

}  // namespace

int Headless::Run(const HeadlessOptions& options, LauncherViewModel& view_model,
                  const LineWriter& write_line, NullPlatform& platform, std::stop_token token) {
  return async::SingleThreadPump::Run(
      [&] { return RunAsync(options, view_model, write_line, platform, token); });
}

QCoro::Task<int> Headless::RunAsync(const HeadlessOptions& options, LauncherViewModel& view_model,
                                    LineWriter write_line, NullPlatform& platform,
                                    std::stop_token token) {
  auto cancel = std::make_shared<CancelState>(view_model, async::ThreadContext::Current());
  const std::stop_callback on_cancel(token, [cancel] {
    cancel->cancelled.store(true);
    cancel->context.Post([cancel] {
      if (cancel->view_model && cancel->view_model->OperationCancellation()) {
        auto source = *cancel->view_model->OperationCancellation();
        source.request_stop();
      }
    });
  });
  const HeadlessProgressPrinter printer(view_model, write_line, view_model.Clock());
  const auto finish = [&](int code) { return Finish(view_model, write_line, code); };

  write_line(QStringLiteral("install folder: ") +
             Log::Escape(Log::Redact(view_model.GameFolder())));

  if (options.mode == HeadlessMode::SelfUpdate) {
    if (co_await view_model.TrySelfUpdateAsync(true)) {
      write_line(QStringLiteral("restarting into the new launcher"));
      co_return 12;
    }
    const auto message = view_model.SettingsMessage();
    write_line(message.value_or(QStringLiteral("no launcher update")));
    co_return message == Strings::Get(QStringLiteral("LauncherUpToDate")) ? 0 : 1;
  }
  if (options.mode == HeadlessMode::Dxvk || options.mode == HeadlessMode::Gpu ||
      options.mode == HeadlessMode::GfxProbe) {
    co_return co_await RunGraphicsAsync(options, view_model, write_line);
  }

  co_await view_model.StartAsync(false);
  if (view_model.Restarting()) {
    write_line(QStringLiteral("this release needs a newer launcher: restarting into it"));
    co_return 12;
  }
  // A stop that came while no operation ran had nothing to cancel; it must still keep the
  // next one from starting.
  const auto stopped = [&] { return cancel->cancelled.load(); };
  if (stopped()) co_return finish(3);
  switch (options.mode) {
    case HeadlessMode::Check:
      if (NeedsWork(view_model.State())) co_return finish(10);
      co_return finish(view_model.State() == LauncherState::Ready ? 0 : 1);
    case HeadlessMode::Repair:
      if (!view_model.CanRepair()) {
        write_line(QStringLiteral("nothing installed to repair"));
        co_return finish(1);
      }
      co_await view_model.RepairAsync();
      break;
    case HeadlessMode::Adopt:
      if (view_model.State() != LauncherState::FirstRun) {
        write_line(QStringLiteral("already installed here; --adopt only works on a first run"));
        co_return 1;
      }
      platform.next_folder = options.adopt_folder;
      co_await view_model.UseExistingAsync();
      if (stopped()) co_return finish(3);
      if (view_model.State() == LauncherState::FirstRun) {
        write_line(view_model.ErrorText().value_or(QStringLiteral("not adopted")));
        co_return 1;
      }
      break;
    default:
      break;
  }
  // The check after a stopped repair or adoption may find work left: it is not started.
  if (!stopped() && NeedsWork(view_model.State())) co_await view_model.OnPrimaryAsync();
  if (stopped()) co_return finish(3);
  if (view_model.State() != LauncherState::Ready) co_return finish(1);
  if (options.mode != HeadlessMode::Play) co_return finish(0);
  co_return co_await RunPlayAsync(options, view_model, write_line);
}

}  // namespace wn6::launcher
