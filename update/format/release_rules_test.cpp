/*
 * Checks ReleaseRules from single paths and file names up to whole manifests. The tests are mostly
 * tables that pair an input with the exact text expected, so both the wording of a message and
 * which rule fires first are pinned. The manifest cases start from ValidManifest, which obeys the
 * rules, and break it through fixed indexes into its packs and files, so the order of its entries
 * matters to them. A refused manifest or path must surface as an InvalidData error, while
 * IsValidPath reports through its return value and the reason string.
 */
#include "update/format/release_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "testing/invalid_data.h"
#include "update/base/errors.h"

namespace wn6::update {
namespace {

// Gives text with the shape of a SHA-256 in hex, not the digest of any content. Sha('a') passes as
// a digest, while Sha('A') is used below as a bad one because upper-case hex is refused.
std::string Sha(char c) { return std::string(64, c); }

// Several paths break two rules at once and so fix the order of the checks: length, leading slash,
// characters of the whole path, segments from left to right, and the state folder last. "/a\b" is
// "absolute" although it also holds a backslash, and ".hwn6./a" fails on its trailing dot. The
// state folder counts only as the first segment, so "games/.hwn6/state.json" is valid.
TEST(ReleaseRulesTest, PathRules) {
  struct Case {
    std::string path;
    std::string reason;  // "" for a valid path
  } cases[] = {
      {"data/file.bin", ""},
      {std::string(400, 'a'), ""},
      {std::string(401, 'a'), "too long"},
      {"/" + std::string(400, 'a'), "too long"},  // length is checked before the slash
      {"/data/file.bin", "absolute"},
      {"/a\\b", "absolute"},
      {"data\\file.bin", "character U+005C not allowed"},
      {"a\tb", "character U+0009 not allowed"},
      {std::string("a\0b", 3), "character U+0000 not allowed"},
      {"a\x7F", "character U+007F not allowed"},
      {"a\"b", "character U+0022 not allowed"},
      {"a*b", "character U+002A not allowed"},
      {"c:/x", "character U+003A not allowed"},
      {"a<b", "character U+003C not allowed"},
      {"a>b", "character U+003E not allowed"},
      {"a?b", "character U+003F not allowed"},
      {"a|b", "character U+007C not allowed"},
      {"a\\b//c", "character U+005C not allowed"},  // characters before segments
      {"a;b=c/d e", ""},
      {"donn\xC3\xA9"
       "es/\xE6\x97\xA5\xE6\x9C\xAC.txt",
       ""},
      {"a//b", "empty segment"},
      {"a/", "empty segment"},
      {"./a", "dot segment"},
      {"a/../b", "dot segment"},
      {"a/..", "dot segment"},
      {"a./b", "segment ends with a dot or space"},
      {"a/b ", "segment ends with a dot or space"},
      {" a/b", "segment ends with a dot or space"},
      {"a/ b", "segment ends with a dot or space"},
      {".hidden/.x", ""},
      {"con", "reserved device name"},
      {"x/Con.txt", "reserved device name"},
      {"LPT1.log", "reserved device name"},
      {"conout$/a", "reserved device name"},
      {"nul.tar.gz", "reserved device name"},
      {"con//x", "reserved device name"},             // segments are checked first to last
      {"CON\xC4\xB1N$.txt", "reserved device name"},  // a dotless i upper-cases to I
      {"console", ""},
      {"COM0", ""},
      {"COM10", ""},
      {"xcon", ""},
      {".hwn6", "launcher state folder"},
      {".HWN6/state.json", "launcher state folder"},
      {".Hwn6/a/b", "launcher state folder"},
      {".hwn6./a", "segment ends with a dot or space"},
      {".hwn6x/a", ""},
      {"games/.hwn6/state.json", ""},
  };
  for (const auto& c : cases) {
    // The old text must be gone after every call. A valid path expects "", so this fails if
    // IsValidPath stops clearing the reason before its checks.
    std::string reason = "stale";
    EXPECT_EQ(ReleaseRules::IsValidPath(c.path, &reason), c.reason.empty()) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
  std::string reason;
  EXPECT_FALSE(ReleaseRules::IsValidPath("", &reason));
  EXPECT_EQ(reason, "empty");
  // The reason is optional: without the second argument the pointer is null and must not be
  // written through.
  EXPECT_TRUE(ReleaseRules::IsValidPath("a"));
}

// The limit of 400 is in UTF-16 units, but the paths are UTF-8. IsValidPath converts only when the
// byte count is above 400, so these texts are chosen to have more bytes than that and reach the
// exact count.
TEST(ReleaseRulesTest, PathLengthCountsUtf16Units) {
  std::string e_acute;  // one unit, two bytes
  // 800 bytes but 400 units: a limit on bytes would refuse this path.
  for (int i = 0; i < 400; ++i) e_acute += "\xC3\xA9";
  EXPECT_TRUE(ReleaseRules::IsValidPath(e_acute));
  std::string emoji;  // two units each
  // Each emoji is four bytes and a surrogate pair, so 200 of them make 800 bytes and exactly 400
  // units. Counting code points would give 200 and let the path below through.
  for (int i = 0; i < 200; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(ReleaseRules::IsValidPath(emoji));
  std::string reason;
  // One more letter makes 401 units, the first length that is refused.
  EXPECT_FALSE(ReleaseRules::IsValidPath(emoji + "a", &reason));
  EXPECT_EQ(reason, "too long");
}

// CheckPath turns the reason from IsValidPath into an exception. The message quotes the path as
// given, even when it is empty.
TEST(ReleaseRulesTest, CheckPathNamesPathAndReason) {
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {"", "bad path '': empty"},
      {"/etc/passwd", "bad path '/etc/passwd': absolute"},
      {"../outside", "bad path '../outside': dot segment"},
      {".hwn6/lock", "bad path '.hwn6/lock': launcher state folder"},
  };
  for (const auto& c : cases) {
    testing::ExpectInvalidData([&] { ReleaseRules::CheckPath(c.path); }, c.message, c.path);
  }
  EXPECT_NO_THROW(ReleaseRules::CheckPath("bin/game.exe"));
}

// A wrapper name must be the whole path, in any case. Either kind of slash rules it out before the
// names are compared, so "bin\d3d9.dll" is false here even though IsValidPath would refuse that
// path anyway.
TEST(ReleaseRulesTest, GraphicsWrappersOnlyAtTheTop) {
  struct Case {
    std::string path;
    bool wrapper;
  } cases[] = {
      {"d3d9.dll", true},
      {"D3D9.DLL", true},
      {"d3d8.dll", true},
      {"d3d10.dll", true},
      {"d3d10_1.dll", true},
      {"D3D10Core.dll", true},
      {"d3d11.dll", true},
      {"dxgi.dll", true},
      {"d3d12.dll", false},
      {"bin/d3d9.dll", false},
      {"bin\\d3d9.dll", false},
      {"d3d9.dll.bak", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReleaseRules::IsGraphicsWrapper(c.path), c.wrapper) << c.path;
}

// The unit is chosen from the exact byte count before rounding, so 1048575 stays in KB and prints
// "1024 KB" rather than "1.0 MB". KB has no decimals, MB one and GB two: 1280 is 1.25 KB and
// prints as 1, while 1310720 is 1.25 MB and prints as 1.3. A negative count is below every
// threshold and prints as plain bytes. The largest value becomes 2^63 as a double, and 2^63 / 2^30
// is 8589934592.
TEST(ReleaseRulesTest, FormatBytes) {
  struct Case {
    std::int64_t bytes;
    std::string text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {1024, "1 KB"},
      {1280, "1 KB"},
      {1536, "2 KB"},  // halves round away from zero
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1310720, "1.3 MB"},  // 1.25
      {1073741823, "1024.0 MB"},
      {1073741824, "1.00 GB"},
      {5905580032, "5.50 GB"},
      {std::numeric_limits<std::int64_t>::max(), "8589934592.00 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReleaseRules::FormatBytes(c.bytes), c.text) << c.bytes;
}

// A small release that obeys every rule: two packs, a frame that ends exactly at the end
// of its pack, two files sharing one frame, empty files, an overlay pack and removals.
ReleaseManifest ValidManifest() {
  // Other tests change these entries by index, for example files[1] and files[2] as the pair that
  // shares a frame and files[4] as an empty file. Adding entries at the end is less disruptive
  // than reordering them.
  ReleaseManifest m;
  m.release_id = "2026.10.1";
  m.sequence = 7;
  // The first pack is filled exactly: bytes 0 to 600 for the game file, then 600 + 400 = 1000 for
  // the shared frame. One byte more in csize or offset puts that frame outside. The second pack
  // holds only overlay data because a pack may not mix layers.
  m.packs = {{Sha('1'), 1000}, {Sha('2'), 500}};
  // The two empty files show both ways to name no pack, nullopt and "". The last one also has
  // ".hwn6" below the top folder, where the name is not reserved.
  m.files = {
      {.path = "bin/game.exe",
       .size = 4000,
       .sha256 = Sha('a'),
       .pack = Sha('1'),
       .offset = 0,
       .csize = 600,
       .critical = true,
       .layer = "base"},
      {.path = "data/a.bin",
       .size = 10,
       .sha256 = Sha('b'),
       .pack = Sha('1'),
       .offset = 600,
       .csize = 400,
       .layer = "base"},
      {.path = "data/copy.bin",
       .size = 10,
       .sha256 = Sha('b'),
       .pack = Sha('1'),
       .offset = 600,
       .csize = 400,
       .layer = "base"},
      {.path = "overlay/hd/x.txt",
       .size = 5,
       .sha256 = Sha('c'),
       .pack = Sha('2'),
       .offset = 0,
       .csize = 500,
       .layer = "overlay"},
      {.path = "empty.txt",
       .size = 0,
       .sha256 = std::string(ReleaseRules::kEmptySha256),
       .pack = std::nullopt,
       .layer = "base"},
      {.path = "logs/.hwn6/empty",
       .size = 0,
       .sha256 = std::string(ReleaseRules::kEmptySha256),
       .pack = "",
       .layer = "overlay"},
  };
  // The add-on name is allowed here because it lies in "bin"; at the top of the game folder the
  // same entry would be refused.
  m.remove = {"old/file.txt", "bin/d3d9.dll"};
  return m;
}

TEST(ReleaseRulesTest, ValidManifestPasses) {
  EXPECT_NO_THROW(ReleaseRules::ValidateManifest(ValidManifest()));
  // A name ending in the twin suffix is only refused when it is another file's twin.
  ReleaseManifest twin_like = ValidManifest();
  // Without the suffix this is "data/notes", which the manifest does not ship, so nothing would be
  // written under this name as a temporary file.
  twin_like.files[5].path = "data/notes.wn6tmp";
  // The twin check looks at shipped files and their folders, not at removals, so this entry passes
  // although "data/a.bin" is shipped.
  twin_like.remove.push_back("data/a.bin.wn6tmp");
  EXPECT_NO_THROW(ReleaseRules::ValidateManifest(twin_like));
  // A release id and a positive sequence are all that is required; packs, files and removals may
  // be empty.
  ReleaseManifest bare;
  bare.release_id = "r";
  bare.sequence = 1;
  EXPECT_NO_THROW(ReleaseRules::ValidateManifest(bare));
}

// Each case breaks the valid manifest and compares the complete message. Validation stops at the
// first problem: packs, then each file in list order, then file and folder clashes, twin names and
// removals. A new case must therefore not trip an earlier rule by accident, or it will see that
// rule's message.
TEST(ReleaseRulesTest, ManifestRulesAndMessages) {
  using Mutation = std::function<void(ReleaseManifest&)>;
  // Used for the expected messages only. The mutations capture nothing, so they call Sha('1')
  // themselves.
  const std::string p1 = Sha('1');
  struct Case {
    Mutation mutate;
    std::string message;
  } cases[] = {
      {[](auto& m) { m.release_id = ""; }, "manifest has no release id / sequence"},
      {[](auto& m) { m.sequence = 0; }, "manifest has no release id / sequence"},
      {[](auto& m) { m.sequence = -1; }, "manifest has no release id / sequence"},
      {[](auto& m) { m.packs[1].id = Sha('A'); }, "bad pack entry '" + Sha('A') + "'"},
      {[](auto& m) { m.packs[1].id = "short"; }, "bad pack entry 'short'"},
      {[](auto& m) { m.packs[1].size = 0; }, "bad pack entry '" + Sha('2') + "'"},
      {[](auto& m) {
         // The size differs from the first entry's 1000 on purpose or not, the id alone decides: a
         // second entry with the same id is refused.
         m.packs.push_back({Sha('1'), 5});
       },
       "duplicate pack " + p1},
      {[](auto& m) { m.files[0].path = "/bin/game.exe"; }, "bad path '/bin/game.exe': absolute"},
      {[](auto& m) { m.files[0].path = ""; }, "bad path '': empty"},
      {[](auto& m) { m.files[0].path = "D3D9.dll"; },
       "'D3D9.dll' is a player add-on file (graphics wrapper); releases never ship it"},
      {[](auto& m) { m.files[2].path = "DATA/A.bin"; },
       "duplicate path (case-insensitive) 'DATA/A.bin'"},
      {[](auto& m) { m.files[0].sha256 = Sha('A'); }, "bad sha256 for 'bin/game.exe'"},
      {[](auto& m) { m.files[4].sha256 = ""; }, "bad sha256 for 'empty.txt'"},
      {[](auto& m) { m.files[0].layer = "Base"; }, "bad layer 'Base' for 'bin/game.exe'"},
      {[](auto& m) { m.files[0].layer = ""; }, "bad layer '' for 'bin/game.exe'"},
      {[](auto& m) { m.files[0].size = -1; }, "negative size/offset for 'bin/game.exe'"},
      {[](auto& m) { m.files[0].csize = -1; }, "negative size/offset for 'bin/game.exe'"},
      {[](auto& m) { m.files[0].offset = -1; }, "negative size/offset for 'bin/game.exe'"},
      {[](auto& m) { m.files[4].csize = 1; }, "empty file 'empty.txt' must have no pack"},
      {[](auto& m) { m.files[4].pack = Sha('1'); }, "empty file 'empty.txt' must have no pack"},
      {[](auto& m) { m.files[4].sha256 = Sha('e'); }, "empty file 'empty.txt' must have no pack"},
      {[](auto& m) { m.files[0].pack = std::nullopt; }, "'bin/game.exe' names an unknown pack"},
      {[](auto& m) { m.files[0].pack = ""; }, "'bin/game.exe' names an unknown pack"},
      {[](auto& m) { m.files[0].pack = Sha('1').substr(0, 63) + "A"; },
       "'bin/game.exe' names an unknown pack"},
      {[](auto& m) { m.files[0].csize = 0; }, "'bin/game.exe' frame lies outside its pack"},
      {[](auto& m) { m.files[1].csize = 401; }, "'data/a.bin' frame lies outside its pack"},
      {[](auto& m) { m.files[1].offset = 601; }, "'data/a.bin' frame lies outside its pack"},
      {[](auto& m) { m.files[0].csize = 1001; }, "'bin/game.exe' frame lies outside its pack"},
      {[](auto& m) {  // Offset + CSize would overflow a signed 64-bit sum
         // The check subtracts instead of adding: the offset is compared with 1000 - 1 = 999, so
         // it is refused without computing the sum.
         m.files[0].offset = std::numeric_limits<std::int64_t>::max();
         m.files[0].csize = 1;
       },
       "'bin/game.exe' frame lies outside its pack"},
      {[](auto& m) {
         // Here csize alone is larger than the pack's 1000 bytes, which is tested before the
         // offset is looked at.
         m.files[0].offset = 1;
         m.files[0].csize = std::numeric_limits<std::int64_t>::max();
       },
       "'bin/game.exe' frame lies outside its pack"},
      {[](auto& m) { m.files[1].layer = "overlay"; }, "pack " + p1 + " mixes layers"},
      {[](auto& m) { m.files[2].sha256 = Sha('d'); },
       "'data/copy.bin' shares a frame with 'data/a.bin' but differs in size, csize or sha256"},
      {[](auto& m) { m.files[2].size = 11; },
       "'data/copy.bin' shares a frame with 'data/a.bin' but differs in size, csize or sha256"},
      {[](auto& m) { m.files[2].csize = 300; },
       "'data/copy.bin' shares a frame with 'data/a.bin' but differs in size, csize or sha256"},
      {[](auto& m) {
         // The second path puts the folders "A" and "A/B" into the set, and "a/b" matches the
         // latter ignoring case. The message uses the file's own spelling. Clashes are looked for
         // after all files are read, so the order of the two files does not matter.
         m.files[1].path = "a/b";
         m.files[2].path = "A/B/c";
       },
       "'a/b' is both a file and a folder"},
      {[](auto& m) { m.files[4].path = "Overlay/HD"; }, "'Overlay/HD' is both a file and a folder"},
      {[](auto& m) { m.files[0].path = "data"; }, "'data' is both a file and a folder"},
      {[](auto& m) { m.files[5].path = "data/a.bin.wn6tmp"; },
       "'data/a.bin.wn6tmp' is the temporary name of 'data/a.bin'"},
      {[](auto& m) { m.files[3].path = "Data/A.BIN.WN6TMP/x.txt"; },
       "'Data/A.BIN.WN6TMP' is the temporary name of 'data/a.bin'"},
      {[](auto& m) { m.remove.push_back("old//x"); }, "bad path 'old//x': empty segment"},
      {[](auto& m) { m.remove.push_back("D3D11.DLL"); },
       "'D3D11.DLL' is a player add-on file (graphics wrapper); releases never remove it"},
      {[](auto& m) { m.remove.push_back("BIN/GAME.EXE"); },
       "'BIN/GAME.EXE' is both installed and removed"},
      {[](auto& m) { m.remove.push_back("OLD/File.txt"); },
       "duplicate remove entry 'OLD/File.txt'"},
      {[](auto& m) {  // the first broken rule wins: packs are checked before files
         m.files[0].layer = "x";
         m.packs[0].size = 0;
       },
       "bad pack entry '" + p1 + "'"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A fresh manifest for every case keeps one mutation from leaking into the next.
    ReleaseManifest m = ValidManifest();
    cases[i].mutate(m);
    testing::ExpectInvalidData([&] { ReleaseRules::ValidateManifest(m); }, cases[i].message,
                               "case " + std::to_string(i));
  }
}

TEST(ReleaseRulesTest, SizeTotalsStayWithinSixtyFourBits) {
  // Two files of 2^62 bytes would wrap a signed 64-bit total to a negative number, and a
  // free-space check against it would pass. Frames may overlap inside their pack, so even
  // frames that each lie inside one pack can add up past the limit.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // 2^62, so two of them make 2^63, one more than kMax, while kHalf + (kHalf - 1) is exactly kMax.
  constexpr std::int64_t kHalf = std::int64_t{1} << 62;
  const std::string pack = Sha('1');
  // The files share one digest and one pack, so the offset alone tells their frames apart. Two
  // files given the same offset must also agree in size and csize, or the shared-frame rule
  // refuses them before the frame total is reached.
  auto file = [&](std::string path, std::int64_t size, std::int64_t offset, std::int64_t csize) {
    return FileEntry{.path = std::move(path),
                     .size = size,
                     .sha256 = Sha('a'),
                     .pack = pack,
                     .offset = offset,
                     .csize = csize,
                     .layer = "base"};
  };
  struct Case {
    const char* what;
    std::vector<FileEntry> files;
    std::string message;  // "" when valid
  } cases[] = {
      {"sizes summing to exactly the limit",
       {file("a", kHalf, 0, 1), file("b", kHalf - 1, 1, 1)},
       ""},
      {"sizes one past the limit",
       {file("a", kHalf, 0, 1), file("b", kHalf, 1, 1)},
       "file sizes add up to more than 9223372036854775807 bytes at 'b'"},
      {"overlapping frames summing to exactly the limit",
       {file("a", 1, 0, kMax - 1), file("b", 1, 1, 1)},
       ""},
      {"overlapping frames one past the limit",
       {file("a", 1, 0, kMax - 1), file("b", 1, 1, 2)},
       "frame sizes add up to more than 9223372036854775807 bytes at 'b'"},
      {"one frame shared by files counts once", {file("a", 1, 0, kMax), file("b", 1, 0, kMax)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseManifest m;
    m.release_id = "r";
    m.sequence = 1;
    // The pack is as large as the type allows, so each frame in the table lies inside it and only
    // the totals can fail. For example, a frame of kMax - 1 bytes plus one of 2 bytes at offset 1
    // fits the pack but sums to kMax + 1.
    m.packs = {{pack, kMax}};
    m.files = c.files;
    if (c.message.empty()) {
      EXPECT_NO_THROW(ReleaseRules::ValidateManifest(m));
      continue;
    }
    try {
      ReleaseRules::ValidateManifest(m);
      // Reached only when nothing was thrown. ADD_FAILURE records the failure without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const UpdateException& e) {
      EXPECT_EQ(e.Kind(), UpdateErrorKind::InvalidData);
      EXPECT_EQ(e.Message(), c.message);
    }
  }

  // The limit itself is a valid total; only a sum above it throws.
  EXPECT_EQ(ReleaseRules::AddSize(kMax - 1, 1), kMax);
  try {
    // 2^62 + 2^62 is one past the limit. AddSize sees only two numbers, so its message names no
    // path, unlike those of ValidateManifest.
    ReleaseRules::AddSize(kHalf, kHalf);
    ADD_FAILURE() << "wrapped";
  } catch (const UpdateException& e) {
    EXPECT_EQ(e.Kind(), UpdateErrorKind::InvalidData);
    EXPECT_EQ(e.Message(), "manifest sizes add up to more than 9223372036854775807 bytes");
  }
}

}  // namespace
}  // namespace wn6::update
