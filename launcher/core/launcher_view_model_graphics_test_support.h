#pragma once

// Test support for the view model's graphics flows: an add-on source serving a scripted
// index and the fabricated builds, a probe whose answers and waits the test scripts, the
// shared view model services with them and a NullMachine, and a fixture wiring those to a
// view model whose game folder holds "wn6.exe".

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/core/addons/dxvk_test_support.h"
#include "launcher/core/async/single_thread_pump.h"
#include "launcher/core/async/spin_until_test_support.h"
#include "launcher/core/launcher_view_model.h"
#include "launcher/core/launcher_view_model_test_support.h"
#include "launcher/core/log.h"
#include "launcher/core/null_platform.h"
#include "testing/faulty_file_operations.h"
#include "testing/temp_dir.h"
#include "update/base/errors.h"

namespace wn6::launcher::test {

namespace fs = std::filesystem;

// A third 64-bit build, so every mode letter has one the index can list.
inline const addons::FakeBuild kBuild173{"1.7.3", addons::PeImage(addons::kX64, "d3d11 1.7.3"),
                                         addons::PeImage(addons::kX64, "dxgi 1.7.3")};

// Serves `index` and the bytes of every file it lists; counts what it was asked.
class ScriptedAddonSource final : public addons::IAddonSource {
 public:
  std::optional<update::AddonIndex> index;
  std::exception_ptr index_error;
  std::map<std::string, std::string> bytes_by_path;
  std::string fail_path;  // a download of this path fails
  int index_calls = 0;
  std::vector<std::string> downloads;  // paths, in order
  bool hold_index = false;             // GetIndexAsync waits on `gate`
  async::ManualLauncherClock gate;

  void Publish(const std::vector<std::pair<addons::FakeBuild, std::string>>& builds) {
    std::vector<update::AddonVersion> versions;
    for (const auto& [build, label] : builds) {
      update::AddonVersion version = addons::VersionOf(build, build.version);
      version.label = label;
      bytes_by_path[version.files[0].path] = build.d3d11;
      bytes_by_path[version.files[1].path] = build.dxgi;
      versions.push_back(std::move(version));
    }
    index = addons::IndexOf(std::move(versions));
  }

  QCoro::Task<std::optional<update::AddonIndex>> GetIndexAsync(std::stop_token) override {
    ++index_calls;
    if (hold_index) co_await gate.Delay(std::chrono::hours(1), {});
    if (index_error) std::rethrow_exception(index_error);
    co_return std::optional<update::AddonIndex>(index);
  }
  QCoro::Task<void> DownloadAsync(update::AddonFile file, QString destination,
                                  std::stop_token) override {
    downloads.push_back(file.path);
    if (file.path == fail_path) throw update::IOException(file.name + " download failed");
    testing::WriteFile(destination.toStdString(), bytes_by_path.at(file.path));
    co_return;
  }
};

// Answers each version's scripted status on an AMD adapter (Ok by default), or as a build
// not for this system; while `hold` is set a probe waits on `gate`.
class ScriptedProbe final : public addons::IDxvkProbe {
 public:
  std::map<QString, addons::DxvkProbeStatus> status_by_mode;
  std::set<QString> not_applicable;  // answered as builds that cannot be loaded here
  std::vector<QString> probed;
  bool hold = false;
  async::ManualLauncherClock gate;

  std::vector<bool> keep_dozen;  // as each probe was asked

  QCoro::Task<addons::DxvkProbeResult> ProbeAsync(QString version, QString, bool keep,
                                                  std::stop_token) override {
    probed.push_back(version);
    keep_dozen.push_back(keep);
    if (hold) co_await gate.Delay(std::chrono::hours(1), {});
    if (not_applicable.contains(version)) {
      co_return addons::DxvkProbeResult{
          .mode = version,
          .status = addons::DxvkProbeStatus::NoAdapter,
          .detail = QString(addons::DxvkProbeResult::kNotApplicable) +
                    QStringLiteral(": dxgi.dll is not a library for this system")};
    }
    const auto found = status_by_mode.find(version);
    co_return addons::DxvkProbeResult{
        .mode = version,
        .status = found == status_by_mode.end() ? addons::DxvkProbeStatus::Ok : found->second,
        .adapter = QStringLiteral("Radeon RX 6800"),
        .vendor_id = 0x1002,
        .device_id = 0x73BF};
  }
};

// A game this launcher started: running until the test (or Kill) ends it.
class FakeRunningGame final : public IRunningGame {
 public:
  explicit FakeRunningGame(int pid) : pid_(pid) {
    exit_ = async::SharedTask<int>::Start(WaitForExit());
  }
  int Pid() const override { return pid_; }
  async::SharedTask<launch::ProofOutcome> ProofTask() const override {
    return async::SharedTask<launch::ProofOutcome>::FromResult(launch::ProofOutcome::Consumed);
  }
  async::SharedTask<int> ExitTask() const override { return exit_; }
  bool HasGameWindow() override { return false; }
  void Kill() override {
    ++kills;
    if (on_kill) on_kill();
    if (ends_when_killed) gate_.Advance(std::chrono::hours(2));
  }
  void Exit() { gate_.Advance(std::chrono::hours(2)); }

  int kills = 0;
  bool ends_when_killed = true;
  std::function<void()> on_kill;

