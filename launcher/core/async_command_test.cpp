/*
 * Exercises AsyncCommand and its typed variant on a real Qt event loop. A Gate stands for work in
 * progress: a run suspends in Pass until the test calls Open or Fail, and the test then spins the
 * loop so that the run can resume and finish. ChangeCount records the announcements a command
 * emits, and the fixture captures the log so that failed runs can be counted. Tests spin after
 * ending a gate and before they check the result, since the resumed run needs the event loop.
 */
#include "launcher/core/async_command.h"
#include "launcher/core/async/spin_until_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPromise>

#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

#include "launcher/core/config/community_link_item.h"
#include "launcher/core/log.h"
#include "update/base/errors.h"

namespace wn6::launcher {
namespace {

using async::test::SpinUntil;

// Counts canExecuteChanged of one command for as long as it lives.
class ChangeCount {
 public:
  explicit ChangeCount(AsyncCommand& command) {
    // With context_ as the receiver, the connection ends when the counter is destroyed, so the
    // lambda cannot reach a dead count_.
    QObject::connect(&command, &AsyncCommand::canExecuteChanged, &context_, [this] { ++count_; });
  }
  int count() const { return count_; }

 private:
  QObject context_;
  int count_ = 0;
};

// Waits for no condition, so it suits checks that something did not happen, or did not happen
// twice; SpinUntil serves where a result is awaited.
void Spin() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// A run that stays in progress until the test lets it end, with or without an error.
class Gate {
 public:
  QCoro::Task<void> Pass() {
    // Counted before the wait, so a test can tell that a run started even though it has not
    // finished.
    ++entered_;
    co_await promise_.future();
  }
  void Open() {
    promise_.start();
    promise_.finish();
  }
  // The exception must be set before finish, because a finished promise takes no more results; the
  // co_await in Pass then rethrows it. A gate can be ended once only, by Open or by Fail.
  void Fail(std::exception_ptr error) {
    promise_.start();
    promise_.setException(std::move(error));
    promise_.finish();
  }
  int Entered() const { return entered_; }

 private:
  QPromise<void> promise_;
  int entered_ = 0;
};

class AsyncCommandTest : public ::testing::Test {
 protected:
  // The log is handed a pointer to log_, so TearDown takes it back before the stream is destroyed
  // with the fixture.
  void SetUp() override { Log::SetEcho(&log_); }
  void TearDown() override { Log::SetEcho(nullptr); }
  int FailureLines() const {
    int count = 0;
    std::istringstream lines(log_.str());
    for (std::string line; std::getline(lines, line);) {
      // Matches part of a line, so whatever else the log writes around the message does not
      // matter.
      if (line.find("ERROR command failed") != std::string::npos) ++count;
    }
    return count;
  }

