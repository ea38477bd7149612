#pragma once

// The graphics layer's two libraries next to the game's executable: which build they are,
// whether they are builds this launcher knows, switching to another build all or nothing,
// removal, waiting until the game lets go of them, and clearing what an interrupted switch
// left behind.
//
// The managed files are "d3d11.dll" and "dxgi.dll". The game's loader does not tell letter
// case apart, so an entry whose name differs only in case ("D3D11.dll") is the same library:
// every spelling is inspected and removed, and a switch writes the managed spelling and
// moves every other one aside. Links are never followed: a link is a file this launcher did
// not write (unreadable, not ours) and is removed as the link itself.
//
// A switch of one file, in the folder:
//   <name>.hwn6new.wn6tmp  -> <name>.hwn6new   the download, verified
//   <name>                 -> <name>.hwn6old   every spelling, replacing an older backup
//   <name>.hwn6new         -> <name>           without replacing
// then the backups are deleted; a failure on the way moves them back. The moves of both
// files happen while the mark "hwn6gfx.swap" lies in the folder. The folder is flushed to
// the disk once the mark is there and again once it is gone: a power cut finds the mark
// beside any move made, and a switch reported done stays done. CleanupTemp, run before and
// after every switch, finishes an interrupted one backwards: with the mark there and a
// download still waiting, a managed file whose "<name>.hwn6new" is gone is one the switch
// placed and goes too, so the previous build comes back whole.

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "launcher/core/addons/addon_source.h"
#include "launcher/core/addons/dxvk_builds.h"
#include "launcher/core/addons/dxvk_status.h"
#include "update/folder/file_operations.h"
#include "update/format/addon_index.h"

namespace wn6::launcher::addons {

class DxvkAddon {
 public:
  // A wait of the given length; WaitUntilFreeAsync waits through it so tests need not.
  using DelayFunction = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

  static constexpr std::chrono::milliseconds kFreeRetryStep{250};

  // "d3d11.dll", "dxgi.dll".
  static const std::vector<std::string>& ManagedNames();

  // `builtin`: the builds known without an index (by default the configured table); every
  // move and deletion goes through `operations`, which must outlive the object.
  explicit DxvkAddon(std::vector<BuiltinBuild> builtin = BuiltinBuilds(),
                     update::IFileOperations& operations = update::SystemFileOperations());

  std::vector<KnownBuild> KnownBuilds(const std::optional<update::AddonIndex>& index) const;

  // Off without a managed file; Installed with the first 64-bit known build that both files
  // match exactly; otherwise Manual, telling 32-bit images and a missing file apart.
  DxvkStatus Inspect(const QString& game_folder,
                     const std::optional<update::AddonIndex>& index) const;

  // True when every managed file present matches a file of some known build (each by
  // itself); false for an unreadable file or a link.
  bool IsOurs(const QString& game_folder, const std::optional<update::AddonIndex>& index) const;

  // Downloads `version` from `source` beside the game, then swaps it in all or nothing.
  // Throws InvalidDataException "graphics mode <letter> in the index has unexpected files"
  // and FileNotFoundException "wn6.exe not found in the install folder" before touching
  // anything; a download failure or a stop leaves the live files; a failed swap is rolled
  // back. Cancellation is honoured until the swap begins. Returns Inspect afterwards.
  QCoro::Task<DxvkStatus> EnableAsync(QString game_folder, update::AddonVersion version,
                                      IAddonSource& source, std::optional<update::AddonIndex> index,
                                      std::stop_token token) const;

  // Deletes every spelling of the managed files; unless `force`, only when they are ours,
  // and flushes the folder to the disk. A failure to read or delete one, or to flush,
  // throws LocalFileException.
  DxvkRemoveResult Remove(const QString& game_folder,
                          const std::optional<update::AddonIndex>& index, bool force) const;

  // Tries every kFreeRetryStep until no other process holds a managed file open: true once
  // free, false when `limit` of requested waiting has passed. `delay` defaults to a timer.
  QCoro::Task<bool> WaitUntilFreeAsync(QString game_folder, std::chrono::milliseconds limit,
                                       DelayFunction delay = {}) const;

  // Deletes leftover downloads; a backup whose live file is gone is moved back, else deleted.
  void CleanupTemp(const QString& game_folder) const;

  // The machine field of the PE image at `path` (0x14C: 32-bit x86), 0 when it is none or
  // cannot be read.
  static std::uint16_t PeMachine(const QString& path);
  // The SHA-256 of the file at `path` as 64 lower-case hexadecimal characters. Throws
  // LocalFileException when it is not a readable regular file.
  static std::string Sha256Hex(const QString& path);

 private:
  // Moves every spelling of each file's live entry aside and the new one in; rolls back and
  // rethrows on a failure.
  void Swap(int folder, const std::string& folder_path,
            const std::vector<std::string>& names) const;

  std::vector<BuiltinBuild> builtin_;
  update::IFileOperations& operations_;
};

}  // namespace wn6::launcher::addons
