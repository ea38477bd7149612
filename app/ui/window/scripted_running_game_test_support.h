#pragma once

// Test support: a started game whose launch proof and exit the test decides. Each end can
// come as a value, a failure or a cancellation, the ways a real game's tasks can end.

#include <QFuture>
#include <QPromise>

#include <exception>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include "launcher/core/async/shared_task.h"
#include "launcher/core/launch/game_starter.h"
#include "launcher/core/launch/proof_pump.h"

namespace wn6::app::ui::test {

class ScriptedRunningGame final : public launcher::IRunningGame {
 public:
  explicit ScriptedRunningGame(int pid = 4242) : pid_(pid) {
    proof_.start();
    exit_.start();
    proof_task_ =
        launcher::async::SharedTask<launcher::launch::ProofOutcome>::Start(Await(proof_.future()));
    exit_task_ = launcher::async::SharedTask<int>::Start(Await(exit_.future()));
  }
  // Whatever the test left open ends, so no awaiter is left on an abandoned promise.
  ~ScriptedRunningGame() override {
    EndProof(launcher::launch::ProofOutcome::GameExited);
    Exit(-1);
  }

  int Pid() const override { return pid_; }
  launcher::async::SharedTask<launcher::launch::ProofOutcome> ProofTask() const override {
    return proof_task_;
  }
  launcher::async::SharedTask<int> ExitTask() const override { return exit_task_; }
  bool HasGameWindow() override { return false; }
  void Kill() override {
    ++kill_count;
    EndProof(launcher::launch::ProofOutcome::GameExited);
    Exit(137);
  }

  // The proof task ends with `outcome`, or fails with `error`.
  void EndProof(launcher::launch::ProofOutcome outcome) { Finish(proof_, proof_ended_, outcome); }
  void FailProof(std::exception_ptr error) { Fail(proof_, proof_ended_, std::move(error)); }
  void Exit(int code) { Finish(exit_, exited_, code); }

  int kill_count = 0;

 private:
  template <typename T>
  static QCoro::Task<T> Await(QFuture<T> future) {
    co_return co_await future;
  }
  template <typename T>
  static void Finish(QPromise<T>& promise, bool& ended, T value) {
    if (ended) return;
    ended = true;
    promise.addResult(value);
    promise.finish();
  }
  template <typename T>
  static void Fail(QPromise<T>& promise, bool& ended, std::exception_ptr error) {
    if (ended) return;
    ended = true;
    promise.setException(std::move(error));
    promise.finish();
  }

  int pid_;
  QPromise<launcher::launch::ProofOutcome> proof_;
  QPromise<int> exit_;
  bool proof_ended_ = false;
  bool exited_ = false;
  launcher::async::SharedTask<launcher::launch::ProofOutcome> proof_task_;
  launcher::async::SharedTask<int> exit_task_;
};

}  // namespace wn6::app::ui::test
