#pragma once

// Test support for the view model: an updater whose answers and waits the test scripts, a
// launcher feed for the self-updater, and a fixture wiring them to a view model over a
// NullPlatform, a memory settings store and manual clocks.

#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/null_platform.h"
#include "launcher/core/selfupdate/self_updater.h"
#include "testing/memory_streams.h"
#include "testing/qt/manual_launcher_clock.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"
#include "update/crypto/sha256.h"

namespace wn6::launcher::test {

using namespace std::chrono_literals;

// Each call takes the next scripted answer; a held call waits on `gate` until the test
// advances it (a run's wait ends early with a cancellation when its token is stopped).
class ScriptedUpdater final : public updater::IGameUpdater {
 public:
  struct CheckAnswer {
    std::optional<updater::GameCheck> check;  // none: throw `error`
    std::exception_ptr error;
    bool hold = false;
  };
  struct RunAnswer {
    std::vector<updater::UpdateProgress> reports;
    bool report_from_thread = false;
    std::exception_ptr error;  // thrown after the reports (and the hold)
    bool hold = false;
  };

  std::deque<CheckAnswer> checks;
  std::deque<RunAnswer> runs;
  CheckAnswer default_check{updater::GameCheck{updater::GameState::UpToDate, "r1", "r1"}};
  updater::AdoptPreview preview;
  std::exception_ptr preview_error;
  int check_calls = 0;
  std::vector<updater::UpdateAction> run_actions;
  std::vector<QString> run_roots;
  async::ManualLauncherClock gate;
  std::atomic<bool> run_waiting = false;  // a held run is waiting on the gate

  QCoro::Task<updater::GameCheck> CheckAsync(QString, std::stop_token) override {
    ++check_calls;
    CheckAnswer answer = default_check;
    if (!checks.empty()) {
      answer = checks.front();
      checks.pop_front();
    }
    if (answer.hold) co_await gate.Delay(1h, {});
    if (!answer.check) std::rethrow_exception(answer.error);
    co_return *answer.check;
  }

  QCoro::Task<updater::AdoptPreview> PreviewAdopt(QString) override {
    if (preview_error) std::rethrow_exception(preview_error);
    // A copy: QCoro's co_return moves from whatever it is given.
    co_return updater::AdoptPreview(preview);
  }

  QCoro::Task<void> RunAsync(updater::UpdateAction action, QString root, updater::UpdateOptions,
                             updater::UpdateProgressReceiver progress,
                             std::stop_token token) override {
    run_actions.push_back(action);
    run_roots.push_back(root);
    RunAnswer answer;
    if (!runs.empty()) {
      answer = runs.front();
      runs.pop_front();
    }
    if (answer.report_from_thread) {
      std::thread([&] {
        for (const auto& report : answer.reports) progress->Report(report);
      }).join();
    } else {
      for (const auto& report : answer.reports) progress->Report(report);
    }
    if (answer.hold) {
      run_waiting = true;
      co_await gate.Delay(1h, token);
      run_waiting = false;
    }
    if (answer.error) std::rethrow_exception(answer.error);
  }
};

class FakeFeed final : public selfupdate::ILauncherFeed {
 public:
  std::optional<update::LauncherInfo> latest;
  std::string bytes;
  bool fail_open = false;

  QCoro::Task<std::optional<update::LauncherInfo>> GetLatestAsync(std::stop_token) override {
    co_return std::optional<update::LauncherInfo>(latest);
  }
  QCoro::Task<std::unique_ptr<update::ReadStream>> OpenExeAsync(update::LauncherInfo,
                                                                std::stop_token) override {
    if (fail_open) throw update::IOException("feed down");
    co_return std::make_unique<testing::MemoryReadStream>(bytes, 1'000);
  }

  void Publish(const std::string& version, std::string content) {
    bytes = std::move(content);
    latest = update::LauncherInfo{.version = version,
                                  .path = "launcher/hWN6Launcher-" + version,
                                  .sha256 = update::Sha256Hex(bytes),
                                  .size = static_cast<std::int64_t>(bytes.size())};
  }
};

// Records every propertyChanged name in order.
struct NameRecorder {
  explicit NameRecorder(LauncherViewModel& vm) {
    QObject::connect(&vm, &LauncherViewModel::propertyChanged,
                     [this](const QString& name) { names << name; });
  }
  QStringList names;
};

}  // namespace wn6::launcher::test
