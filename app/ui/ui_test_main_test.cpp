// The window tests draw real windows: on a virtual X server of their own (the executable
// starts itself again under xvfb-run), on the xcb platform, at scale 1 and 96 DPI, so the
// screenshots and their pixels are the same on every machine.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include "app/guarded_application.h"
#include "app/ui/app.h"
#include "update/base/errors.h"

namespace {

void FailOnUiException(const std::exception_ptr& error) {
  ADD_FAILURE() << "exception out of a UI event: " << wn6::update::TypeNameOf(error);
}

constexpr char kUnderXvfb[] = "WN6_UI_TESTS_UNDER_XVFB";

bool OnlyListing(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
  }
  return false;
}

// Replaces this process by the same run under xvfb-run; returns only when that fails.
void RunUnderXvfb(int argc, char** argv) {
  setenv(kUnderXvfb, "1", 1);
  // Under a sanitizer build, Qt's own leaks at the end of a windowed process and the races
  // the sanitizer cannot see through in Qt's uninstrumented libraries are known; the launcher
  // children inherit the settings.
  setenv("LSAN_OPTIONS", "suppressions=" WN6_SOURCE_DIR "/app/ui/qt_window_lsan.supp", 0);
  setenv("TSAN_OPTIONS", "suppressions=" WN6_SOURCE_DIR "/app/ui/qt_window_tsan.supp", 0);
  // No session bus, and none started: without an address, the accessibility bridge's D-Bus
  // connection forks to launch one, and a fork of this many-threaded process can hang in
  // ThreadSanitizer's allocator (a lock another thread held at the fork) before its exec.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  std::vector<char*> args{const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                          const_cast<char*>("-s"),
                          const_cast<char*>("-screen 0 1280x1024x24 -dpi 96")};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp("xvfb-run", args.data());
  std::perror("xvfb-run");
}

}  // namespace

int main(int argc, char** argv) {
  if (OnlyListing(argc, argv)) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  } else if (qEnvironmentVariableIsEmpty(kUnderXvfb)) {
    RunUnderXvfb(argc, argv);
    return 1;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qputenv("QT_SCALE_FACTOR", "1");
  qputenv("QT_FONT_DPI", "96");
  wn6::app::ui::App::PrepareToolkit();
  wn6::app::GuardedApplication app(argc, argv, &FailOnUiException);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
