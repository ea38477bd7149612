#pragma once

// Test support for the play flow: a started game whose proof and exit the test decides, a
// game starter handing out such games, a session service scripted by the test, and the
// shared view model services with these.

#include <QFuture>
#include <QProcessEnvironment>
#include <QPromise>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "launcher/core/async/shared_task.h"
#include "launcher/core/launch/game_starter.h"
#include "launcher/core/launch/launch_session_source.h"
#include "launcher/core/launcher_view_model_test_support.h"

namespace wn6::launcher::play_test {

using namespace std::chrono_literals;
using launch::ProofOutcome;

// An outcome the test hands over when it likes.
template <typename T>
class Outcome {
 public:
  Outcome() { promise_.start(); }
  ~Outcome() {
    if (!set_) Set(T{});
  }
  async::SharedTask<T> Task() {
    return async::SharedTask<T>::Start(
        [](QFuture<T> future) -> QCoro::Task<T> { co_return co_await future; }(promise_.future()));
  }
  void Set(T value) {
    if (set_) return;
    set_ = true;
    promise_.addResult(value);
    promise_.finish();
  }
  bool IsSet() const { return set_; }

 private:
  QPromise<T> promise_;
  bool set_ = false;
};

class FakeGame final : public IRunningGame {
 public:
  explicit FakeGame(int pid) : pid_(pid), proof_task_(proof.Task()), exit_task_(exit.Task()) {}

  int Pid() const override { return pid_; }
  async::SharedTask<ProofOutcome> ProofTask() const override { return proof_task_; }
  async::SharedTask<int> ExitTask() const override { return exit_task_; }
  bool HasGameWindow() override { return window; }
  void Kill() override {
    ++kills;
    if (!exit.IsSet()) {
      proof.Set(ProofOutcome::GameExited);
      exit.Set(128 + 9);
    }
  }

  Outcome<ProofOutcome> proof;
  Outcome<int> exit;
  bool window = false;
  int kills = 0;

 private:
  int pid_;
  async::SharedTask<ProofOutcome> proof_task_;
  async::SharedTask<int> exit_task_;
};

class FakeStarter final : public IGameStarter {
 public:
  struct Start {
    QString root;
    QString entry_point;
    std::optional<QProcessEnvironment> environment;
  };

  QCoro::Task<std::shared_ptr<IRunningGame>> StartAsync(
      QString root, QString entry_point, std::optional<QProcessEnvironment> environment) override {
    starts.push_back({root, entry_point, environment});
    if (error) std::rethrow_exception(std::exchange(error, nullptr));
    auto game = std::make_shared<FakeGame>(next_pid++);
    games.push_back(game);
    if (on_start) on_start(*game);
    co_return game;
  }

  std::vector<Start> starts;
  std::vector<std::shared_ptr<FakeGame>> games;
  std::exception_ptr error;  // for the next start only
  // Runs on each game as it starts (to script its proof and exit at once).
  std::function<void(FakeGame&)> on_start;
  int next_pid = 4100;
};

class FakeSessions final : public launch::ILaunchSessionSource {
 public:
  QCoro::Task<std::optional<launch::LaunchSessionInfo>> OpenAsync(
      std::optional<launch::LaunchGraphics> graphics, std::stop_token) override {
    opened_with.push_back(graphics);
    if (!open_errors.empty()) {
      const std::exception_ptr error = open_errors.front();
      open_errors.pop_front();
      std::rethrow_exception(error);
    }
    co_return std::optional<launch::LaunchSessionInfo>(grant);
  }
  QCoro::Task<launch::HeartbeatReply> HeartbeatAsync(QString, launch::Heartbeat beat,
                                                     std::stop_token) override {
    beats.push_back(beat);
    co_return launch::HeartbeatReply::Ok;
  }
  QCoro::Task<void> EndAsync(QString ticket, std::stop_token) override {
    ended.push_back(ticket);
    co_return;
  }

  std::optional<launch::LaunchSessionInfo> grant =
      launch::LaunchSessionInfo{QStringLiteral("secret-ticket-7"), 20s};
  std::deque<std::exception_ptr> open_errors;
  std::vector<std::optional<launch::LaunchGraphics>> opened_with;
  std::vector<launch::Heartbeat> beats;
  std::vector<QString> ended;
};

// The shared services over the scripted starter, with the scripted session service when a
// test asks for it.
class SessionsFixture : public test::ServicesFixture<FakeStarter> {
 public:
  using ServicesFixture::ServicesFixture;

  LauncherServices WithSessions() {
    LauncherServices services = Services();
    services.launch_sessions = &sessions_;
    return services;
  }

  FakeSessions sessions_;
};

}  // namespace wn6::launcher::play_test
