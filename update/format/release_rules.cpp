#include "update/format/release_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "update/base/ascii.h"
#include "update/base/errors.h"
#include "update/base/fixed_decimal.h"
#include "update/base/ignore_case.h"
#include "update/base/utf8.h"
#include "update/format/update_json.h"

namespace wn6::update {
namespace {

constexpr std::array<std::string_view, 24> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM1", "COM2",
    "COM3", "COM4", "COM5", "COM6", "COM7",   "COM8",    "COM9", "LPT1",
    "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",   "LPT7",    "LPT8", "LPT9",
};

constexpr std::array<std::string_view, 7> kGraphicsWrapperNames = {
    "d3d8.dll", "d3d9.dll", "d3d10.dll", "d3d10_1.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll",
};

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

// `names` are ASCII. An ASCII text can only match them letter by letter; any other text
// takes the full Unicode comparison (a dotless i upper-cases to "I").
bool IsOneOf(std::string_view text, const auto& names) {
  const bool ascii = IsAscii(text);
  for (std::string_view name : names) {
    if (ascii ? EqualsIgnoreCaseAscii(text, name) : EqualsIgnoreCaseOrdinal(text, name)) {
      return true;
    }
  }
  return false;
}

// Every refused character is ASCII, and in UTF-8 an ASCII byte is always that character,
// so the bytes can be scanned without decoding.
bool IsForbiddenCharacter(unsigned char cp) {
  if (cp <= 0x1F || cp == 0x7F) return true;
  switch (cp) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

// The reason a segment breaks the path rules, or "" for a good one.
std::string_view SegmentProblem(std::string_view segment) {
  if (segment.empty()) return "empty segment";
  if (segment == "." || segment == "..") return "dot segment";
  if (segment.back() == '.' || segment.back() == ' ' || segment.front() == ' ') {
    return "segment ends with a dot or space";
  }
  // Windows treats "con.txt" like "con": the name before the first dot decides.
  if (IsOneOf(segment.substr(0, segment.find('.')), kReservedDeviceNames)) {
    return "reserved device name";
  }
  return {};
}

bool IsStateFolder(std::string_view path) {
  return EqualsIgnoreCaseOrdinal(path.substr(0, path.find('/')), ReleaseRules::kStateFolderName);
}

using IgnoreCaseSet = std::unordered_set<std::string_view, IgnoreCaseHash, IgnoreCaseEqual>;

constexpr std::int64_t kMaxSize = std::numeric_limits<std::int64_t>::max();

// A frame is named by its pack and its first byte.
using FrameKey = std::pair<std::string_view, std::int64_t>;
struct FrameKeyHash {
  std::size_t operator()(const FrameKey& k) const {
    return std::hash<std::string_view>()(k.first) ^ (std::hash<std::int64_t>()(k.second) * 31);
  }
};

void ValidatePacks(const ReleaseManifest& m,
                   std::unordered_map<std::string_view, std::int64_t>& sizes) {
  for (const PackEntry& pack : m.packs) {
    if (!UpdateJson::IsSha256Hex(pack.id) || pack.size <= 0) {
      ThrowInvalidData("bad pack entry '" + pack.id + "'");
    }
    if (!sizes.emplace(pack.id, pack.size).second) ThrowInvalidData("duplicate pack " + pack.id);
  }
}

// Checks one file's own members; false for a valid empty file, which takes part in no
// pack or layer rule.
bool ValidateFileMembers(const FileEntry& f) {
  if (!f.sha256.IsDigest()) ThrowInvalidData("bad sha256 for '" + f.path + "'");
  if (f.layer != "base" && f.layer != "overlay") {
    ThrowInvalidData("bad layer '" + f.layer + "' for '" + f.path + "'");
  }
  if (f.size < 0 || f.csize < 0 || f.offset < 0) {
    ThrowInvalidData("negative size/offset for '" + f.path + "'");
  }
  if (f.size == 0) {
    if (f.csize != 0 || !f.pack.value_or("").empty() || f.sha256 != ReleaseRules::kEmptySha256) {
      ThrowInvalidData("empty file '" + f.path + "' must have no pack");
    }
    return false;
  }
  return true;
}

// Files that name the same frame get one download that is written once and copied, so
// they must describe the same bytes; otherwise the copies would be recorded with digests
// they do not have.
void CheckSharedFrame(const FileEntry& f, const FileEntry& first) {
  if (f.size != first.size || f.csize != first.csize || f.sha256 != first.sha256) {
    ThrowInvalidData("'" + f.path + "' shares a frame with '" + first.path +
                     "' but differs in size, csize or sha256");
  }
}

bool EndsWithTwinSuffix(std::string_view path) {
  constexpr std::string_view kSuffix = ReleaseRules::kTwinSuffix;
  return path.size() > kSuffix.size() &&
         EqualsIgnoreCaseAscii(path.substr(path.size() - kSuffix.size()), kSuffix);
}

// A file's twin sits beside it under its path followed by the twin suffix while it is written,
// and whatever is at that name goes first: a file or folder of the release there would be
// deleted by the write, and a folder would even fail it. Each file and each folder on the
// files' way is looked at, files first in list order; only names ending in the suffix can be
// a twin, so the common manifest costs a look at the end of each and nothing more.
void CheckTwinNames(const ReleaseManifest& m, const IgnoreCaseSet& paths,
                    const IgnoreCaseSet& folders) {
  const auto check = [&](std::string_view name) {
    if (!EndsWithTwinSuffix(name)) return;
    const std::string_view twin_of = name.substr(0, name.size() - ReleaseRules::kTwinSuffix.size());
    if (const auto it = paths.find(twin_of); it != paths.end()) {
      ThrowInvalidData("'" + std::string(name) + "' is the temporary name of '" + std::string(*it) +
                       "'");
    }
  };
  for (const FileEntry& f : m.files) check(f.path);
  for (const std::string_view folder : folders) check(folder);
}

}  // namespace

bool ReleaseRules::IsValidPath(std::string_view path, std::string* reason) {
  const auto fail = [reason](std::string_view why) {
    if (reason) *reason = why;
    return false;
  };
  if (reason) reason->clear();
  if (path.empty()) return fail("empty");
  // A text never has more UTF-16 units than UTF-8 bytes.
  if (path.size() > kMaxPathLength && Utf16Length(path) > kMaxPathLength) return fail("too long");
  if (path.front() == '/') return fail("absolute");
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsForbiddenCharacter(byte)) {
      return fail(fmt::format("character U+{:04X} not allowed", static_cast<unsigned>(byte)));
    }
  }
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view segment = path.substr(start, slash - start);
    if (std::string_view why = SegmentProblem(segment); !why.empty()) return fail(why);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (IsStateFolder(path)) return fail("launcher state folder");
  return true;
}

