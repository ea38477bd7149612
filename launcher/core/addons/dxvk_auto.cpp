/*
 * Supplies the decisions behind the automatic graphics mode as calls that keep no record between
 * them: a verdict, a key or a record is worked out from what the caller passes in and from the
 * game folder. DeviceProgress finds the player log, reads a bounded part of it and reports whether
 * text follows the device line; Judge weighs such a flag against exit code and run time. HasFailed
 * and Rekey work on a DxvkAutoState that the caller owns. File trouble comes back as an empty or
 * default result, not as an error.
 */
#include "launcher/core/addons/dxvk_auto.h"

#include <QDir>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "launcher/core/launch/player_log.h"
#include "update/base/text_decoder.h"
#include "update/base/unique_fd.h"
#include "update/format/sem_version.h"

namespace wn6::launcher::addons {
namespace {

// The loader's list takes glob patterns, so the stars match dzn anywhere in a driver's file name.
constexpr QLatin1StringView kDzn("*dzn*");
constexpr std::string_view kDeviceMarker = "GfxDevice: creating device client";

// Four digits are the minimum width, not a cut: 0x46 gives "0046", 0x10005 gives "10005".
QString Hex4Upper(std::uint32_t id) {
  return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')).toUpper();
}

QString Hex4Lower(std::uint32_t id) {
  return QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0'));
}

// Gives an empty descriptor when the last part of `name` is a link or not a folder. O_NOFOLLOW
// covers that last part only; links earlier in a longer path are still followed.
update::UniqueFd OpenFolder(int at, const QByteArray& name) {
  return update::UniqueFd(
      ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder `name` in `parent`, made when missing; never through a link.
update::UniqueFd MakeFolder(int parent, const char* name) {
  // EEXIST also comes back for a file or a link of that name, so the open below has to settle
  // whether it really is a folder.
  if (::mkdirat(parent, name, 0755) != 0 && errno != EEXIST) return {};
  return OpenFolder(parent, name);
}

// Up to `limit` bytes of an open file; nullopt on a read error.
std::optional<std::string> ReadUpTo(int fd, std::int64_t limit) {
  std::string bytes;
  char buffer[64 * 1024];
  while (static_cast<std::int64_t>(bytes.size()) < limit) {
    // Capping each read at what is left keeps the result within `limit` even while the file grows.
    const std::int64_t want =
        std::min<std::int64_t>(sizeof buffer, limit - static_cast<std::int64_t>(bytes.size()));
    const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(want));
    // A signal that interrupts the read is no error; the same piece is asked for again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

// Whether the text after the line that announces the device holds anything: the game went
// on writing after the device was made.
bool PassedDeviceCreation(const std::string& text) {
  const std::size_t marker = text.find(kDeviceMarker);
  if (marker == std::string::npos) return false;
  const std::size_t line_end = text.find('\n', marker);
  // Without a line feed the device line may still be half written, so nothing can have followed it
  // yet.
  if (line_end == std::string::npos) return false;
  return !QString::fromUtf8(text.data() + line_end + 1,
                            static_cast<qsizetype>(text.size() - line_end - 1))
              .trimmed()
              .isEmpty();
}

update::SemVersion VersionOrZero(const std::string& text) {
  // Parsed once and reused, as the sort in OrderCandidates may ask for it many times.
  static const update::SemVersion kZero = *update::SemVersion::TryParse("0.0.0");
  return update::SemVersion::TryParse(text).value_or(kZero);
}

}  // namespace

// A list that already covers dzn comes back untouched, blanks included. Otherwise it is rebuilt
// from its trimmed, non-empty entries: " x , , y " becomes "x,y,*dzn*".
QString DxvkAuto::WithDzn(const std::optional<QString>& value) {
  if (!value || value->trimmed().isEmpty()) return kDzn;
  QStringList tokens;
  for (const QString& token : value->split(QLatin1Char(','))) {
    const QString trimmed = token.trimmed();
    if (trimmed.isEmpty()) continue;
    const bool disables_dzn =
        trimmed.compare(kDzn, Qt::CaseInsensitive) == 0 ||
        trimmed.compare(QLatin1StringView("~all~"), Qt::CaseInsensitive) == 0 ||
        trimmed == QLatin1StringView("*");
    if (disables_dzn) return *value;
    tokens.append(trimmed);
  }
  tokens.append(kDzn);
  return tokens.join(QLatin1Char(','));
}

QProcessEnvironment DxvkAuto::GameEnvironment(const std::optional<QString>& state_cache_path,
                                              const std::optional<QString>& inherited_disable) {
  // Starts empty, not from the launcher's own environment, so it holds just the two or three
  // variables set here.
  QProcessEnvironment environment;
  environment.insert(QStringLiteral("VK_LOADER_DRIVERS_DISABLE"), WithDzn(inherited_disable));
  environment.insert(QStringLiteral("DXVK_LOG_LEVEL"), QStringLiteral("none"));
  if (state_cache_path) {
    environment.insert(QStringLiteral("DXVK_STATE_CACHE_PATH"), *state_cache_path);
  }
  return environment;
}

QString DxvkAuto::GfxFolder(const QString& game_root) {
  const QString path = QDir(game_root).filePath(QStringLiteral(".hwn6/gfx"));
  // Each folder is opened relative to the descriptor of the one above it, so a link at ".hwn6" or
  // "gfx" is refused instead of followed out of the game folder.
  const update::UniqueFd root = OpenFolder(AT_FDCWD, QFile::encodeName(game_root));
  if (!root) return path;
  const update::UniqueFd state = MakeFolder(root.Get(), ".hwn6");
  if (state) MakeFolder(state.Get(), "gfx");
  return path;
}

void DxvkAuto::DeleteByProducts(const QString& game_root) {
  const update::UniqueFd root = OpenFolder(AT_FDCWD, QFile::encodeName(game_root));
  if (!root) return;
  // With flag 0 unlinkat removes a link itself, not its target, and refuses folders. The copy into
  // std::string supplies the terminating null that a string_view does not promise.
  for (std::string_view name : kByProducts) {
    // A failure on one file leaves the others to be tried.
    ::unlinkat(root.Get(), std::string(name).c_str(), 0);
  }
}

std::optional<QString> DxvkAuto::FindPlayerLog(const QString& folder, std::int32_t pid,
                                               const std::optional<QDateTime>& started) {
  return launch::FindPlayerLog(folder, pid, started);
}

DeviceProgressResult DxvkAuto::DeviceProgress(const QString& game_root, std::int32_t pid,
                                              const std::optional<QDateTime>& started) {
  const QString logs = QDir(game_root).filePath(QStringLiteral("Logs"));
  if (!QFileInfo(logs).isDir()) return {};
  const std::optional<QString> log = FindPlayerLog(logs, pid, started);
  if (!log) return {};
  const update::UniqueFd fd(
      ::open(QFile::encodeName(*log).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  // Checking the open descriptor, not the path, ensures that the file examined is the one read
  // below.
  if (!fd || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const std::int64_t size = info.st_size;
  // Only a size above the limit skips the read; a log of exactly 4194304 bytes is still read and
  // judged.
  if (size > kMaxPlayerLogRead) return {size, true};
  // The game goes on writing: what it added since the size was taken is not needed now,
  // the next look sees it.
  const std::optional<std::string> bytes = ReadUpTo(fd.Get(), kMaxPlayerLogRead);
  if (!bytes) return {};
  // `size` counts the raw bytes on disk, not the decoded text, so for a UTF-16 log the two differ.
  return {size, PassedDeviceCreation(update::DecodeText(*bytes))};
}

QString DxvkAuto::GpuKey(const std::optional<GpuInfo>& gpu) {
  if (!gpu) return QStringLiteral("unknown");
  const QString driver =
      gpu->driver && !gpu->driver->isEmpty() ? *gpu->driver : QStringLiteral("?");
  return Hex4Lower(gpu->vendor_id) + QLatin1Char(':') + Hex4Lower(gpu->device_id) +
         QLatin1Char(':') + driver;
}

std::vector<update::AddonVersion> DxvkAuto::OrderCandidates(const update::Addon* addon) {
  if (!addon) return {};
  // A copy is sorted, so the add-on's own list keeps its order. The stable sort leaves versions
  // that tie, such as two unparsable ones, as they were listed.
  std::vector<update::AddonVersion> versions = addon->versions;
  std::stable_sort(versions.begin(), versions.end(),
                   [](const update::AddonVersion& a, const update::AddonVersion& b) {
                     const int rank_a = update::AddonVersion::LabelRank(a.label);
                     const int rank_b = update::AddonVersion::LabelRank(b.label);
                     if (rank_a != rank_b) return rank_a < rank_b;
                     return VersionOrZero(a.version) > VersionOrZero(b.version);
                   });
  return versions;
}

// Name and vendor id must both pass: "Microsoft Direct3D12 (AMD Radeon)" fails by its name even
// with vendor 0x1002. The words match anywhere in the name, in either case.
bool DxvkAuto::IsRealGpu(const std::optional<QString>& name, std::uint32_t vendor_id) {
  if (!name || name->trimmed().isEmpty()) return false;
  if (vendor_id == 0 || vendor_id == 0x1414 || vendor_id == 0x1AE0 || vendor_id == 0x10005) {
    return false;
  }
  static constexpr std::array<QLatin1StringView, 8> kSoftware = {
      QLatin1StringView("Direct3D12"),  QLatin1StringView("Dozen"),
      QLatin1StringView("llvmpipe"),    QLatin1StringView("lavapipe"),
      QLatin1StringView("SwiftShader"), QLatin1StringView("Basic Render"),
      QLatin1StringView("WARP"),        QLatin1StringView("Microsoft")};
  return std::none_of(kSoftware.begin(), kSoftware.end(), [&](QLatin1StringView word) {
    return name->contains(word, Qt::CaseInsensitive);
  });
}

DxvkProbeResult DxvkAuto::CheckAdapter(const DxvkProbeResult& result, std::uint32_t gpu_vendor_id) {
  if (result.status != DxvkProbeStatus::Ok) return result;
  DxvkProbeResult checked = result;
  if (IsRealGpu(result.adapter, result.vendor_id)) {
    // A machine vendor of 0 means it is not known, and then any real GPU will do.
    if (gpu_vendor_id == 0 || gpu_vendor_id == result.vendor_id) return result;
    checked.status = DxvkProbeStatus::Rejected;
    checked.detail = QStringLiteral("other vendor 0x") + Hex4Upper(result.vendor_id);
    return checked;
  }
  checked.status = DxvkProbeStatus::Rejected;
  checked.detail =
      QStringLiteral("not a real GPU (vendor 0x") + Hex4Upper(result.vendor_id) + QLatin1Char(')');
  return checked;
}

// The order of the tests matters. Exit code 0 counts as working even after a short run without
// progress, while an error code before the minimum run time fails even with progress. With a
// minimum of 15 s, code 1 after progress is Failed at 10 s but Works at exactly 15 s.
StartVerdict DxvkAuto::Judge(bool passed, std::optional<std::int32_t> exit_code,
                             std::chrono::milliseconds run_time,
                             std::chrono::milliseconds minimum_run_time) {
  if (!exit_code) return passed ? StartVerdict::Works : StartVerdict::Undecided;
  if (*exit_code == 0) return StartVerdict::Works;
  if (run_time < minimum_run_time) return StartVerdict::Failed;
  return passed ? StartVerdict::Works : StartVerdict::Failed;
}

bool DxvkAuto::HasFailed(const DxvkAutoState& state, const std::optional<QString>& mode) {
  if (!mode) return false;
  // Both sides go through ModeLetter, so a stored "3.0.2" also answers for mode "a".
  const QString letter = ModeLetter(mode);
  return std::any_of(state.failed.begin(), state.failed.end(),
                     [&](const QString& failed) { return ModeLetter(failed) == letter; });
}

bool DxvkAuto::Rekey(DxvkAutoState& state, const std::optional<QString>& gpu_key,
                     std::optional<QString>& old_key) {
  // Written before the comparison, so the caller gets the stored key even when nothing changes.
  // `old_key` and `gpu_key` must therefore be different objects, or the keys would compare equal.
  old_key = state.gpu_key;
  if (state.gpu_key == gpu_key) return false;
  const bool applied = state.applied;
  state = DxvkAutoState{};
  state.gpu_key = gpu_key;
  state.applied = applied;
  return true;
}

}  // namespace wn6::launcher::addons
