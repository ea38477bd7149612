/*
 * Pins the exact text ToString gives for the release documents, so a changed default, member order
 * or label fails here.
 */
#include "update/format/release_documents.h"

#include <gtest/gtest.h>

namespace wn6::update {
namespace {

TEST(ReleaseDocumentsTest, TextForm) {
  EXPECT_EQ((PackEntry{"p", 5}).ToString(), "PackEntry { Id = p, Size = 5 }");
  // The absent pack prints as nothing after "Pack = ". Offset, critical and layer are not set, so
  // the text also pins their defaults: 0, False and base.
  const FileEntry f{.path = "a", .size = 1, .sha256 = "s", .pack = std::nullopt, .csize = 2};
  EXPECT_EQ(f.ToString(),
            "FileEntry { Path = a, Size = 1, Sha256 = s, Pack = , Offset = 0, CSize = 2, "
            "Critical = False, Layer = base }");
  ReleasePointer p;
  p.manifest = std::nullopt;
  EXPECT_EQ(p.ToString(),
            "ReleasePointer { Schema = wn6kinfolk-release/1, KeyId = wn6kinfolk-2026-10, "
            "Channel = live, ReleaseId = , Sequence = 0, PublishedUtc = , Manifest = , "
            "MinLauncherVersion = 1.0.0, EntryPoint = wn6.exe }");
  InstallState s;
  // "b" goes in before "A", yet the expected text lists A first: the printed order must not follow
  // insertion. The positional values are size, mtime and sha256.
  s.files.emplace("b", InstalledFile{1, 2, "x"});
  s.files.emplace("A", InstalledFile{3, 4, "y"});
  EXPECT_EQ(s.ToString(),
            "InstallState { Schema = wn6kinfolk-state/1, Channel = , ReleaseId = , Sequence = 0, "
            "HighestSequence = 0, Files = { A = InstalledFile { Size = 3, Mtime = 4, Sha256 = y }, "
            "b = InstalledFile { Size = 1, Mtime = 2, Sha256 = x } } }");
  EXPECT_EQ(ReleaseManifest().ToString(),
            "ReleaseManifest { Schema = wn6kinfolk-manifest/1, ReleaseId = , Sequence = 0, "
            "Packs = [], Files = [], Remove = [] }");
}

}  // namespace
}  // namespace wn6::update
