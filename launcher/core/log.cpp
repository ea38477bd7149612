#include "launcher/core/log.h"

#include <QFile>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "launcher/core/exception_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"

namespace wn6::launcher {
namespace {

constexpr qint64 kRotateAbove = 1'048'576;

struct Config {
  std::optional<QString> log_file;
  std::vector<Redaction> redactions;
  std::ostream* echo = nullptr;
  bool stderr_follows = false;
};

// Init and SetEcho run at start-up, but tests re-initialise while pool threads log, so the
// settings are read under their own lock; the write lock below serialises whole lines.
std::mutex& ConfigMutex() {
  static std::mutex mutex;
  return mutex;
}
Config& TheConfig() {
  static Config config;
  return config;
}
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

Config Snapshot() {
  std::lock_guard lock(ConfigMutex());
  return TheConfig();
}

void Rotate(const QString& log_file) {
  const QByteArray path = QFile::encodeName(log_file);
  struct stat info {};
  if (lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (info.st_size <= kRotateAbove) return;
  const QByteArray rotated = path + ".1";
  if (rename(path.constData(), rotated.constData()) == 0) return;
  const int error = errno;
  if (error == EACCES || error == EPERM) {
    throw update::LocalFileException("cannot rotate the log file '" + log_file.toStdString() +
                                     "': access denied");
  }
}

// Local time to the millisecond; the one place log time stamps are formed. It uses the C
// library directly: Qt re-reads the time zone on every local conversion, which races with
// other threads doing the same inside the C library.
QString TimeStamp() {
  static std::once_flag zone_read;
  std::call_once(zone_read, [] { tzset(); });
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis < 0 ? millis + 1000 : millis));
  return QString::fromLatin1(text);
}

// O_NONBLOCK: a FIFO of that name must not hold every logging thread until someone reads it.
// Only a regular file is handed back.
update::UniqueFd OpenForAppend(const QByteArray& path, struct stat& info) {
  update::UniqueFd fd(open(
      path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644));
  if (!fd) return fd;
  if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return update::UniqueFd();
  return fd;
}

// Control characters come from names the player chose (a folder may hold a line break) or a
// server sent; written as they are, they would end the line and begin one that reads like
// the log's own, or steer the terminal of the echo. They are written as "\n", "\x1b", ....
// Line and paragraph separators count too: some viewers break lines there.
QString EscapeControls(const QString& text) {
  const auto is_control = [](QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
  };
  if (std::none_of(text.begin(), text.end(), is_control)) return text;
  QString out;
  out.reserve(text.size() + 8);
  for (const QChar c : text) {
    if (!is_control(c)) {
      out += c;
    } else if (c == u'\n') {
      out += QStringLiteral("\\n");
    } else if (c == u'\r') {
      out += QStringLiteral("\\r");
    } else if (c == u'\t') {
      out += QStringLiteral("\\t");
    } else if (c.unicode() <= 0xFF) {
      out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).rightJustified(2, u'0');
    } else {
      out += QStringLiteral("\\u") + QString::number(c.unicode(), 16);
    }
  }
  return out;
}

// Standard error is pointed at the file `fd` is open on unless it is already.
void PointStderrAt(const update::UniqueFd& fd, const struct stat& file) {
  struct stat current {};
  if (fstat(STDERR_FILENO, &current) == 0 && current.st_dev == file.st_dev &&
      current.st_ino == file.st_ino) {
    return;
  }
  // dup2 clears FD_CLOEXEC on the copy: standard error stays standard error in children.
  dup2(fd.Get(), STDERR_FILENO);
}

void AppendToFile(const QString& log_file, const QByteArray& bytes, bool stderr_follows) {
  const QByteArray path = QFile::encodeName(log_file);
  struct stat info {};
  update::UniqueFd fd = OpenForAppend(path, info);
  if (!fd) return;
  // A window left open for days logs every failed status look: the file is moved aside
  // while it runs too, not only when the launcher starts. A move that fails leaves it growing.
  // Only the file this line opened moves: another process logging here may have moved it and
  // started the next one already, which must not replace the generation it moved.
  struct stat named {};
  if (info.st_size > kRotateAbove && lstat(path.constData(), &named) == 0 &&
      named.st_dev == info.st_dev && named.st_ino == info.st_ino &&
      rename(path.constData(), (path + ".1").constData()) == 0) {
    fd = OpenForAppend(path, info);
    if (!fd) return;
  }
  if (stderr_follows) PointStderrAt(fd, info);
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t written = write(fd.Get(), data, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      break;
    }
    data += written;
    left -= written;
  }
}

