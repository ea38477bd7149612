#pragma once

// The records of the documents that describe and record a release: the signed release
// pointer with its manifest reference, the manifest with its packs and files, the signed
// launcher information and the install state kept in the game folder. Default member
// values are the ones the program gives when it creates a record itself; the parsers
// (update_json.h) set every member from the document instead.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "update/base/ignore_case.h"
#include "update/format/sha256_text.h"
#include "update/format/shared_text.h"

namespace wn6::update {

inline constexpr std::string_view kReleaseSchema = "wn6kinfolk-release/1";
inline constexpr std::string_view kManifestSchema = "wn6kinfolk-manifest/1";
inline constexpr std::string_view kLauncherSchema = "wn6kinfolk-launcher/1";
inline constexpr std::string_view kStateSchema = "wn6kinfolk-state/1";
// The id of the key built into this program; signed documents name it.
inline constexpr std::string_view kSigningKeyId = "wn6kinfolk-2026-10";

// Where the manifest file lies below a mirror and what its stored (compressed) bytes are.
struct ManifestRef {
  std::string path;
  std::string sha256;
  std::int64_t size = 0;

  bool operator==(const ManifestRef&) const = default;
  std::string ToString() const;
};

// The signed description of the newest release of one channel.
struct ReleasePointer {
  std::string schema{kReleaseSchema};
  std::string key_id{kSigningKeyId};
  std::string channel = "live";
  std::string release_id;
  std::int64_t sequence = 0;
  std::string published_utc;
  std::optional<ManifestRef> manifest = ManifestRef{};
  std::string min_launcher_version = "1.0.0";
  std::string entry_point = "wn6.exe";

  bool operator==(const ReleasePointer&) const = default;
  std::string ToString() const;
};

// One pack file: compressed frames of the release's files, read by byte ranges.
struct PackEntry {
  std::string id;
  std::int64_t size = 0;

  bool operator==(const PackEntry&) const = default;
  std::string ToString() const;
};

// One file of a release and where its compressed frame lies. A release may have a hundred
// thousand of them, held for the whole check and apply: the digest is kept as its bytes and
// the pack id is shared by every entry of the pack.
struct FileEntry {
  std::string path;
  std::int64_t size = 0;
  Sha256Text sha256;
  SharedText pack;  // null or empty for an empty file
  std::int64_t offset = 0;
  std::int64_t csize = 0;
  bool critical = false;
  std::string layer = "base";

  bool operator==(const FileEntry&) const = default;
  std::string ToString() const;
};

// Everything one release installs and removes.
struct ReleaseManifest {
  std::string schema{kManifestSchema};
  std::string release_id;
  std::int64_t sequence = 0;
  std::vector<PackEntry> packs;
  std::vector<FileEntry> files;
  std::vector<std::string> remove;

  bool operator==(const ReleaseManifest&) const = default;
  std::string ToString() const;
};

// The signed description of the newest launcher build.
struct LauncherInfo {
  std::string schema{kLauncherSchema};
  std::string key_id{kSigningKeyId};
  std::string version;
  std::string path;
  std::string sha256;
  std::int64_t size = 0;
  std::string published_utc;

  bool operator==(const LauncherInfo&) const = default;
  std::string ToString() const;
};

// What was recorded about one installed file.
struct InstalledFile {
  std::int64_t size = 0;
  // Last-write time in UTC as 100-nanosecond ticks since 0001-01-01 00:00:00.
  std::int64_t mtime = 0;
  Sha256Text sha256;

  bool operator==(const InstalledFile&) const = default;
  std::string ToString() const;
};

// Release paths to what was recorded about them; paths compare ordinally ignoring case, as
// everywhere in the release formats. Iteration order is unspecified: the writer and the
// text form sort the keys ordinally so the same state always gives the same text.
using InstalledFileMap =
    std::unordered_map<std::string, InstalledFile, IgnoreCaseHash, IgnoreCaseEqual>;

// What the library last installed into one game folder. Unlike the other records it is
// changed in place by the update client, under the client's lock.
struct InstallState {
  std::string schema{kStateSchema};
  // Null only when a state file said so; written back as null.
  std::optional<std::string> channel = std::string();
  std::string release_id;  // empty while no release has been completed
  std::int64_t sequence = 0;
  std::int64_t highest_sequence = 0;  // floor of the anti-rollback rule
  InstalledFileMap files;

  bool operator==(const InstallState&) const = default;
  std::string ToString() const;
};

}  // namespace wn6::update
