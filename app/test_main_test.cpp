// The application's tests start real child processes and run the window modes' application
// object, which wants to be the one application of the whole executable, created before any
// test. It draws off screen: the tests need no display.

#include <gtest/gtest.h>

#include "app/crash_guard.h"
#include "app/guarded_application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  wn6::app::GuardedApplication app(argc, argv, &wn6::app::CrashGuard::OnUiException);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