void ReleaseRules::CheckPath(std::string_view path) {
  std::string reason;
  if (!IsValidPath(path, &reason)) {
    ThrowInvalidData("bad path '" + std::string(path) + "': " + reason);
  }
}

bool ReleaseRules::IsGraphicsWrapper(std::string_view path) {
  if (path.find_first_of("/\\") != std::string_view::npos) return false;
  return IsOneOf(path, kGraphicsWrapperNames);
}

void ReleaseRules::ValidateManifest(const ReleaseManifest& m) {
  if (m.release_id.empty() || m.sequence <= 0) {
    ThrowInvalidData("manifest has no release id / sequence");
  }
  std::unordered_map<std::string_view, std::int64_t> pack_sizes;
  ValidatePacks(m, pack_sizes);

  IgnoreCaseSet paths;
  IgnoreCaseSet folders;
  std::unordered_map<std::string_view, std::string_view> pack_layers;
  std::unordered_map<FrameKey, const FileEntry*, FrameKeyHash> frames;
  std::int64_t file_bytes = 0;
  std::int64_t frame_bytes = 0;
  std::string_view last_folder;
  paths.reserve(m.files.size());
  frames.reserve(m.files.size());
  for (const FileEntry& f : m.files) {
    CheckPath(f.path);
    if (IsGraphicsWrapper(f.path)) {
      ThrowInvalidData("'" + f.path +
                       "' is a player add-on file (graphics wrapper); releases never ship it");
    }
    if (!paths.insert(f.path).second) {
      ThrowInvalidData("duplicate path (case-insensitive) '" + f.path + "'");
    }
    // Files of one folder usually follow each other: their folders are in the set already.
    const std::string_view path(f.path);
    // A top-level file has the folder "" (the one it starts from), never its own name: a
    // file "a" followed by "a/b" must still put "a" into the folder set.
    const std::size_t last_slash = path.rfind('/');
    const std::string_view folder =
        last_slash == std::string_view::npos ? std::string_view() : path.substr(0, last_slash);
    if (folder != last_folder) {
      for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
           slash = path.find('/', slash + 1)) {
        folders.insert(path.substr(0, slash));
      }
      last_folder = folder;
    }
    if (!ValidateFileMembers(f)) continue;
    if (__builtin_add_overflow(file_bytes, f.size, &file_bytes)) {
      ThrowInvalidData("file sizes add up to more than " + std::to_string(kMaxSize) +
                       " bytes at '" + f.path + "'");
    }

    const auto pack = f.pack ? pack_sizes.find(*f.pack) : pack_sizes.end();
    if (pack == pack_sizes.end()) ThrowInvalidData("'" + f.path + "' names an unknown pack");
    // Offset and CSize are not negative here; compare without adding so nothing overflows.
    const std::int64_t pack_size = pack->second;
    if (f.csize == 0 || f.csize > pack_size || f.offset > pack_size - f.csize) {
      ThrowInvalidData("'" + f.path + "' frame lies outside its pack");
    }
    const auto [layer, added] = pack_layers.emplace(pack->first, f.layer);
    if (!added && layer->second != f.layer) {
      ThrowInvalidData("pack " + std::string(pack->first) + " mixes layers");
    }
    const auto [frame, first_use] = frames.emplace(std::pair(pack->first, f.offset), &f);
    if (!first_use) {
      CheckSharedFrame(f, *frame->second);
    } else if (__builtin_add_overflow(frame_bytes, f.csize, &frame_bytes)) {
      // Frames may overlap, so staying inside their packs does not bound their sum.
      ThrowInvalidData("frame sizes add up to more than " + std::to_string(kMaxSize) +
                       " bytes at '" + f.path + "'");
    }
  }

  for (const FileEntry& f : m.files) {
    if (folders.contains(f.path)) ThrowInvalidData("'" + f.path + "' is both a file and a folder");
  }
  CheckTwinNames(m, paths, folders);

  IgnoreCaseSet removed;
  for (const std::string& r : m.remove) {
    CheckPath(r);
    if (IsGraphicsWrapper(r)) {
      ThrowInvalidData("'" + r +
                       "' is a player add-on file (graphics wrapper); releases never remove it");
    }
    if (paths.contains(r)) ThrowInvalidData("'" + r + "' is both installed and removed");
    if (!removed.insert(r).second) ThrowInvalidData("duplicate remove entry '" + r + "'");
  }
}

std::int64_t ReleaseRules::AddSize(std::int64_t total, std::int64_t size) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(total, size, &sum)) {
    ThrowInvalidData("manifest sizes add up to more than " + std::to_string(kMaxSize) + " bytes");
  }
  return sum;
}

std::string ReleaseRules::FormatBytes(std::int64_t n) {
  constexpr std::int64_t kKb = 1024;
  constexpr std::int64_t kMb = kKb * 1024;
  constexpr std::int64_t kGb = kMb * 1024;
  const double value = static_cast<double>(n);
  if (n >= kGb) return FormatFixed(value / static_cast<double>(kGb), 2) + " GB";
  if (n >= kMb) return FormatFixed(value / static_cast<double>(kMb), 1) + " MB";
  if (n >= kKb) return FormatFixed(value / static_cast<double>(kKb), 0) + " KB";
  return std::to_string(n) + " B";
}

}  // namespace wn6::update
