/*
 * Publishes channels into temporary folders and reads them back from disk to compare with what
 * BuildChannel reported. Frames are cut out of the packs by the reported offset and compressed
 * size and decoded with zstd directly. One test publishes in-memory content with a lambda signer,
 * the other publishes a folder's files without a signer.
 */
#include "publish/channel_builder.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include "testing/temp_dir.h"
#include "update/crypto/sha256.h"
#include "update/format/json_document.h"

namespace wn6::publish {
namespace {

// Sizes the output from the frame header, so the frame must record its content size.
// ZSTD_decompress also rejects a partial trailing frame, so a wrong csize from the builder shows
// up here.
std::string Decompress(std::string_view frame) {
  const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
  EXPECT_NE(size, ZSTD_CONTENTSIZE_UNKNOWN);
  EXPECT_NE(size, ZSTD_CONTENTSIZE_ERROR);
  std::string out(size, '\0');
  const auto n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

TEST(ChannelBuilderTest, PublishesAConsistentChannel) {
  testing::TempDir dir;
  std::vector<ChannelFile> files = {
      {"wn6.exe", std::string(100000, 'x')},
      {"data/a.bin", "same content"},
      {"data/b.bin", "same content"},
      {"empty.txt", ""},
      {"data/c.bin", "other"},
  };
  ChannelOptions options;
  options.pack_count = 2;
  options.remove = {"old.dat"};
  // The result depends only on the document's length, so the expected .sig text can be worked out
  // from the pointer read back.
  const auto signer = [](std::string_view doc) { return "sig:" + std::to_string(doc.size()); };
  const BuiltChannel channel = BuildChannel(files, options, signer, dir.path());

  // Pointer and its signature, manifest bound by size and digest.
  const std::string pointer = ReadFile(dir / "channels/live/release.json");
  EXPECT_EQ(pointer, channel.pointer_json);
  EXPECT_EQ(ReadFile(dir / "channels/live/release.json.sig"),
            "sig:" + std::to_string(pointer.size()));
  const std::string zst = ReadFile(dir / channel.manifest_path);
  EXPECT_EQ(static_cast<std::int64_t>(zst.size()), channel.manifest_size);
  // Size and digest cover the compressed bytes, while manifest_json is the text before
  // compression.
  EXPECT_EQ(update::Sha256Hex(zst), channel.manifest_sha256);
  EXPECT_EQ(Decompress(zst), channel.manifest_json);

  // Every frame decodes to its file; identical files share a frame; empty files have none.
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Results are matched to inputs by index, so BuildChannel has to keep the input order, which
    // is not sorted here.
    const BuiltFile& b = channel.files[i];
    EXPECT_EQ(b.sha256, update::Sha256Hex(files[i].bytes));
    if (files[i].bytes.empty()) {
      EXPECT_TRUE(b.pack.empty());
      EXPECT_EQ(b.csize, 0);
      continue;
    }
    const std::string pack = ReadFile(dir / "packs" / (b.pack + ".pack"));
    EXPECT_EQ(update::Sha256Hex(pack), b.pack);
    EXPECT_EQ(Decompress(std::string_view(pack).substr(b.offset, b.csize)), files[i].bytes);
  }
  EXPECT_EQ(channel.Find("data/a.bin")->offset, channel.Find("data/b.bin")->offset);
  EXPECT_EQ(channel.Find("data/a.bin")->pack, channel.Find("data/b.bin")->pack);
  // The five files hold three distinct non-empty contents, enough to put at least one frame in
  // each of the two packs.
  EXPECT_EQ(channel.packs.size(), 2u);

  const auto doc = update::JsonDocument::Parse(channel.manifest_json);
  const auto m = doc.Root().AsObject();
  EXPECT_EQ(m.Text("schema"), "wn6kinfolk-manifest/1");
  // The manifest lists all five files, including the empty one and both duplicates, although only
  // three frames exist.
  EXPECT_EQ(m.Array("files")->Size(), files.size());
  EXPECT_EQ(m.Array("remove")->Elements()[0].AsText(), "old.dat");
}

TEST(ChannelBuilderTest, ReadsFilesFromAFolderLazily) {
  testing::TempDir src;
  WriteFile(src / "wn6.exe", "game");
  WriteFile(src / "data/x.bin", std::string(3 << 20, 'q'));  // several read chunks
  testing::TempDir out;
  const auto files = FilesOfFolder(src.path());
  ASSERT_EQ(files.size(), 2u);
  // Sorted order puts data/x.bin first although wn6.exe was written first.
  EXPECT_EQ(files[0].path, "data/x.bin");
  // A null signer leaves the pointer unsigned, hence no .sig file at the end.
  const BuiltChannel channel = BuildChannel(files, {}, nullptr, out.path());
  const BuiltFile& x = *channel.Find("data/x.bin");
  const std::string pack = ReadFile(out / "packs" / (x.pack + ".pack"));
  EXPECT_EQ(Decompress(std::string_view(pack).substr(x.offset, x.csize)),
            std::string(3 << 20, 'q'));
  EXPECT_FALSE(std::filesystem::exists(out / "channels/live/release.json.sig"));
}

}  // namespace
}  // namespace wn6::publish
