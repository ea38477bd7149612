/*
 * Reads the add-on index in two stages: the Read functions turn the JSON into records, then the
 * Validate functions check those records against the catalogue rules. A missing list or a null
 * entry does not stop the reading; the first one is carried along as a defect text. Parse joins
 * the stages and decides which complaint wins: the header first, then the defect, then the
 * remaining rules. Validate can also be called alone on a record the program built itself.
 */
#include "update/format/addon_json.h"

#include <algorithm>
#include <unordered_set>

#include "update/base/ascii.h"
#include "update/base/errors.h"
#include "update/base/hex.h"
#include "update/base/ignore_case.h"
#include "update/format/json_document.h"
#include "update/format/release_rules.h"
#include "update/format/sem_version.h"
#include "update/format/update_json.h"

namespace wn6::update {
namespace {

// The index as read, with the first structural gap (a missing list or a null entry). It
// is reported once the header has been checked, before the catalogue rules.
struct IndexText {
  AddonIndex index;
  // Empty as long as no gap was found.
  std::string defect;
};

// Keeps the first gap: "<owner>: no '<list>' list" or "<owner>: '<list>' list holds ...".
void Note(std::string& defect, const std::string& owner, std::string_view before,
          std::string_view list, std::string_view after) {
  // Later gaps are ignored, so the message names the one met first in reading order.
  if (!defect.empty()) return;
  defect.append(owner).append(": ").append(before).append("'").append(list).append("' list");
  defect.append(after);
}

// `owner` starts the messages the way the catalogue rules do ("gfx 1.0: no 'files' list").
template <class T, class ReadItem>
std::vector<T> ReadList(const JsonObject& o, std::string_view name, const std::string& owner,
                        std::string& defect, ReadItem read_item) {
  std::vector<T> items;
  const std::optional<JsonArray> array = o.Array(name);
  if (!array) {
    // A missing or null list also comes back empty, so this note is what tells it apart from a
    // real empty list, which is allowed for add-ons and versions.
    Note(defect, owner, "no ", name, "");
    return items;
  }
  items.reserve(array->Size());
  for (const JsonValue& element : array->Elements()) {
    if (element.IsNull()) {
      Note(defect, owner, "", name, " holds a null entry");
      // The result is then shorter than the array. That stays unseen by callers of Parse, which
      // refuses the index once a defect is kept.
      continue;
    }
    items.push_back(read_item(element.AsObject()));
  }
  return items;
}

// Absent texts become empty here and are refused later by ValidateFile, with a message that names
// the add-on and version.
AddonFile ReadFile(const JsonObject& o) {
  return AddonFile{
      .name = o.TextOrEmpty("name"),
      .path = o.TextOrEmpty("path"),
      .size = o.Int64("size"),
      .sha256 = o.TextOrEmpty("sha256"),
  };
}

// A version with its own gap, kept apart from the defect of the index until ReadAddon knows
// whether the version stays.
struct VersionText {
  AddonVersion version;
  std::string defect;
};

VersionText ReadVersion(const JsonObject& o, const std::string& id) {
  VersionText text;
  AddonVersion& v = text.version;
  v.version = o.TextOrEmpty("version");
  // An absent label reads as empty, not as the member's default "recommended", so such a version
  // ranks as unknown and is dropped.
  v.label = o.TextOrEmpty("label");
  v.note = o.TextOrEmpty("note");
  // The version text has to be read before this, since it is part of the owner in the message, as
  // in "gfx 1.2.0: no 'files' list".
  v.files = ReadList<AddonFile>(o, "files", id + " " + v.version, text.defect, ReadFile);
  if (const std::optional<JsonObject> license = o.Object("license")) v.license = ReadFile(*license);
  return text;
}

Addon::VendorChoices ReadChoices(const JsonObject& o) {
  Addon::VendorChoices choices;
  std::unordered_set<std::string_view> seen;
  for (const JsonObject::Member& member : o.Members()) {
    // The choices are a plain list that would keep both entries, so a repeated key has to be
    // caught here. The form of the key is checked later, in ValidateAddon.
    if (!seen.insert(member.name).second) {
      throw JsonException("key '" + std::string(member.name) + "' appears twice in " +
                          o.AsValue().Path());
    }
    choices.emplace_back(member.name, member.value.AsBool());
  }
  return choices;
}

// Versions whose label this program does not know belong to newer launchers: they are
// dropped here, gaps and all, so that publishing one never locks older launchers out.
Addon ReadAddon(const JsonObject& o, std::string& defect) {
  Addon addon;
  addon.id = o.TextOrEmpty("id");
  addon.name = o.TextOrEmpty("name");
  std::vector<VersionText> versions =
      ReadList<VersionText>(o, "versions", addon.id, defect,
                            [&](const JsonObject& v) { return ReadVersion(v, addon.id); });
  for (VersionText& v : versions) {
    if (AddonVersion::LabelRank(v.version.label) >= AddonVersion::kUnknownLabelRank) continue;
    // ReadList has already gone through the whole versions list, so a null version entry is
    // reported ahead of a gap inside any of these versions.
    if (defect.empty()) defect = std::move(v.defect);
    addon.versions.push_back(std::move(v.version));
  }
  if (const std::optional<JsonObject> choices = o.Object("auto")) {
    addon.auto_by_vendor = ReadChoices(*choices);
  }
  return addon;
}

IndexText ReadIndex(const JsonObject& o) {
  IndexText text;
  AddonIndex& index = text.index;
  index.schema = o.TextOrEmpty("schema");
  index.key_id = o.TextOrEmpty("key_id");
  index.published_utc = o.TextOrEmpty("published_utc");
  // The same defect text goes to the list and to its add-ons, so a gap in an earlier add-on wins
  // over one in a later add-on.
  index.addons = ReadList<Addon>(o, "addons", "add-on index", text.defect,
                                 [&](const JsonObject& a) { return ReadAddon(a, text.defect); });
  return text;
}

void ValidateHeader(const AddonIndex& index) {
  if (index.schema != kAddonIndexSchema) {
    ThrowInvalidData("unknown add-on index schema '" + index.schema + "'");
  }
  if (index.key_id != kSigningKeyId) {
    ThrowInvalidData("add-on index is for key '" + index.key_id + "'");
  }
}

// The id becomes a folder in the file paths ("addons/<id>/..."), and this set of characters leaves
// no room for a dot or a slash, so ".." is refused.
bool IsAddonId(std::string_view id) {
  if (id.empty() || id.size() > 32) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return c == '-' || IsAsciiDigit(c) || (c >= 'a' && c <= 'z'); });
}

