/*
 * Extracts a short graphics summary from the game's player log by looking for fixed markers, and
 * renders it as one line of key=value pairs. TryRead finds the log of a process, opens it and
 * gives Parse a callback that yields one line at a time, so reading stops as soon as Parse stops
 * asking. A repeated marker overwrites the earlier value, but the first quality line with a valid
 * number ends the scan. A missing folder or log gives nullopt, while a log that was found but
 * cannot be opened raises an IOException.
 */
#include "launcher/core/launch/client_gfx_report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "launcher/core/launch/player_log.h"
#include "launcher/core/launch/text_line_reader.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/unique_fd.h"

namespace wn6::launcher::launch {
namespace {

// Markers are matched with case and anywhere in a line, so a timestamp in front of one does no
// harm.
constexpr QStringView kDeviceName = u"SystemInfo.graphicsDeviceName:";
constexpr QStringView kDeviceVendor = u"SystemInfo.graphicsDeviceVendor:";
constexpr QStringView kDeviceVersion = u"SystemInfo.graphicsDeviceVersion:";
constexpr QStringView kMemorySize = u"SystemInfo.graphicsMemorySize:";
constexpr QStringView kTierDetector = u"[PCGpuTierDetector] => ";
// The leading space belongs to the suffix, so "Tier2 for GPU NVIDIA" is cut to "Tier2" with no
// blank left at the end.
constexpr QStringView kTierGpuSuffix = u" for GPU";
constexpr QStringView kUploaderFallback = u"GPU Uploader Fallback";
constexpr QStringView kCompatMode = u"World streaming compatible mode is enabled";
constexpr QStringView kQualityLevel = u"DevicesLevel.GetQualityLevel:";

// A decimal integer with an optional leading sign, in the 32-bit range.
std::optional<std::int32_t> ParseInt32(QStringView text) {
  text = text.trimmed();
  bool negative = false;
  if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
    negative = text.front() == u'-';
    // Only one sign is taken off; a second one, as in "+-5", fails the digit test below.
    text = text.sliced(1);
  }
  if (text.isEmpty()) return std::nullopt;
  // Accumulated as a negative number, whose range holds INT32_MIN.
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (QChar c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 - (c.unicode() - u'0');
    // Checking after each digit keeps the 64-bit value from overflowing however long the text is.
    // "2147483648" ends exactly at the minimum and passes here; it is valid only with a minus
    // sign, which is tested after the loop.
    if (value < kMin) return std::nullopt;
  }
  if (!negative) {
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return static_cast<std::int32_t>(value);
}

QStringView TrimEnd(QStringView line) {
  qsizetype end = line.size();
  while (end > 0 && line[end - 1].isSpace()) --end;
  return line.first(end);
}

QString OrQuestionMark(const std::optional<std::int32_t>& value) {
  return value ? QString::number(*value) : QStringLiteral("?");
}

QString TrueFalse(bool value) { return value ? QStringLiteral("True") : QStringLiteral("False"); }

// Opens a regular file for reading without following a link and without hanging on a FIFO
// that took the log's place.
void OpenRegularFile(QFile& file, const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // Opening a FIFO that has no writer would block without O_NONBLOCK; with it the call returns and
  // the type check below turns the FIFO away.
  update::UniqueFd fd(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    // Saved first, because building the message may overwrite errno.
    const int error = errno;
    throw update::IOException("could not open " + path.toStdString() + ": " +
                              update::ErrnoText(error));
  }
  struct stat st {};
  // The type is asked of the open descriptor, not of the path, so the file checked is the file
  // read even if the path is replaced meanwhile.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw update::IOException("not a regular file: " + path.toStdString());
  }
  ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK);
  // With AutoCloseHandle the QFile owns the descriptor once this succeeds. Until then fd owns it
  // and closes it on a throw; without the Release below it would be closed twice.
  if (!file.open(fd.Get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    throw update::IOException("could not open " + path.toStdString());
  }
  fd.Release();  // the file closes it now
}

}  // namespace