 private:
  QCoro::Task<int> WaitForExit() {
    co_await gate_.Delay(std::chrono::hours(1), {});
    co_return 0;
  }
  int pid_;
  async::ManualLauncherClock gate_;
  async::SharedTask<int> exit_;
};

// Collects the log's lines while it lives.
class LogLines {
 public:
  LogLines() { Log::SetEcho(&stream_); }
  ~LogLines() { Log::SetEcho(nullptr); }
  // Every line, without its time and level.
  std::vector<std::string> Messages() const {
    std::vector<std::string> lines;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // "yyyy-MM-dd HH:mm:ss.fff LEVEL message"
      const auto level_end = line.find(' ', 24);
      lines.push_back(level_end == std::string::npos ? line : line.substr(level_end + 1));
    }
    return lines;
  }
  bool Has(const std::string& message) const {
    for (const std::string& line : Messages()) {
      if (line == message) return true;
    }
    return false;
  }
  bool HasPrefix(const std::string& prefix) const {
    for (const std::string& line : Messages()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  std::ostringstream stream_;
};

// The shared services on an AMD machine whose game folder holds "wn6.exe", with an index of
// 3.0.2 (recommended), 1.10.3 (compatibility) and 1.7.3 (legacy), a probe that finds them all
// working and the graphics files over a file seam without faults; the clock at OctoberNoon.
template <typename Starter>
class GraphicsServicesFixture : public ServicesFixture<Starter> {
 public:
  explicit GraphicsServicesFixture(const char* folder)
      : ServicesFixture<Starter>(folder, OctoberNoon()) {
    fs::create_directories(Game());
    testing::WriteFile(Game() / "wn6.exe", "game");
    machine_.gpu = GpuInfo{.name = QStringLiteral("Radeon RX 6800"),
                           .source = QStringLiteral("vulkan"),
                           .driver = QStringLiteral("2.0.279"),
                           .vendor_id = 0x1002,
                           .device_id = 0x73BF};
    source_.Publish({{addons::kBuild302, "recommended"},
                     {addons::kBuild1103, "compatibility"},
                     {kBuild173, "legacy"}});
    this->platform_.confirm_answer = true;
  }

  // The shared services with the graphics ones; `source` none: graphics features are off.
  LauncherServices WithGraphics(addons::IAddonSource* source) {
    LauncherServices services = this->Services();
    services.addon_source = source;
    services.machine = &machine_;
    services.dxvk_probe = &probe_;
    services.dxvk_files = &files_;
    return services;
  }

  fs::path Game() const { return this->temp_.path() / "Game"; }

  NullMachine machine_;
  ScriptedAddonSource source_;
  ScriptedProbe probe_;
  testing::FaultyFileOperations operations_;
  const addons::DxvkAddon files_{addons::FakeBuiltinBuilds(), operations_};
};

// A view model over the graphics services, made at the start.
class GraphicsFixture : public GraphicsServicesFixture<UnavailableGameStarter> {
 public:
  GraphicsFixture() : GraphicsServicesFixture("wn6-gfx") { MakeViewModel(); }

  // `source`: another add-on source than the scripted one.
  void MakeViewModel(bool with_source = true, addons::IAddonSource* source = nullptr) {
    vm_.reset();
    vm_ = std::make_unique<LauncherViewModel>(WithGraphics(!with_source ? nullptr
                                                           : source     ? source
                                                                        : &source_));
  }

  QString GameText() const { return QString::fromStdString(Game().string()); }
  LauncherViewModel& Vm() { return *vm_; }
  const DxvkAutoState& Auto() const { return vm_->Settings().dxvk_auto; }

  template <typename T>
  T Run(std::function<QCoro::Task<T>()> start) {
    return async::SingleThreadPump::Run(std::move(start));
  }
  void Detect() {
    Run<void>([&] { return vm_->DetectGpuAsync(); });
  }
  // Runs `task` to its end on this thread's event loop, moving the clock on by `step`
  // whenever the flow waits on it; gives up after a generous real-time cap, so a flow that
  // never ends fails the test instead of hanging it. Work the flow hands to worker threads
  // (hashing, copies, ending a process) takes real time: it may finish before the clock
  // moves, or the clock would overtake it and the flow would time out on work that was on
  // its way. A pool job still running after `settle_limit` is one a test holds on purpose,
  // and time moves on without it.
  void DriveOnClock(QCoro::Task<void>& task,
                    std::chrono::milliseconds step = std::chrono::milliseconds(100),
                    std::chrono::milliseconds settle_limit = std::chrono::milliseconds(100)) {
    QElapsedTimer timer;
    timer.start();
    while (!task.isReady() && timer.elapsed() < 10'000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      if (clock_.PendingDelays() == 0) continue;
      async::test::SettleBeforeTimeMoves(settle_limit);
      if (task.isReady()) break;
      if (clock_.PendingDelays() > 0) clock_.Advance(step);
    }
    ASSERT_TRUE(task.isReady());
  }
  void Ensure(bool recheck = false) {
    Run<void>([&] { return vm_->EnsureDxvkAsync(recheck); });
  }

  // What lies next to the game, by the builds this fixture knows.
  addons::DxvkStatus Status() const { return files_.Inspect(GameText(), source_.index); }

  void PutBuild(const addons::FakeBuild& build) {
    testing::WriteFile(Game() / "d3d11.dll", build.d3d11);
    testing::WriteFile(Game() / "dxgi.dll", build.dxgi);
  }

  std::unique_ptr<LauncherViewModel> vm_;
};

}  // namespace wn6::launcher::test
