#include "update/engine/frame_writer.h"

#include <memory>
#include <string>
#include <utility>

#include "update/base/errors.h"
#include "update/crypto/sha256.h"
#include "update/engine/pack_codec.h"
#include "update/folder/held_folder.h"
#include "update/folder/opened_folders.h"
#include "update/folder/temporary_game_file.h"

namespace wn6::update {

namespace {

// Runs `write` and deletes the twin `twin` of `folder` when it fails, so a failed file
// leaves nothing behind.
template <class Write>
void DeletingTwinOnFailure(ApplyContext& context, const HeldFolder& folder, std::string_view twin,
                           Write&& write) {
  try {
    std::forward<Write>(write)();
  } catch (...) {
    InstallFolder::TryDelete(folder, twin, context.Folder().FileOperations());
    throw;
  }
}

// Once the file is in place: its folder must still be where the release path leads, or the
// file did not land in the game folder the player sees, and it is not recorded.
void ConfirmAndRecord(ApplyContext& context, const FileEntry& entry, const HeldFolder& folder,
                      std::string_view name) {
  context.Folders().ConfirmInPlace(folder);
  context.RecordInstalled(entry, folder, name);
}

// Runs a file's work. Should it fail, no folder stays kept: whatever went wrong (a folder
// swapped, removed, recreated or in the way), the retry opens every folder afresh and meets
// it as a first try does.
template <class Work>
void ForgettingFoldersOnFailure(ApplyContext& context, Work&& work) {
  try {
    std::forward<Work>(work)();
  } catch (...) {
    context.Folders().Forget();
    throw;
  }
}

}  // namespace

void ReplaceLocal(ApplyContext& context, const HeldFolder& folder, std::string_view temporary,
                  std::string_view target, std::stop_token token) {
  InstallFolder::Replace(folder, temporary, target, std::move(token),
                         context.Folder().FileOperations(), context.Folder().ReplaceRetryStep());
}

void WriteEmptyFile(ApplyContext& context, const FileEntry& entry, std::stop_token token) {
  ForgettingFoldersOnFailure(context, [&] {
    InstallFolder& folder = context.Folder();
    folder.Resolve(entry.path);  // refuses a path that would leave the folder
    const std::shared_ptr<const HeldFolder> parent = context.Folders().ParentForWriting(entry.path);
    const std::string_view name = InstallFolder::NameOf(entry.path);
    const std::string twin = TemporaryGameFile::TwinName(name);
    try {
      TemporaryGameFile file(*parent, twin, 0, folder.FileOperations());
      file.Close();
    } catch (const LocalFileException& e) {
      InstallFolder::TryDelete(*parent, twin, folder.FileOperations());
      throw UpdateException(UpdateErrorKind::LocalWrite, e.Message(), std::current_exception());
    }
    DeletingTwinOnFailure(context, *parent, twin,
                          [&] { ReplaceLocal(context, *parent, twin, name, token); });
    context.Folders().ConfirmInPlace(*parent);
    context.RecordInstalled(entry, *parent, name);
  });
}

void WriteFrame(ApplyContext& context, const Frame& frame, BoundedStream& input,
                std::stop_token token) {
  ForgettingFoldersOnFailure(context, [&] {
    InstallFolder& folder = context.Folder();
    IFileOperations& operations = folder.FileOperations();
    const FileEntry& primary = *frame.files.front();
    folder.Resolve(primary.path);  // refuses a path that would leave the folder
    context.Tracker().SetCurrentFile(primary.path);
    const std::shared_ptr<const HeldFolder> parent =
        context.Folders().ParentForWriting(primary.path);
    const std::string_view name = InstallFolder::NameOf(primary.path);
    const std::string twin = TemporaryGameFile::TwinName(name);

    DeletingTwinOnFailure(context, *parent, twin, [&] {
      TemporaryGameFile file(*parent, twin, primary.size, operations);
      const std::string digest = PackCodec::DecompressFrame(input, file, primary.size, token);
      if (input.Remaining() > 0) {
        throw InvalidDataException("'" + primary.path + "': frame ended early");
      }
      file.Close();
      if (digest != primary.sha256) {
        throw InvalidDataException("'" + primary.path + "' does not match its sha256");
      }
      ReplaceLocal(context, *parent, twin, name, token);
    });
    ConfirmAndRecord(context, primary, *parent, name);

    for (std::size_t i = 1; i < frame.files.size(); ++i) {
      const FileEntry& sibling = *frame.files[i];
      folder.Resolve(sibling.path);
      const std::shared_ptr<const HeldFolder> sibling_parent =
          context.Folders().ParentForWriting(sibling.path);
      const std::string_view sibling_name = InstallFolder::NameOf(sibling.path);
      const std::string sibling_twin = TemporaryGameFile::TwinName(sibling_name);
      DeletingTwinOnFailure(context, *sibling_parent, sibling_twin, [&] {
        // The copy reads the primary again from the disk, where it may have changed since it
        // was verified: the copy is checked on its own.
        Sha256 hash;
        std::int64_t copied = 0;
        TemporaryGameFile::CopyFrom(*parent, name, *sibling_parent, sibling_twin, sibling.size,
                                    operations, token, [&](std::string_view piece) {
                                      hash.Update(piece);
                                      copied += static_cast<std::int64_t>(piece.size());
                                    });
        if (copied != sibling.size || hash.FinishHex() != sibling.sha256) {
          throw LocalFileException(
              "cannot write '" + sibling_parent->PathOf(sibling_twin).string() + "': '" +
              parent->PathOf(name).string() + "' changed before it was copied");
        }
        ReplaceLocal(context, *sibling_parent, sibling_twin, sibling_name, token);
      });
      ConfirmAndRecord(context, sibling, *sibling_parent, sibling_name);
    }
    // Counted once the whole frame is in place: a frame that fails on a copy is written
    // again from its first file, which would otherwise count twice.
    context.Tracker().AddFilesDone(static_cast<std::int32_t>(frame.files.size()));
  });
}

}  // namespace wn6::update