QString ClientGfxReport::ToString() const {
  // All the values go in through a single arg call, so a "%2" inside a device name is printed as
  // it is and not replaced.
  return QStringLiteral(
             "device=\"%1\" vendor=%2 version=\"%3\" vram=%4mb tier=%5 quality=%6 "
             "uploader_fallback=%7 compat_mode=%8")
      .arg(device.value_or(QString()), vendor.value_or(QString()), version.value_or(QString()),
           OrQuestionMark(memory_mb), tier.value_or(QStringLiteral("?")), OrQuestionMark(quality),
           TrueFalse(uploader_fallback), TrueFalse(compat_mode));
}

std::optional<QString> ClientGfxReport::ValueAfter(QStringView marker, QStringView line) {
  const qsizetype at = line.indexOf(marker, 0, Qt::CaseSensitive);
  if (at < 0) return std::nullopt;
  // A marker at the end of the line gives an empty string, which is distinct from nullopt.
  return line.sliced(at + marker.size()).trimmed().toString();
}

ClientGfxReport ClientGfxReport::Parse(const std::function<std::optional<QString>()>& next_line) {
  ClientGfxReport report;
  // Lines without a marker count towards the limit too.
  for (int read = 0; read < kMaxLines; ++read) {
    const std::optional<QString> raw = next_line();
    if (!raw) break;
    // A view into raw, valid for this pass only; ValueAfter returns copies, so the report may
    // outlive the line.
    const QStringView line = TrimEnd(*raw);
    // The tests run in a fixed order and the first hit takes the line, so reordering these blocks
    // changes the result for a line with two markers.
    if (auto v = ValueAfter(kDeviceName, line)) {
      report.device = std::move(v);
      continue;
    }
    if (auto v = ValueAfter(kDeviceVendor, line)) {
      report.vendor = std::move(v);
      continue;
    }
    if (auto v = ValueAfter(kDeviceVersion, line)) {
      report.version = std::move(v);
      continue;
    }
    if (auto v = ValueAfter(kMemorySize, line)) {
      // A size that is not a number ("n/a") leaves the line to the markers below.
      if (auto mb = ParseInt32(*v)) {
        report.memory_mb = mb;
        continue;
      }
    }
    if (auto v = ValueAfter(kTierDetector, line)) {
      const qsizetype cut = v->indexOf(kTierGpuSuffix, 0, Qt::CaseSensitive);
      report.tier = cut >= 0 ? v->first(cut) : *v;
      continue;
    }
    if (line.contains(kUploaderFallback, Qt::CaseSensitive)) {
      report.uploader_fallback = true;
      continue;
    }
    if (line.contains(kCompatMode, Qt::CaseSensitive)) {
      report.compat_mode = true;
      continue;
    }
    if (auto v = ValueAfter(kQualityLevel, line)) {
      if (auto quality = ParseInt32(*v)) {
        // The client's last line of interest: nothing after it is read.
        report.quality = quality;
        break;
      }
    }
  }
  return report;
}

ClientGfxReport ClientGfxReport::Parse(const QStringList& lines) {
  qsizetype next = 0;
  // The callback captures locals by reference, which is fine because Parse uses it only before
  // returning.
  return Parse([&]() -> std::optional<QString> {
    if (next == lines.size()) return std::nullopt;
    return lines[next++];
  });
}

TextLineReader ClientGfxReport::ReadLines(QIODevice& device) { return TextLineReader(device); }

std::optional<ClientGfxReport> ClientGfxReport::TryRead(const QString& root, std::int32_t pid,
                                                        const std::optional<QDateTime>& started) {
  const QString logs = QDir(root).filePath(QStringLiteral("Logs"));
  if (!QFileInfo(logs).isDir()) return std::nullopt;
  const std::optional<QString> path = FindPlayerLog(logs, pid, started);
  if (!path) return std::nullopt;
  QFile file;
  OpenRegularFile(file, *path);
  // The reader draws on file, so file has to stay open until Parse has finished.
  TextLineReader reader = ReadLines(file);
  return Parse([&reader] { return reader.ReadLine(); });
}

}  // namespace wn6::launcher::launch