  std::ostringstream log_;
};

TEST_F(AsyncCommandTest, ACommandThatCannotExecuteRunsNothingAndRaisesNothing) {
  int runs = 0;
  AsyncCommand command(
      [&]() -> QCoro::Task<void> {
        ++runs;
        co_return;
      },
      [] { return false; });
  ChangeCount changed(command);
  EXPECT_FALSE(command.CanExecute());
  // Reads through the Qt property as QML does, which also covers the Q_PROPERTY declaration.
  EXPECT_FALSE(command.property("canExecute").toBool());
  command.Execute();
  command.execute(QVariant(5));  // the QML entry point
  Spin();
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(command.IsRunning());
}

TEST_F(AsyncCommandTest, NoSecondRunWhileOneRunsThenOneAnnouncementAndReady) {
  Gate gate;
  AsyncCommand command([&] { return gate.Pass(); });
  ChangeCount changed(command);

  command.Execute();
  EXPECT_EQ(gate.Entered(), 1);  // started before Execute returned
  EXPECT_TRUE(command.IsRunning());
  EXPECT_FALSE(command.CanExecute());
  EXPECT_EQ(changed.count(), 0);  // starting announces nothing

  command.Execute();
  Spin();
  EXPECT_EQ(gate.Entered(), 1);

  gate.Open();
  ASSERT_TRUE(SpinUntil([&] { return !command.IsRunning(); }));
  Spin();
  // One announcement for two Execute calls: the refused one returned before it started a run, so
  // it had no end to announce.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(command.CanExecute());
  EXPECT_EQ(FailureLines(), 0);

  Gate again;
  AsyncCommand second([&] { return again.Pass(); });
  second.Execute();
  EXPECT_EQ(again.Entered(), 1);
  again.Open();
  ASSERT_TRUE(SpinUntil([&] { return !second.IsRunning(); }));
}

TEST_F(AsyncCommandTest, AFailingRunIsLoggedGoesIdleAndAnnouncesOnce) {
  struct Case {
    const char* name;
    std::function<QCoro::Task<void>(Gate&)> execute;
    // True for the cases that suspend in the gate; the others have already ended when Execute
    // returns.
    bool needs_gate_failure;
  };
  const std::vector<Case> cases{
      {"throws before its first wait",
       [](Gate&) -> QCoro::Task<void> {
         // The co_return after the throw makes this lambda a coroutine, so the exception is stored
         // in its task and surfaces at the co_await in Run. The next case is a plain function that
         // throws before any task exists. Run must catch both.
         throw update::IOException("disk gone");
         co_return;
       },
       false},
      {"throws instead of returning a task",
       [](Gate&) -> QCoro::Task<void> { throw std::runtime_error("no task"); }, false},
      {"fails after waiting", [](Gate& gate) { return gate.Pass(); }, true},
      {"is cancelled", [](Gate& gate) { return gate.Pass(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stream is shared by all cases; without the reset the second case would count two failure
    // lines.
    log_.str("");
    Gate gate;
    AsyncCommand command([&] { return c.execute(gate); });
    ChangeCount changed(command);
    command.Execute();
    if (c.needs_gate_failure) {
      EXPECT_TRUE(command.IsRunning());
      if (std::string(c.name) == "is cancelled") {
        // Cancellation gets no special treatment in Run: it is logged as a failure like any other
        // exception.
        gate.Fail(std::make_exception_ptr(update::OperationCanceled()));
      } else {
        gate.Fail(std::make_exception_ptr(update::IOException("connection reset")));
      }
    }
    ASSERT_TRUE(SpinUntil([&] { return !command.IsRunning(); }));
    Spin();
    EXPECT_EQ(FailureLines(), 1) << log_.str();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(command.CanExecute());
  }
}

TEST_F(AsyncCommandTest, AllowedWhileRunningStartsAgainAndIdlesAtTheFirstEnd) {
  Gate first, second;
  int calls = 0;
  // The first call waits on one gate and the second on the other, so the test can end the runs in
  // either order.
  AsyncCommand command([&] { return ++calls == 1 ? first.Pass() : second.Pass(); }, {}, true);
  command.Execute();
  EXPECT_TRUE(command.CanExecute());
  command.Execute();
  EXPECT_EQ(calls, 2);

  // The command keeps one running flag rather than a count, so the end of the second run makes it
  // idle while the first still waits.
  second.Open();
  ASSERT_TRUE(SpinUntil([&] { return !command.IsRunning(); }));
  first.Open();
  Spin();
  EXPECT_FALSE(command.IsRunning());
}

TEST_F(AsyncCommandTest, CanExecuteFollowsItsFunctionAtEveryAnnouncement) {
  bool allowed = false;
  AsyncCommand one([]() -> QCoro::Task<void> { co_return; }, [&] { return allowed; });
  AsyncCommand two([]() -> QCoro::Task<void> { co_return; });
  ChangeCount one_changed(one);
  ChangeCount two_changed(two);
  EXPECT_FALSE(one.CanExecute());
  allowed = true;
  AsyncCommand::RaiseCanExecuteChanged();
  // No spinning is needed: the announcement is raised on the commands' own thread, so Qt delivers
  // it directly. Both commands hear it, although only the answer of one has changed.
  EXPECT_EQ(one_changed.count(), 1);
  EXPECT_EQ(two_changed.count(), 1);
  EXPECT_TRUE(one.property("canExecute").toBool());
}

TEST_F(AsyncCommandTest, ACommandDestroyedDuringItsRunIsNotTouchedAfterwards) {
  Gate gate;
  auto command = std::make_unique<AsyncCommand>([&] { return gate.Pass(); });
  command->Execute();
  // The run is suspended in the gate at this point. Its QPointer turns null here, so when the run
  // resumes it skips the running flag. The awaited coroutine belongs to gate, which outlives the
  // command.
  command.reset();
  gate.Open();
  Spin();
  EXPECT_EQ(FailureLines(), 0);
}

TEST_F(AsyncCommandTest, TypedCommandsReceiveTheirParameterOrNull) {
  std::vector<std::optional<QString>> texts;
  AsyncCommandOf<QString> text_command([&](std::optional<QString> text) -> QCoro::Task<void> {
    texts.push_back(std::move(text));
    co_return;
  });
  text_command.Execute(QStringLiteral("https://community.wn6.example/"));
  // The parameter's type must match exactly and is not converted, so 42 arrives as no value rather
  // than as the text "42". The call without a parameter passes an invalid QVariant, with the same
  // result.
  text_command.Execute(QVariant(42));
  text_command.Execute();
  Spin();
  EXPECT_EQ(texts,
            (std::vector<std::optional<QString>>{QStringLiteral("https://community.wn6.example/"),
                                                 std::nullopt, std::nullopt}));

  QObject target;
  QCoreApplication* app = QCoreApplication::instance();
  std::vector<QObject*> objects;
  AsyncCommandOf<QObject*> object_command([&](QObject* object) -> QCoro::Task<void> {
    objects.push_back(object);
    co_return;
  });
  object_command.Execute(QVariant::fromValue(&target));
  // This variant holds a QCoreApplication pointer, not a QObject pointer; object parameters are
  // matched by a cast, so a derived type is accepted.
  object_command.Execute(QVariant::fromValue(app));
  object_command.Execute(QStringLiteral("not an object"));
  Spin();
  EXPECT_EQ(objects, (std::vector<QObject*>{&target, app, nullptr}));

  std::vector<QCoreApplication*> apps;
  AsyncCommandOf<QCoreApplication*> app_command([&](QCoreApplication* a) -> QCoro::Task<void> {
    apps.push_back(a);
    co_return;
  });
  app_command.Execute(QVariant::fromValue(&target));  // a QObject, but not of the type
  app_command.Execute(QVariant::fromValue(app));
  Spin();
  EXPECT_EQ(apps, (std::vector<QCoreApplication*>{nullptr, app}));

  std::vector<std::optional<CommunityLinkItem>> links;
  AsyncCommandOf<CommunityLinkItem> link_command(
      [&](std::optional<CommunityLinkItem> link) -> QCoro::Task<void> {
        links.push_back(std::move(link));
        co_return;
      });
  const CommunityLinkItem chat{QStringLiteral("Chat"), QStringLiteral("https://chat.wn6.example/")};
  link_command.Execute(QVariant::fromValue(chat));
  // The text equals the link's url, yet a string is not a CommunityLinkItem, so the function
  // receives no value.
  link_command.Execute(QStringLiteral("https://chat.wn6.example/"));
  Spin();
  EXPECT_EQ(links, (std::vector<std::optional<CommunityLinkItem>>{chat, std::nullopt}));
}

}  // namespace
}  // namespace wn6::launcher
