/*
 * Implements the lookups over the add-on index and the text form of its records. The lookups are
 * linear scans that compare text exactly and report a miss through their result instead of
 * throwing. Each ToString builds on those of the records it holds.
 */
#include "update/format/addon_index.h"

#include <fmt/format.h>

#include "update/base/record_text.h"

namespace wn6::update {

int AddonVersion::LabelRank(std::string_view label) {
  for (std::size_t i = 0; i < kKnownLabels.size(); ++i) {
    if (kKnownLabels[i] == label) return static_cast<int>(i);
  }
  return kUnknownLabelRank;
}

std::optional<bool> Addon::AutoFor(std::uint32_t vendor_id) const {
  if (!auto_by_vendor) return std::nullopt;
  // Keys are text, so the number is formatted like them: 10 becomes "000a". A value above 0xffff
  // gives five or more digits and so matches no four-digit key.
  const std::string key = fmt::format("{:04x}", vendor_id);
  for (const auto& [vendor, on] : *auto_by_vendor) {
    if (vendor == key) return on;
  }
  return std::nullopt;
}

const Addon* AddonIndex::Find(std::string_view id) const {
  for (const Addon& addon : addons) {
    // Points into `addons`, so it is valid only while the index lives and that vector is not
    // changed.
    if (addon.id == id) return &addon;
  }
  return nullptr;
}

std::string AddonFile::ToString() const {
  return RecordText("AddonFile")
      .Text("Name", name)
      .Text("Path", path)
      .Int("Size", size)
      .Text("Sha256", sha256)
      .Take();
}

std::string AddonVersion::ToString() const {
  return RecordText("AddonVersion")
      .Text("Version", version)
      .Text("Label", label)
      .Text("Note", note)
      .Raw("Files", ListText(files))
      .Raw("License", license ? license->ToString() : "")
      .Take();
}

namespace {

std::string ChoicesText(const Addon::VendorChoices& choices) {
  std::string out("{");
  for (const auto& [vendor, on] : choices) {
    // `out` starts as the one character "{", so a longer text means that an entry was already
    // written.
    out.append(out.size() > 1 ? ", " : " ").append(vendor).append(on ? " = true" : " = false");
  }
  return out.append(" }");
}

}  // namespace

std::string Addon::ToString() const {
  const std::string choices = auto_by_vendor ? ChoicesText(*auto_by_vendor) : "";
  return RecordText("Addon")
      .Text("Id", id)
      .Text("Name", name)
      .Raw("Versions", ListText(versions))
      .Raw("Auto", choices)
      .Take();
}

std::string AddonIndex::ToString() const {
  return RecordText("AddonIndex")
      .Text("Schema", schema)
      .Text("KeyId", key_id)
      .Text("PublishedUtc", published_utc)
      .Raw("Addons", ListText(addons))
      .Take();
}

}  // namespace wn6::update