// AutoFor looks keys up as lower-case hex padded to four digits; a key such as "10DE" or "10d"
// would never be found.
bool IsVendorKey(std::string_view key) { return key.size() == 4 && IsLowerHex(key); }

bool IsVersionText(std::string_view version) {
  if (version.size() == 1 && version[0] >= 'a' && version[0] <= 'z') return true;
  return SemVersion::TryParse(version).has_value();
}

using IgnoreCaseSet = std::unordered_set<std::string_view, IgnoreCaseHash, IgnoreCaseEqual>;

// `names` is shared by the files and the licence of one version, and it ignores case: "D3D9.DLL"
// beside "d3d9.dll" is a duplicate.
void ValidateFile(const AddonFile& file, const std::string& owner, const std::string& prefix,
                  IgnoreCaseSet& names) {
  // IsValidPath accepts paths with folders, so the slash is ruled out separately to keep the name
  // a single segment.
  if (!ReleaseRules::IsValidPath(file.name) || file.name.find('/') != std::string::npos) {
    ThrowInvalidData(owner + ": bad file name '" + file.name + "'");
  }
  if (!names.insert(file.name).second) {
    ThrowInvalidData(owner + ": duplicate file '" + file.name + "'");
  }
  // Both tests are needed: "addons/gfx/a/../../x.dll" does start with the prefix "addons/gfx/a/"
  // and is refused only as an invalid path.
  if (!ReleaseRules::IsValidPath(file.path) || !file.path.starts_with(prefix)) {
    ThrowInvalidData(owner + ": file path '" + file.path + "' must be under " + prefix);
  }
  if (file.size < 1 || file.size > AddonJson::kMaxFileSize ||
      !UpdateJson::IsSha256Hex(file.sha256)) {
    ThrowInvalidData(owner + ": bad size / sha256 for '" + file.name + "'");
  }
}

// Checks the vendor keys first, then the versions in order, and stops at the first broken rule. An
// add-on without versions passes, which Parse relies on when it has dropped them all.
void ValidateAddon(const Addon& addon) {
  const std::string& id = addon.id;
  if (addon.auto_by_vendor) {
    for (const auto& [key, on] : *addon.auto_by_vendor) {
      if (!IsVendorKey(key)) {
        ThrowInvalidData(id + ": auto key '" + key +
                         "' must be a 4-digit lower-case hex vendor id");
      }
    }
  }
  IgnoreCaseSet versions;
  std::unordered_set<std::string_view> labels;
  for (const AddonVersion& v : addon.versions) {
    if (!IsVersionText(v.version) || !versions.insert(v.version).second) {
      ThrowInvalidData(id + ": bad or duplicate version '" + v.version + "'");
    }
    // Parse keeps only the three known labels, so after this an add-on it returns has at most
    // three versions, one per label.
    if (!labels.insert(v.label).second) {
      ThrowInvalidData(id + ": two versions labelled '" + v.label + "'");
    }
    const std::string owner = id + " " + v.version;
    if (v.files.empty()) ThrowInvalidData(owner + ": no files");
    // The closing slash keeps versions apart: without it "addons/gfx/1.2" would also accept files
    // under "addons/gfx/1.2.0/".
    const std::string prefix = "addons/" + id + "/" + v.version + "/";
    // A new set for each version, so two versions may both hold a "d3d9.dll".
    IgnoreCaseSet names;
    for (const AddonFile& file : v.files) ValidateFile(file, owner, prefix, names);
    if (v.license) ValidateFile(*v.license, owner, prefix, names);
  }
}

}  // namespace

AddonIndex AddonJson::Parse(std::string_view bytes) {
  IndexText text = UpdateJson::Parse(bytes, "add-on index", ReadIndex);
  if (!text.defect.empty()) {
    // With a defect present, an index of another schema or key is still refused for its header,
    // since its lists may not follow these rules at all.
    ValidateHeader(text.index);
    ThrowInvalidData(std::move(text.defect));
  }
  Validate(text.index);
  // `text.index` is a member, not a local variable, so without the move the return would copy the
  // whole index.
  return std::move(text.index);
}

void AddonJson::Validate(const AddonIndex& index) {
  ValidateHeader(index);
  std::unordered_set<std::string_view> ids;
  for (const Addon& addon : index.addons) {
    if (!IsAddonId(addon.id)) ThrowInvalidData("bad add-on id '" + addon.id + "'");
    // An exact comparison is enough, because IsAddonId has already refused capitals.
    if (!ids.insert(addon.id).second) ThrowInvalidData("duplicate add-on '" + addon.id + "'");
    ValidateAddon(addon);
  }
}

}  // namespace wn6::update
