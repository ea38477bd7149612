#include "launcher/core/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cxxabi.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "launcher/core/aggregate_exception.h"
#include "update/base/errors.h"
#include "update/base/text.h"
#include "update/base/unique_fd.h"

namespace wn6::launcher {
namespace {

constexpr qint64 kRotateAbove = 1'048'576;
constexpr int kMaxDescribedDepth = 8;

struct Config {
  std::optional<QString> log_file;
  std::vector<Log::Redaction> redactions;
  std::ostream* echo = nullptr;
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

QString ProfileFolder() { return QDir::homePath(); }

QString AccountName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return QString::fromLocal8Bit(found->pw_name);
  }
  return qEnvironmentVariable("USER");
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

void AppendToFile(const QString& log_file, const QByteArray& bytes) {
  const QByteArray path = QFile::encodeName(log_file);
  const update::UniqueFd fd(
      open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return;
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

// Upper-cases one UTF-16 unit the way ordinal comparison ignoring case does.
char16_t UpperUnit(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  const char32_t upper = update::ToUpperSimple(unit);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

QString UpperUnits(const QString& text) {
  QString upper(text.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) upper[i] = QChar(UpperUnit(text[i].unicode()));
  return upper;
}

QString ReplaceIgnoringCase(const QString& text, const QString& needle,
                            const QString& replacement) {
  const QString upper_text = UpperUnits(text);
  const QString upper_needle = UpperUnits(needle);
  QString result;
  qsizetype from = 0;
  for (;;) {
    const qsizetype at = upper_text.indexOf(upper_needle, from, Qt::CaseSensitive);
    if (at < 0) break;
    result += QStringView(text).mid(from, at - from);
    result += replacement;
    from = at + needle.size();
  }
  if (from == 0) return text;
  result += QStringView(text).mid(from);
  return result;
}

QString RedactWith(const std::vector<Log::Redaction>& redactions, const QString& message) {
  QString text = message;
  for (const auto& pair : redactions) {
    // An empty text matches everywhere and would never let the search move on.
    if (pair.text.isEmpty()) continue;
    text = ReplaceIgnoringCase(text, pair.text, pair.replacement);
  }
  return text;
}

std::string Demangled(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Our errors carry the short name the logs use; any other type is shown by its full name.
std::string TypeNameFor(const std::exception& error) {
  if (auto* ours = dynamic_cast<const update::Exception*>(&error)) {
    return std::string(ours->TypeName());
  }
  if (dynamic_cast<const update::OperationCanceled*>(&error)) {
    return std::string(update::OperationCanceled::TypeName());
  }
  return Demangled(typeid(error));
}

void DescribeInto(QString& out, const std::exception_ptr& error, int depth) {
  if (depth > kMaxDescribedDepth) {
    out += QStringLiteral(" ...(more inner exceptions)");
    return;
  }
  std::vector<std::exception_ptr> inner;
  try {
    std::rethrow_exception(error);
  } catch (const AggregateException& e) {
    out +=
        QString::fromStdString(TypeNameFor(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    inner = e.InnerExceptions();
  } catch (const std::exception& e) {
    out +=
        QString::fromStdString(TypeNameFor(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    if (auto* ours = dynamic_cast<const update::Exception*>(&e); ours && ours->Inner()) {
      inner.push_back(ours->Inner());
    } else if (auto* nested = dynamic_cast<const std::nested_exception*>(&e);
               nested && nested->nested_ptr()) {
      inner.push_back(nested->nested_ptr());
    }
  } catch (...) {
    out += QStringLiteral("unknown exception: ");
  }
  for (const auto& cause : inner) {
    out += QStringLiteral("\n ---> ");
    DescribeInto(out, cause, depth + 1);
  }
}

}  // namespace

void Log::Init(const QString& directory, const QString& file_name) {
  const QString log_file = QString::fromStdString(
      (std::filesystem::path(directory.toStdString()) / file_name.toStdString()).string());
  {
    std::lock_guard lock(ConfigMutex());
    TheConfig().log_file = log_file;
    TheConfig().redactions.clear();
  }
  AddRedaction(ProfileFolder(), QStringLiteral("%USERPROFILE%"));
  AddRedaction(AccountName(), QStringLiteral("<user>"));
  Rotate(log_file);
}

std::optional<QString> Log::LogFile() { return Snapshot().log_file; }

std::optional<QString> Log::Directory() {
  auto file = LogFile();
  if (!file) return std::nullopt;
  return QString::fromStdString(std::filesystem::path(file->toStdString()).parent_path().string());
}

std::vector<Log::Redaction> Log::Redactions() { return Snapshot().redactions; }

void Log::SetRedactions(std::vector<Redaction> redactions) {
  std::lock_guard lock(ConfigMutex());
  TheConfig().redactions = std::move(redactions);
}

void Log::AddRedaction(const QString& text, const QString& replacement) {
  if (text.size() <= 1) return;
  std::lock_guard lock(ConfigMutex());
  TheConfig().redactions.push_back({text, replacement});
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
  QString text;
  try {
    text = message + QStringLiteral(": ") + Describe(error);
  } catch (...) {
    text = message;
  }
  Write(QStringLiteral("ERROR"), text);
}

void Log::Write(const QString& level, const QString& message) {
  try {
    const Config config = Snapshot();
    const QString line = TimeStamp() + u' ' + level + u' ' + RedactWith(config.redactions, message);
    std::lock_guard lock(WriteMutex());
    if (config.echo) {
      try {
        *config.echo << line.toStdString() << std::endl;
      } catch (...) {
      }
    }
    if (config.log_file) AppendToFile(*config.log_file, (line + QStringLiteral("\r\n")).toUtf8());
  } catch (...) {
    // A log line is never worth failing the caller for.
  }
}

QString Log::Describe(const std::exception_ptr& error) {
  if (!error) return {};
  QString out;
  DescribeInto(out, error, 0);
  qsizetype end = out.size();
  while (end > 0 && out[end - 1].isSpace()) --end;
  out.truncate(end);
  return out;
}

QString Log::Redact(const QString& message) { return RedactWith(Redactions(), message); }

}  // namespace wn6::launcher
