/*
 * Gives each release record a readable text form. Every ToString starts a RecordText with the
 * type's name, appends the members in the order they are declared and takes the finished string.
 * Records that hold others call down into them: the pointer into its manifest reference, the
 * manifest into its lists, the state into its installed files.
 */
#include "update/format/release_documents.h"

#include "update/base/record_text.h"
#include "update/format/key_order.h"

namespace wn6::update {

std::string ManifestRef::ToString() const {
  return RecordText("ManifestRef")
      .Text("Path", path)
      .Text("Sha256", sha256)
      .Int("Size", size)
      .Take();
}

std::string ReleasePointer::ToString() const {
  // A pointer without a manifest reference gets an empty Manifest value, so the optional is never
  // dereferenced while empty.
  return RecordText("ReleasePointer")
      .Text("Schema", schema)
      .Text("KeyId", key_id)
      .Text("Channel", channel)
      .Text("ReleaseId", release_id)
      .Int("Sequence", sequence)
      .Text("PublishedUtc", published_utc)
      .Raw("Manifest", manifest ? manifest->ToString() : "")
      .Text("MinLauncherVersion", min_launcher_version)
      .Text("EntryPoint", entry_point)
      .Take();
}

std::string PackEntry::ToString() const {
  return RecordText("PackEntry").Text("Id", id).Int("Size", size).Take();
}

std::string FileEntry::ToString() const {
  // The shared pack id is copied into an optional string, which keeps a null pack distinct from an
  // empty one.
  return RecordText("FileEntry")
      .Text("Path", path)
      .Int("Size", size)
      .Text("Sha256", sha256.Text())
      .NullableText("Pack", pack ? std::optional<std::string>(*pack) : std::nullopt)
      .Int("Offset", offset)
      .Int("CSize", csize)
      .Flag("Critical", critical)
      .Text("Layer", layer)
      .Take();
}

std::string ReleaseManifest::ToString() const {
  // The lists keep the order they have in the manifest; nothing is sorted here.
  return RecordText("ReleaseManifest")
      .Text("Schema", schema)
      .Text("ReleaseId", release_id)
      .Int("Sequence", sequence)
      .Raw("Packs", ListText(packs))
      .Raw("Files", ListText(files))
      .Raw("Remove", ListText(remove))
      .Take();
}

std::string LauncherInfo::ToString() const {
  return RecordText("LauncherInfo")
      .Text("Schema", schema)
      .Text("KeyId", key_id)
      .Text("Version", version)
      .Text("Path", path)
      .Text("Sha256", sha256)
      .Int("Size", size)
      .Text("PublishedUtc", published_utc)
      .Take();
}

std::string InstalledFile::ToString() const {
  return RecordText("InstalledFile")
      .Int("Size", size)
      .Int("Mtime", mtime)
      .Text("Sha256", sha256.Text())
      .Take();
}

std::string InstallState::ToString() const {
  std::string map = "{";
  ForEachInKeyOrder(files, [&](const InstalledFileMap::value_type& entry) {
    // The map text is just "{" before the first entry, so a size of 1 means no comma is due yet.
    // Two files give "{ a = ..., b = ... }" and an empty state gives "{ }".
    map += map.size() > 1 ? ", " : " ";
    map += entry.first + " = " + entry.second.ToString();
  });
  map += " }";
  return RecordText("InstallState")
      .Text("Schema", schema)
      .NullableText("Channel", channel)
      .Text("ReleaseId", release_id)
      .Int("Sequence", sequence)
      .Int("HighestSequence", highest_sequence)
      .Raw("Files", map)
      .Take();
}

}  // namespace wn6::update
