#include "app/crash_guard.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "launcher/core/log.h"
#include "update/base/errors.h"

namespace wn6::app {

namespace {

using launcher::Log;

constexpr char kCrashTestVariable[] = "WN6_CRASH_TEST";
constexpr std::chrono::milliseconds kFailFastDelay{1500};

// Process-wide by nature: one terminate handler, one standard error.
std::atomic<bool> installed{false};
std::atomic<bool> stderr_is_log{false};

QString CrashTest() { return qEnvironmentVariable(kCrashTestVariable); }

// A crash test thread exists to end the process; it is never joined, and the process may
// just as well end first.
template <typename Body>
void StartCrashTest(Body body) {
  std::thread(body).detach();
}

// An object thrown that is no std::exception has no text to log; it is named instead.
std::exception_ptr AsLoggable(std::exception_ptr error) {
  if (!error) return error;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception&) {
    return error;
  } catch (...) {
    return std::make_exception_ptr(update::Exception("unknown exception"));
  }
}

void WriteToStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void CrashGuard::Install(bool stderr_was_closed) {
  if (installed.exchange(true)) return;
  if (stderr_was_closed) RedirectStderrToLog();
  std::set_terminate(&CrashGuard::OnUnhandledException);
  const QString test = CrashTest();
  if (test == QLatin1String("thread")) {
    StartCrashTest(&CrashGuard::CrashTestWorkerThread);
  } else if (test == QLatin1String("failfast")) {
    StartCrashTest(&CrashGuard::CrashTestFailFast);
  }
}

void CrashGuard::InstallUi() {
  if (CrashTest() == QLatin1String("ui")) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), &CrashGuard::CrashTestUi,
                              Qt::QueuedConnection);
  }
}

bool CrashGuard::StderrIsLog() { return stderr_is_log.load(); }

void CrashGuard::RedirectStderrToLog() { stderr_is_log = Log::PointStderrHere(); }

void CrashGuard::OnUnhandledException() {
  // Only a terminate without an active exception (a joinable thread destroyed) has none.
  Log::Error(QStringLiteral("FATAL unhandled exception (terminating: True)"),
             AsLoggable(std::current_exception()));
  std::abort();
}

void CrashGuard::OnUiException(const std::exception_ptr& error) {
  Log::Error(QStringLiteral("UI exception (launcher kept running)"), AsLoggable(error));
}

void CrashGuard::CrashTestWorkerThread() {
  throw update::InvalidOperationException("crash test (worker thread)");
}

void CrashGuard::CrashTestFailFast() {
  std::this_thread::sleep_for(kFailFastDelay);
  WriteToStderr("crash test (fail-fast)\n");
  std::abort();
}

void CrashGuard::CrashTestUi() {
  throw update::InvalidOperationException("crash test (UI thread)");
}

}  // namespace wn6::app
