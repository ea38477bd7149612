#pragma once

// Publisher-side construction of a release channel on disk, exactly as mirrors serve it:
//   channels/<channel>/release.json + .sig   the signed release pointer
//   manifests/<release>.json.zst              the zstd-compressed manifest
//   packs/<sha256 of the pack>.pack           zstd frames, one per distinct file content
// Tests, the demo and the benchmarks publish their releases with it. It is written from the
// format, independently of the client, so that a misreading on one side shows up.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wn6::publish {

struct ChannelFile {
  std::string path;                             // release path, "/" between segments
  std::string bytes;                            // content, unless `source` is set
  std::optional<std::filesystem::path> source;  // content read from this file instead
  bool critical = false;
  std::string layer = "base";
};

struct ChannelOptions {
  std::string channel = "live";
  std::string release_id = "r1";
  std::int64_t sequence = 1;
  std::string key_id = "wn6kinfolk-2026-10";
  std::string min_launcher_version = "1.0.0";
  std::string entry_point = "wn6.exe";
  std::string published_utc = "2026-12-01T00:00:00Z";
  std::vector<std::string> remove;
  int pack_count = 1;               // files of one layer are spread round-robin over this many
  std::int64_t max_pack_bytes = 0;  // > 0: a pack is closed once it holds this many bytes
  int zstd_level = 3;
  int zstd_workers = 0;  // > 0: multithreaded compression (still one frame a file)
  bool frame_checksum = true;
  std::string manifest_path;  // default "manifests/<release_id>.json.zst"
};

// Turns a document's bytes into its detached signature text.
using Signer = std::function<std::string(std::string_view document)>;

struct BuiltFile {
  std::string path;
  std::int64_t size = 0;
  std::string sha256;
  std::string pack;  // empty for an empty file
  std::int64_t offset = 0;
  std::int64_t csize = 0;
};

struct BuiltPack {
  std::string id;
  std::int64_t size = 0;
};

struct BuiltChannel {
  std::string pointer_json;
  std::string manifest_json;
  std::string manifest_path;
  std::int64_t manifest_size = 0;  // compressed
  std::string manifest_sha256;     // of the compressed bytes
  std::vector<BuiltFile> files;
  std::vector<BuiltPack> packs;
  std::filesystem::path root;

  const BuiltFile* Find(std::string_view path) const;
};

// Writes the channel below `root` (created when missing) and returns what it wrote.
BuiltChannel BuildChannel(const std::vector<ChannelFile>& files, const ChannelOptions& options,
                          const Signer& sign, const std::filesystem::path& root);

// Every regular file below `folder`, as release paths in sorted order, read lazily from disk.
std::vector<ChannelFile> FilesOfFolder(const std::filesystem::path& folder);

// The JSON text of a release pointer (exposed so tests can publish altered pointers).
std::string ReleasePointerJson(const ChannelOptions& options, std::string_view manifest_path,
                               std::string_view manifest_sha256, std::int64_t manifest_size);

// Writes `bytes` at root/relative and, when `sign` is set, root/relative + ".sig".
void PublishDocument(const std::filesystem::path& root, std::string_view relative,
                     std::string_view bytes, const Signer& sign);

// zstd-compresses bytes into one frame with its content size (and checksum when asked).
std::string ZstdFrame(std::string_view bytes, int level = 3, bool checksum = true);

}  // namespace wn6::publish
