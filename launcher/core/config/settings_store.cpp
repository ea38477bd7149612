/*
 * Loads and saves the launcher settings as one JSON file, or holds them in memory. Load reads the
 * whole file under a size limit, decodes it to text, parses it and normalises the result; a file
 * it cannot use ends in normalised defaults, and only a refused permission is thrown. When parsing
 * fails, the raw bytes are first copied beside the file, because the next Save replaces it. Save
 * and that copy both go through WriteFileAtomic and the file operations given to the store.
 */
#include "launcher/core/config/settings_store.h"

#include <QFile>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "launcher/core/config/settings_json.h"
#include "launcher/core/log.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/base/text_decoder.h"
#include "update/base/unique_fd.h"
#include "update/folder/atomic_file.h"

namespace wn6::launcher {
namespace {

// A settings file is a few kilobytes; anything this large is not ours and is not read.
constexpr off_t kMaxSettingsBytes = 16 * 1024 * 1024;

using update::UniqueFd;

// Only these two errors of open are reported to the caller. Defaults in their place could later be
// saved over a file that is intact but closed to this user.
bool IsAccessDenied(int error) { return error == EACCES || error == EPERM; }

[[noreturn]] void ThrowFileError(const std::string& what, const QString& path, int error) {
  throw update::LocalFileException(
      what + " '" + path.toStdString() + "': " + update::ErrnoText(error), error);
}

// Unusable covers a missing file as well as a wrong kind, an oversized one or a read error; Load
// then gives the defaults and makes no copy.
enum class ReadOutcome { Read, Unusable };

ReadOutcome ReadWhole(const QString& path, std::string& text) {
  // O_NOFOLLOW makes open fail on a link, and O_NONBLOCK lets a FIFO without a writer open at once
  // instead of hanging the launcher; the file type check below then turns it away.
  const UniqueFd fd(
      open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (IsAccessDenied(errno)) ThrowFileError("cannot read the settings", path, errno);
    return ReadOutcome::Unusable;
  }
  struct stat info {};
  // The check uses the open descriptor, not the path, so it describes the very file that is read
  // even if the path is replaced meanwhile.
  if (fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxSettingsBytes) {
    return ReadOutcome::Unusable;
  }
  text.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
    if (got < 0) {
      // A signal arrived before any data was read; the same read is tried again.
      if (errno == EINTR) continue;
      return ReadOutcome::Unusable;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    // The file may grow after fstat, so the limit is also applied to what was really read.
    if (text.size() > static_cast<std::size_t>(kMaxSettingsBytes)) return ReadOutcome::Unusable;
  }
  return ReadOutcome::Read;
}

LauncherSettings Defaults() {
  LauncherSettings settings;
  settings.Normalize();
  return settings;
}

}  // namespace

// path_ is built from the member folder_, which must stay declared before it in the class.
FileSettingsStore::FileSettingsStore(QString folder, update::IFileOperations& operations)
    : folder_(std::move(folder)),
      path_(QString::fromStdString(
          (std::filesystem::path(folder_.toStdString()) / kFileName).string())),
      operations_(operations) {}

LauncherSettings FileSettingsStore::Load() {
  std::string text;
  if (ReadWhole(path_, text) == ReadOutcome::Unusable) return Defaults();
  try {
    // Decoding comes before parsing so that a byte-order mark or a stray byte does not cost the
    // player the whole file.
    auto settings = SettingsJson::Read(update::DecodeText(text));
    // The document "null" holds no settings to lose, so no copy is kept.
    if (!settings) return Defaults();
    settings->Normalize();
    return *std::move(settings);
  } catch (const update::JsonException& e) {
    Log::Warn(QStringLiteral("settings: %1 is not valid JSON (%2); using the defaults")
                  .arg(path_, QString::fromUtf8(e.what())));
    // The undecoded bytes are passed on, so the copy equals the file exactly.
    KeepUnreadable(text);
    return Defaults();
  }
}

// A failed copy is logged and not thrown, so Load still returns its defaults. A file that is empty
// or only blanks is not copied and leaves an earlier copy in place.
void FileSettingsStore::KeepUnreadable(const std::string& text) {
  // The defaults are saved over the file at the next change (a fresh device id comes at
  // once): one member of a kind this build does not read, from a hand edit or a later
  // launcher gone back from, would otherwise cost the player every setting for good.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return;
  try {
    update::WriteFileAtomic(std::filesystem::path(QFile::encodeName(folder_).toStdString()),
                            kUnreadableFileName, text, operations_);
    Log::Info(QStringLiteral("settings: the unreadable file is kept as %1")
                  .arg(QString::fromUtf8(kUnreadableFileName)));
  } catch (const update::Exception& e) {
    Log::Warn(QStringLiteral("settings: the unreadable file could not be kept (%1)")
                  .arg(QString::fromStdString(e.Message())));
  }
}

void FileSettingsStore::Save(const LauncherSettings& settings) {
  // The text is complete before the file is touched, so an error while building it leaves the disk
  // as it was.
  const std::string text = SettingsJson::Write(settings);
  update::WriteFileAtomic(std::filesystem::path(QFile::encodeName(folder_).toStdString()),
                          kFileName, text, operations_);
}

MemorySettingsStore::MemorySettingsStore(LauncherSettings settings)
    : settings_(std::move(settings)) {}

void MemorySettingsStore::Save(const LauncherSettings& settings) {
  settings_ = settings;
  ++save_count_;
}

}  // namespace wn6::launcher
