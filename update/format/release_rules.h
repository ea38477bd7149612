#pragma once

// Which relative paths from a server the library may touch, which files belong to the
// player rather than to a release, and whether a manifest is consistent before anything is
// downloaded. Paths in release documents are compared ignoring case: that is part of the
// format, whatever the local file system does.

#include <cstdint>
#include <string>
#include <string_view>

#include "update/format/release_documents.h"

namespace wn6::update {

class ReleaseRules {
 public:
  static constexpr std::size_t kMaxPathLength = 400;  // UTF-16 code units
  static constexpr std::string_view kStateFolderName = ".hwn6";
  // A game file is written under its path followed by this, then moved over its path.
  static constexpr std::string_view kTwinSuffix = ".wn6tmp";
  static constexpr std::string_view kEmptySha256 =
      "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

  // True for a relative "/"-separated path that names nothing reserved; otherwise false
  // and, when asked, the broken rule ("empty", "too long", "absolute", ...).
  static bool IsValidPath(std::string_view path, std::string* reason = nullptr);

  // UpdateException kind InvalidData "bad path '<path>': <reason>" for an invalid path.
  static void CheckPath(std::string_view path);

  // A file of the player's graphics add-on at the top of the game folder ("d3d9.dll", ...).
  static bool IsGraphicsWrapper(std::string_view path);

  // UpdateException kind InvalidData at the first inconsistency of the manifest. Besides the
  // rules of each entry: the sizes of all files, and the compressed sizes of all frames
  // (files sharing a frame count once), each add up to a 64-bit size, so no total the
  // update computes from them can wrap ("file sizes add up to more than <max> bytes at
  // '<path>'", "frame sizes add up to more than <max> bytes at '<path>'"); and no file or
  // folder lies where another file is written before it is moved in place, which would
  // delete it ("'<path>.wn6tmp' is the temporary name of '<path>'").
  static void ValidateManifest(const ReleaseManifest& manifest);

  // total + size, for the totals computed from a manifest's sizes. UpdateException kind
  // InvalidData "manifest sizes add up to more than 9223372036854775807 bytes" when the sum
  // does not fit (only a manifest that bypassed ValidateManifest gets there).
  static std::int64_t AddSize(std::int64_t total, std::int64_t size);

  // "512 B", "2 KB", "1.5 MB", "3.25 GB": binary units, rounded half away from zero.
  static std::string FormatBytes(std::int64_t bytes);
};

}  // namespace wn6::update
