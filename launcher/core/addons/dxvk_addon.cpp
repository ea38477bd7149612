#include "launcher/core/addons/dxvk_addon.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <map>
#include <utility>

#include "launcher/core/addons/addon_files.h"
#include "launcher/core/async/clock.h"
#include "update/base/ascii.h"
#include "update/base/errno_text.h"
#include "update/base/errors.h"
#include "update/folder/atomic_file.h"

namespace wn6::launcher::addons {
namespace {

constexpr char kNew[] = ".hwn6new";
constexpr char kOld[] = ".hwn6old";
constexpr char kTemporary[] = ".wn6tmp";
// Present while a switch places its files: a clean-up that finds it after a crash takes the
// new files already placed back out, so the old build returns whole instead of half of each.
constexpr char kSwapMark[] = "hwn6gfx.swap";

std::string PathIn(const std::string& folder, const std::string& name) {
  return (std::filesystem::path(folder) / name).string();
}

[[noreturn]] void ThrowLocal(int error, const std::string& what, const std::string& path) {
  throw update::LocalFileException(what + " '" + path + "': " + update::ErrnoText(error), error);
}

// The managed names each file of `version` stands for, in index order, or nullopt unless
// they are the managed names exactly, each once (letter case aside).
std::optional<std::vector<std::string>> ManagedOrder(const update::AddonVersion& version) {
  const std::vector<std::string>& managed = DxvkAddon::ManagedNames();
  if (version.files.size() != managed.size()) return std::nullopt;
  std::vector<std::string> order;
  for (const update::AddonFile& file : version.files) {
    bool matched = false;
    for (const std::string& name : managed) {
      if (!update::EqualsIgnoreCaseAscii(file.name, name)) continue;
      for (const std::string& taken : order) {
        if (taken == name) return std::nullopt;
      }
      order.push_back(name);
      matched = true;
    }
    if (!matched) return std::nullopt;
  }
  return order;
}

}  // namespace

const std::vector<std::string>& DxvkAddon::ManagedNames() {
  static const std::vector<std::string> kNames = {"d3d11.dll", "dxgi.dll"};
  return kNames;
}

DxvkAddon::DxvkAddon(std::vector<BuiltinBuild> builtin, update::IFileOperations& operations)
    : builtin_(std::move(builtin)), operations_(operations) {}

std::vector<KnownBuild> DxvkAddon::KnownBuilds(
    const std::optional<update::AddonIndex>& index) const {
  return addons::KnownBuilds(index, builtin_);
}

DxvkStatus DxvkAddon::Inspect(const QString& game_folder,
                              const std::optional<update::AddonIndex>& index) const {
  const update::UniqueFd folder = OpenFolder(game_folder.toStdString());
  // Managed name to digest; empty when unreadable, a link, or spelt twice with two contents
  // (which of them the game loads is anybody's guess).
  std::map<std::string, std::string> digests;
  bool is_32_bit = false;
  for (const std::string& name : ManagedNames()) {
    const std::vector<std::string> spellings = SpellingsOf(folder.Get(), name);
    if (spellings.empty()) continue;
    std::optional<std::string> digest;
    for (const std::string& spelling : spellings) {
      const EntryFacts facts = ReadEntry(folder.Get(), spelling);
      if (facts.pe_machine == 0x14C) is_32_bit = true;
      const std::string text = facts.sha256.value_or(std::string());
      digest = (!digest || *digest == text) ? text : std::string();
    }
    digests[name] = *digest;
  }
  if (digests.empty()) return DxvkStatus::Off();
  const bool partial = digests.size() < ManagedNames().size();
  if (!partial && !is_32_bit) {
    for (const KnownBuild& build : KnownBuilds(index)) {
      if (!build.x64) continue;
      bool all = true;
      for (const auto& [name, digest] : digests) all = all && build.Has(name, digest);
      if (all) return DxvkStatus{DxvkKind::Installed, QString::fromStdString(build.version)};
    }
  }
  return DxvkStatus{DxvkKind::Manual, std::nullopt, is_32_bit, partial};
}

bool DxvkAddon::IsOurs(const QString& game_folder,
                       const std::optional<update::AddonIndex>& index) const {
  const update::UniqueFd folder = OpenFolder(game_folder.toStdString());
  const std::vector<KnownBuild> builds = KnownBuilds(index);
  for (const std::string& name : ManagedNames()) {
    for (const std::string& spelling : SpellingsOf(folder.Get(), name)) {
      const EntryFacts facts = ReadEntry(folder.Get(), spelling);
      if (!facts.sha256) return false;
      bool known = false;
      for (const KnownBuild& build : builds) known = known || build.Has(name, *facts.sha256);
      if (!known) return false;
    }
  }
  return true;
}

QCoro::Task<DxvkStatus> DxvkAddon::EnableAsync(QString game_folder, update::AddonVersion version,
                                               IAddonSource& source,
                                               std::optional<update::AddonIndex> index,
                                               std::stop_token token) const {
  const std::optional<std::vector<std::string>> names = ManagedOrder(version);
  if (!names) {
    throw update::InvalidDataException(
        "graphics mode " +
        DxvkAuto::ModeLetter(QString::fromStdString(version.version)).toStdString() +
        " in the index has unexpected files");
  }
  const std::string folder_path = game_folder.toStdString();
  if (!EntryExists(OpenFolder(folder_path).Get(), "wn6.exe")) {
    throw update::FileNotFoundException("wn6.exe not found in the install folder",
                                        PathIn(folder_path, "wn6.exe"));
  }
  CleanupTemp(game_folder);
  std::exception_ptr failure;
  try {
    for (std::size_t i = 0; i < names->size(); ++i) {
      const QString destination = QString::fromStdString(PathIn(folder_path, (*names)[i] + kNew));
      co_await source.DownloadAsync(version.files[i], destination, token);
    }
    update::ThrowIfStopRequested(token);
    const update::UniqueFd folder = OpenFolder(folder_path);
    if (!folder) ThrowLocal(errno, "cannot open the folder", folder_path);
    Swap(folder.Get(), folder_path, *names);
  } catch (...) {
    failure = std::current_exception();
  }
  CleanupTemp(game_folder);
  if (failure) std::rethrow_exception(failure);
  co_return Inspect(game_folder, index);
}

void DxvkAddon::Swap(int folder, const std::string& folder_path,
                     const std::vector<std::string>& names) const {
  int mark = -1;
  if (int error = operations_.OpenAt(
          folder, kSwapMark, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644, mark)) {
    ThrowLocal(error, "cannot create", PathIn(folder_path, kSwapMark));
  }
  operations_.Close(mark);
  std::vector<std::string> moved;
  std::vector<std::string> placed;
  try {
    // The mark reaches the disk before anything moves: a power cut that kept some moves and
    // lost the mark would leave a clean-up nothing to tell the new files from the old.
    update::FlushFolder(folder, folder_path, operations_);
    for (const std::string& live : names) {
      for (const std::string& spelling : SpellingsOf(folder, live)) {
        const std::string old = spelling + kOld;
        if (int error = operations_.RenameAt(folder, spelling.c_str(), folder, old.c_str())) {
          ThrowLocal(error, "cannot move aside", PathIn(folder_path, spelling));
        }
        moved.push_back(spelling);
      }
      const std::string fresh = live + kNew;
      if (int error = operations_.RenameNoReplaceAt(folder, fresh.c_str(), folder, live.c_str())) {
        ThrowLocal(error, "cannot put in place", PathIn(folder_path, live));
      }
      placed.push_back(live);
    }
    // A mark left behind would have the next clean-up take this build out again.
    if (int error = operations_.UnlinkAt(folder, kSwapMark)) {
      ThrowLocal(error, "cannot delete", PathIn(folder_path, kSwapMark));
    }
    // Until then a power cut can bring back the previous build's names, after the launcher
    // has reported the new one in place.
    update::FlushFolder(folder, folder_path, operations_);
  } catch (...) {
    // A placed file goes back to its download name, so that a crash from here on still
    // tells the new files from the old ones.
    for (const std::string& path : placed) {
      const std::string fresh = path + kNew;
      if (operations_.RenameAt(folder, path.c_str(), folder, fresh.c_str()) != 0) {
        operations_.UnlinkAt(folder, path.c_str());
      }
    }
    for (const std::string& path : moved) {
      operations_.RenameAt(folder, (path + kOld).c_str(), folder, path.c_str());
    }
    operations_.UnlinkAt(folder, kSwapMark);
    throw;
  }
}

DxvkRemoveResult DxvkAddon::Remove(const QString& game_folder,
                                   const std::optional<update::AddonIndex>& index,
                                   bool force) const {
  const std::string folder_path = game_folder.toStdString();
  const update::UniqueFd folder = OpenFolder(folder_path);
  std::vector<std::string> present;
  for (const std::string& name : ManagedNames()) {
    for (std::string& spelling : SpellingsOf(folder.Get(), name)) present.push_back(spelling);
  }
  if (present.empty()) return DxvkRemoveResult::NothingThere;
  if (!force && !IsOurs(game_folder, index)) return DxvkRemoveResult::NeedsConfirmation;
  for (const std::string& name : present) {
    // Deleting needs no write permission on the file itself here, so a read-only file goes
    // like any other; a link goes as the link.
    struct stat st {};
    if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      ThrowLocal(errno, "cannot read the attributes of", PathIn(folder_path, name));
    }
    if (int error = operations_.UnlinkAt(folder.Get(), name.c_str()); error && error != ENOENT) {
      ThrowLocal(error, "cannot delete", PathIn(folder_path, name));
    }
  }
  // Otherwise a power cut can bring back the libraries the player turned off.
  update::FlushFolder(folder.Get(), folder_path, operations_);
  return DxvkRemoveResult::Removed;
}

