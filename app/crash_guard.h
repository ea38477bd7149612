#pragma once

// Makes a crash leave a trace in the log file. Standard error becomes the log file when the
// process started without one, so what the runtime writes on a fatal end lands there; an
// exception that nobody catches on any thread is logged before the process ends; one that
// escapes an event handler of the UI thread is logged and the UI goes on. Failures of flows
// that nobody awaits are the core's fire-and-forget line ("unobserved task exception").
//
// "WN6_CRASH_TEST" (compared whole and case-sensitively) makes a crash on purpose:
//   "thread"    a worker thread throws "crash test (worker thread)" and nobody catches it;
//   "failfast"  after 1.5 s a worker thread writes "crash test (fail-fast)" to standard
//               error and aborts the process;
//   "ui"        an action posted to the UI thread throws "crash test (UI thread)".

#include <exception>

namespace wn6::app {

class CrashGuard final {
 public:
  CrashGuard() = delete;

  // Call once the log file is set; a second call does nothing. `stderr_was_closed`: the
  // process started with descriptor 2 closed (ProcessEntry).
  static void Install(bool stderr_was_closed);
  // Call on the UI thread once the application object exists.
  static void InstallUi();

  // Standard error is the log file (so echoing log lines there would write each twice).
  static bool StderrIsLog();

  // The process's terminate handler: logs the FATAL line, then aborts.
  [[noreturn]] static void OnUnhandledException();
  // An exception out of the UI thread's event delivery; the UI keeps running.
  static void OnUiException(const std::exception_ptr& error);

 private:
  static void RedirectStderrToLog();
  static void CrashTestWorkerThread();
  static void CrashTestFailFast();
  static void CrashTestUi();
};

}  // namespace wn6::app
