#pragma once

// The signed catalogue of optional add-ons the launcher can install beside the game (the
// graphics compatibility layer is one): per add-on the versions on offer, each ranked by
// its label, with its files and licence, and the automatic choice per graphics vendor.
// Default member values are the ones the program gives a record it creates itself; the
// parser (addon_json.h) sets every member from the document instead.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/format/release_documents.h"

namespace wn6::update {

inline constexpr std::string_view kAddonIndexSchema = "wn6kinfolk-addons/1";

// One downloadable file of an add-on version.
struct AddonFile {
  std::string name;  // a single path segment
  std::string path;  // below each mirror's base, under "addons/<id>/<version>/"
  std::int64_t size = 0;
  std::string sha256;

  bool operator==(const AddonFile&) const = default;
  std::string ToString() const;
};

struct AddonVersion {
  // Known labels, best first; a label's rank is its position here.
  static constexpr std::array<std::string_view, 3> kKnownLabels = {"recommended", "compatibility",
                                                                   "legacy"};
  static constexpr int kUnknownLabelRank = 3;

  std::string version;  // a semantic version or one letter "a"-"z"
  std::string label = "recommended";
  std::string note;
  std::vector<AddonFile> files;
  std::optional<AddonFile> license;

  // 0 for "recommended" to 2 for "legacy"; 3 for any other text (exact comparison).
  static int LabelRank(std::string_view label);

  bool operator==(const AddonVersion&) const = default;
  std::string ToString() const;
};

struct Addon {
  std::string id;
  std::string name;
  std::vector<AddonVersion> versions;
  // JSON "auto": PCI vendor id as 4 lower-case hex digits to whether the automatic mode
  // turns the add-on on for that vendor's cards; null when the index gives no choice. Kept
  // in document order, so the first bad key the index names is the one reported.
  using VendorChoices = std::vector<std::pair<std::string, bool>>;
  std::optional<VendorChoices> auto_by_vendor;

  // The automatic choice for a vendor, or nullopt when the index says nothing about it.
  std::optional<bool> AutoFor(std::uint32_t vendor_id) const;

  bool operator==(const Addon&) const = default;
  std::string ToString() const;
};

struct AddonIndex {
  std::string schema{kAddonIndexSchema};
  std::string key_id{kSigningKeyId};
  std::string published_utc;
  std::vector<Addon> addons;

  // The first add-on with exactly this id, or null.
  const Addon* Find(std::string_view id) const;

  bool operator==(const AddonIndex&) const = default;
  std::string ToString() const;
};

}  // namespace wn6::update
