#pragma once

// Test support for the view model: an updater, a status source and a picture source whose
// answers and waits the test scripts, a launcher feed for the self-updater, a fixture owning
// the services most view model tests share, and one wiring them to a view model.

#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>

#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/async/thread_context.h"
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
  // The progress object of the last run, kept after it ended, so a test can report late.
  updater::UpdateProgressReceiver last_progress;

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
    last_progress = progress;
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

// Resumes the awaiting coroutine through its thread's event loop.
struct NextTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) const {
    async::ThreadContext::Current().Post([handle] { handle.resume(); });
  }
  void await_resume() const noexcept {}
};

// A build's stream whose reads wait until the test releases them or their token stops, for
// at most `limit`; a released read ends the stream. It counts the stops its reads saw.
class HeldStream final : public update::ReadStream {
 public:
  explicit HeldStream(std::chrono::milliseconds limit) : limit_(limit) {}

  std::size_t Read(std::span<char>, std::stop_token token) override {
    reading.store(true);
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    const auto until = std::chrono::steady_clock::now() + limit_;
    while (!released.load() && std::chrono::steady_clock::now() < until) {
      if (wake.wait_for(lock, token, 5ms, [] { return false; }), token.stop_requested()) {
        stops.fetch_add(1);
        throw update::OperationCanceled();
      }
    }
    return 0;
  }

  static void Reset() {
    reading.store(false);
    released.store(false);
    stops.store(0);
  }

  static inline std::atomic<bool> reading{false};
  static inline std::atomic<bool> released{false};
  static inline std::atomic<int> stops{0};

 private:
  const std::chrono::milliseconds limit_;
};

class FakeFeed final : public selfupdate::ILauncherFeed {
 public:
  std::optional<update::LauncherInfo> latest;
  std::string bytes;
  bool fail_open = false;
  int latest_calls = 0;
  int open_calls = 0;
  // When set, each look for the latest build answers on a later turn of the event loop, as
  // one over the network does.
  bool latest_waits = false;
  // When set, the build's stream is a HeldStream that waits this long.
  std::optional<std::chrono::milliseconds> hold_download;

  QCoro::Task<std::optional<update::LauncherInfo>> GetLatestAsync(std::stop_token) override {
    ++latest_calls;
    if (latest_waits) co_await NextTurn();
    co_return std::optional<update::LauncherInfo>(latest);
  }
  QCoro::Task<std::unique_ptr<update::ReadStream>> OpenExeAsync(update::LauncherInfo,
                                                                std::stop_token) override {
    ++open_calls;
    if (fail_open) throw update::IOException("feed down");
    if (hold_download) co_return std::make_unique<HeldStream>(*hold_download);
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

// Answers the queued status documents in turn, then none; throws `error` while it is set.
class ScriptedStatus final : public IStatusSource {
 public:
  std::deque<std::optional<ServerStatus>> answers;
  std::exception_ptr error;
  int calls = 0;

  QCoro::Task<std::optional<ServerStatus>> GetAsync(std::stop_token) override {
    ++calls;
    if (error) std::rethrow_exception(error);
    if (answers.empty()) co_return std::optional<ServerStatus>();
    auto answer = answers.front();
    answers.pop_front();
    co_return answer;
  }
};

// Answers every picture (its address as the bytes) once the test advances its gate.
class HeldImages final : public INewsImageSource {
 public:
  async::ManualLauncherClock gate;
  QCoro::Task<std::optional<QByteArray>> GetAsync(QString address, std::stop_token) override {
    co_await gate.Delay(1h, {});
    co_return std::optional<QByteArray>(address.toUtf8());
  }
};

// 2026-10-01 12:00 UTC, where the clock of many fixtures stands at first.
inline QDateTime OctoberNoon() { return QDateTime(QDate(2026, 10, 1), QTime(12, 0), Qt::UTC); }

// Owns the services a view model test runs on: the scripted updater and status source, a
// game starter of the test's kind, a memory store, a NullPlatform and a manual clock, over
// a fresh base folder. Services() wires them; a test adds the optional services it needs to
// what it returns.
template <typename Starter = UnavailableGameStarter>
class ServicesFixture : public ::testing::Test {
 public:
  // The clock starts at the manual clock's own default.
  explicit ServicesFixture(const char* folder) : temp_(folder) {}
  ServicesFixture(const char* folder, QDateTime clock_start)
      : temp_(folder), clock_(std::move(clock_start)) {}

  LauncherServices Services() { return Services(updater_); }
  // The same over another updater than the scripted one.
  LauncherServices Services(updater::IGameUpdater& updater) {
    return LauncherServices{
        .updater = updater,
        .starter = starter_,
        .status_source = status_,
        .settings_store = store_,
        .platform = platform_,
        .base_folder = BaseFolder(),
        .launcher_version = QStringLiteral("1.0.0"),
        .clock = &clock_,
    };
  }
  QString BaseFolder() const { return QString::fromStdString(temp_.path().string()); }

  testing::TempDir temp_;
  ScriptedUpdater updater_;
  Starter starter_;
  ScriptedStatus status_;
  MemorySettingsStore store_;
  NullPlatform platform_;
  async::ManualLauncherClock clock_;
};

// A view model over the shared services and the held pictures, its clock at OctoberNoon.
class ViewModelFixture : public ServicesFixture<> {
 public:
  ViewModelFixture() : ServicesFixture("wn6-vm", OctoberNoon()), vm_(WithImages(Services())) {}

  LauncherServices WithImages(LauncherServices services) {
    services.news_images = &images_;
    return services;
  }

  HeldImages images_;
  LauncherViewModel vm_;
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
