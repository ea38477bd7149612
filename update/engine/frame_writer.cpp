#include "update/engine/frame_writer.h"

#include <string>
#include <utility>

#include "update/base/errors.h"
#include "update/engine/pack_codec.h"
#include "update/folder/temporary_game_file.h"

namespace wn6::update {

namespace {

// Runs `write` and deletes `twin` when it fails, so a failed file leaves nothing behind.
template <class Write>
void DeletingTwinOnFailure(ApplyContext& context, const std::filesystem::path& twin,
                           Write&& write) {
  try {
    std::forward<Write>(write)();
  } catch (...) {
    InstallFolder::TryDelete(twin, context.Folder().FileOperations());
    throw;
  }
}

}  // namespace

void ReplaceLocal(ApplyContext& context, const std::filesystem::path& temporary,
                  const std::filesystem::path& target, std::stop_token token) {
  InstallFolder::Replace(temporary, target, std::move(token), context.Folder().FileOperations(),
                         context.Folder().ReplaceRetryStep());
}

void WriteFrame(ApplyContext& context, const Frame& frame, BoundedStream& input,
                std::stop_token token) {
  InstallFolder& folder = context.Folder();
  IFileOperations& operations = folder.FileOperations();
  const FileEntry& primary = frame.files.front();
  const std::filesystem::path full_path = folder.Resolve(primary.path);
  context.Tracker().SetCurrentFile(primary.path);
  folder.EnsureParentFolders(primary.path);
  const std::filesystem::path twin = TemporaryGameFile::TwinOf(full_path);

  DeletingTwinOnFailure(context, twin, [&] {
    TemporaryGameFile file(twin, primary.size, operations);
    const std::string digest = PackCodec::DecompressFrame(input, file, primary.size, token);
    if (input.Remaining() > 0) {
      throw InvalidDataException("'" + primary.path + "': frame ended early");
    }
    file.Close();
    if (digest != primary.sha256) {
      throw InvalidDataException("'" + primary.path + "' does not match its sha256");
    }
    ReplaceLocal(context, twin, full_path, token);
  });
  context.RecordInstalled(primary, full_path);
  context.Tracker().AddFilesDone(1);

  for (std::size_t i = 1; i < frame.files.size(); ++i) {
    const FileEntry& sibling = frame.files[i];
    const std::filesystem::path sibling_path = folder.Resolve(sibling.path);
    folder.EnsureParentFolders(sibling.path);
    const std::filesystem::path sibling_twin = TemporaryGameFile::TwinOf(sibling_path);
    DeletingTwinOnFailure(context, sibling_twin, [&] {
      TemporaryGameFile::CopyFrom(full_path, sibling_twin, sibling.size, operations, token);
      ReplaceLocal(context, sibling_twin, sibling_path, token);
    });
    context.RecordInstalled(sibling, sibling_path);
    context.Tracker().AddFilesDone(1);
  }
}

}  // namespace wn6::update