// Writes a message whose control characters are already escaped.
void WriteLine(const QString& level, const QString& message) {
  try {
    const Config config = Snapshot();
    const QString line =
        TimeStamp() + u' ' + level + u' ' + launcher::Redact(config.redactions, message);
    std::lock_guard lock(WriteMutex());
    if (config.echo) {
      try {
        *config.echo << line.toStdString() << std::endl;
      } catch (...) {
      }
    }
    if (config.log_file) {
      AppendToFile(*config.log_file, (line + QStringLiteral("\r\n")).toUtf8(),
                   config.stderr_follows);
    }
  } catch (...) {
    // A log line is never worth failing the caller for.
  }
}

}  // namespace

void Log::Init(const QString& directory, const QString& file_name) {
  const QString log_file = QString::fromStdString(
      (std::filesystem::path(directory.toStdString()) / file_name.toStdString()).string());
  std::vector<Redaction> redactions = UserRedactions();
  {
    std::lock_guard lock(ConfigMutex());
    TheConfig().log_file = log_file;
    TheConfig().redactions = std::move(redactions);
    TheConfig().stderr_follows = false;
  }
  Rotate(log_file);
}

bool Log::PointStderrHere() {
  const std::optional<QString> file = LogFile();
  if (!file) return false;
  struct stat info {};
  // Under the write lock: a line being written may be moving the file aside right now.
  std::lock_guard write_lock(WriteMutex());
  const update::UniqueFd fd = OpenForAppend(QFile::encodeName(*file), info);
  if (!fd || dup2(fd.Get(), STDERR_FILENO) != STDERR_FILENO) return false;
  std::lock_guard config_lock(ConfigMutex());
  TheConfig().stderr_follows = true;
  return true;
}

std::optional<QString> Log::LogFile() { return Snapshot().log_file; }

std::optional<QString> Log::Directory() {
  auto file = LogFile();
  if (!file) return std::nullopt;
  return QString::fromStdString(std::filesystem::path(file->toStdString()).parent_path().string());
}

std::vector<Redaction> Log::Redactions() { return Snapshot().redactions; }

void Log::SetRedactions(std::vector<Redaction> redactions) {
  std::lock_guard lock(ConfigMutex());
  TheConfig().redactions = std::move(redactions);
}

void Log::AddRedaction(const QString& text, const QString& replacement) {
  std::lock_guard lock(ConfigMutex());
  launcher::AddRedaction(TheConfig().redactions, text, replacement);
}

void Log::SetEcho(std::ostream* echo) {
  std::lock_guard lock(ConfigMutex());
  TheConfig().echo = echo;
}

std::ostream* Log::Echo() { return Snapshot().echo; }

void Log::Info(const QString& message) { Write(QStringLiteral("INFO"), message); }

void Log::Warn(const QString& message) { Write(QStringLiteral("WARN"), message); }

void Log::Error(const QString& message, const std::exception_ptr& error) {
  if (!error) {
    Write(QStringLiteral("ERROR"), message);
    return;
  }
  try {
    QString text = EscapeControls(message);
    try {
      // Each message is escaped on its own: the line breaks between the causes are the log's own.
      text += QStringLiteral(": ") + DescribeException(error, EscapeControls);
    } catch (...) {
    }
    WriteLine(QStringLiteral("ERROR"), text);
  } catch (...) {
    // A log line is never worth failing the caller for.
  }
}

void Log::Write(const QString& level, const QString& message) {
  try {
    WriteLine(level, EscapeControls(message));
  } catch (...) {
    // A log line is never worth failing the caller for.
  }
}

QString Log::Redact(const QString& message) { return launcher::Redact(Redactions(), message); }

QString Log::Escape(const QString& text) { return EscapeControls(text); }

}  // namespace wn6::launcher
