/*
 * Runs App's real event loop under three endings: a Shutdown while the window refuses to close,
 * the window's own close, and a Shutdown with no window. Run blocks, so each test queues a timer
 * first, which fires inside the loop and ends it.
 */
#include "app/ui/app.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace wn6::app::ui {
namespace {

using namespace std::chrono_literals;

// A window that counts the close requests and refuses them while `refuse` is set.
std::unique_ptr<QWindow> MakeWindow(QQmlEngine& engine, bool refuse) {
  QQmlComponent component(&engine);
  component.setData(R"(import QtQuick
Window {
    property int asked: 0
    property bool refuse: false
    width: 100; height: 80
    onClosing: (close) => { asked++; close.accepted = !refuse }
})",
                    QUrl());
  std::unique_ptr<QObject> object(component.create());
  object->setProperty("refuse", refuse);
  // The cast pointer takes over the ownership that release gives up; the QML root is a Window, so
  // the cast finds a QWindow.
  return std::unique_ptr<QWindow>(qobject_cast<QWindow*>(object.release()));
}

class AppTest : public ::testing::Test {
 protected:
  // The factory is static and outlives a test, while the tests' lambdas capture a local window by
  // reference; clearing it keeps the next Run from calling a dangling one.
  ~AppTest() override { App::SetWindowFactory({}); }
  QQmlEngine engine_;
};

TEST_F(AppTest, ShutdownEndsTheLoopWithItsCodeEvenWhenTheWindowStaysOpen) {
  const std::unique_ptr<QWindow> window = MakeWindow(engine_, true);
  App::SetWindowFactory([&] { return window.get(); });
  QTimer::singleShot(100ms, [] { App::Shutdown(7); });
  // Shutdown stores 7 before it asks the window to close, and exits the loop although the close
  // was refused.
  EXPECT_EQ(App::Run(), 7);
  EXPECT_EQ(window->property("asked").toInt(), 1) << "the window was asked to close";
  EXPECT_TRUE(window->isVisible()) << "and refused";
}

TEST_F(AppTest, TheMainWindowClosingEndsTheLoopWithZero) {
  const std::unique_ptr<QWindow> window = MakeWindow(engine_, false);
  App::SetWindowFactory([&] { return window.get(); });
  QTimer::singleShot(100ms, [&] { window->close(); });
  // Run first clears any code stored by an earlier Shutdown, so the loop's own 0 comes back.
  EXPECT_EQ(App::Run(), 0);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(AppTest, WithoutAFactoryNoWindowIsMade) {
  QTimer::singleShot(0, [] { App::Shutdown(3); });
  EXPECT_EQ(App::Run(), 3);
  for (QWindow* window : QGuiApplication::topLevelWindows()) EXPECT_FALSE(window->isVisible());
}

}  // namespace
}  // namespace wn6::app::ui