QCoro::Task<bool> DxvkAddon::WaitUntilFreeAsync(QString game_folder,
                                                std::chrono::milliseconds limit,
                                                DelayFunction delay) const {
  const std::string folder_path = game_folder.toStdString();
  for (std::chrono::milliseconds waited{0};; waited += kFreeRetryStep) {
    bool busy = false;
    {
      const update::UniqueFd folder = OpenFolder(folder_path);
      for (const std::string& name : ManagedNames()) {
        for (const std::string& spelling : SpellingsOf(folder.Get(), name)) {
          busy = busy || InUse(folder.Get(), spelling);
        }
      }
    }
    if (!busy) co_return true;
    if (waited >= limit) co_return false;
    if (delay) {
      co_await delay(kFreeRetryStep);
    } else {
      co_await async::Delay(kFreeRetryStep);
    }
  }
}

void DxvkAddon::CleanupTemp(const QString& game_folder) const {
  const update::UniqueFd folder = OpenFolder(game_folder.toStdString());
  if (!folder) return;
  const int dir = folder.Get();
  if (EntryExists(dir, kSwapMark)) {
    // A switch cut short. With a download still waiting it stopped part-way: a managed file
    // whose download is gone was placed by it, and once those are out the backups below come
    // back for every file, not only for the one caught between its two moves. With none
    // waiting every file was placed, and the switch is finished instead.
    const auto waiting = [&](const std::string& name) { return EntryExists(dir, name + kNew); };
    const std::vector<std::string>& names = ManagedNames();
    if (std::any_of(names.begin(), names.end(), waiting)) {
      for (const std::string& name : names) {
        if (!waiting(name)) operations_.UnlinkAt(dir, name.c_str());
      }
    }
    operations_.UnlinkAt(dir, kSwapMark);
  }
  for (const std::string& name : ManagedNames()) {
    for (const std::string& leftover : {name + kNew + kTemporary, std::string(name + kNew)}) {
      for (const std::string& spelling : SpellingsOf(dir, leftover)) {
        operations_.UnlinkAt(dir, spelling.c_str());
      }
    }
    const std::vector<std::string> backups = SpellingsOf(dir, name + kOld);
    if (backups.empty()) continue;
    // Decided once for every backup: a swap interrupted between its moves has moved each
    // spelling aside and placed none, and all of them come back.
    const bool live = !SpellingsOf(dir, name).empty();
    for (const std::string& backup : backups) {
      if (live) {
        operations_.UnlinkAt(dir, backup.c_str());
      } else {
        const std::string original = backup.substr(0, backup.size() - (sizeof kOld - 1));
        operations_.RenameNoReplaceAt(dir, backup.c_str(), dir, original.c_str());
      }
    }
  }
}

std::uint16_t DxvkAddon::PeMachine(const QString& path) {
  const update::UniqueFd fd(
      ::open(path.toStdString().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return fd ? PeMachineOf(fd.Get()) : 0;
}

std::string DxvkAddon::Sha256Hex(const QString& path) {
  const std::string name = path.toStdString();
  const update::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) ThrowLocal(errno, "cannot read", name);
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) ThrowLocal(errno, "cannot read", name);
  if (!S_ISREG(st.st_mode)) ThrowLocal(EINVAL, "not a regular file:", name);
  std::optional<std::string> digest = Sha256Of(fd.Get());
  if (!digest) ThrowLocal(errno, "cannot read", name);
  return *digest;
}

}  // namespace wn6::launcher::addons
