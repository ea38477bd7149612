#pragma once

// The graphics layer's builds the launcher recognises next to the game: the versions of the
// signed add-on index first, then the builds it knows by itself, whose digests the build
// configuration supplies (builtin_builds.txt).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "update/format/addon_index.h"

namespace wn6::launcher::addons {

// One row of the built-in table; a digest is empty where it is not known.
struct BuiltinBuild {
  std::string version;
  std::string architecture;  // "x64" or "x32"
  std::string d3d11_sha256;
  std::string dxgi_sha256;

  bool operator==(const BuiltinBuild&) const = default;
};

// The table the build was configured with.
const std::vector<BuiltinBuild>& BuiltinBuilds();

struct KnownBuild {
  std::string version;
  // File name to SHA-256, in the order given; names compare ignoring ASCII case.
  std::vector<std::pair<std::string, std::string>> files;
  bool x64 = true;

  // True when this build has a file `name` whose digest is exactly `sha256`. An empty
  // digest (unknown, or an unreadable file) matches nothing.
  bool Has(std::string_view name, std::string_view sha256) const;

  bool operator==(const KnownBuild&) const = default;
};

// The "gfx" versions of `index` in index order (all 64-bit), then `builtin` in table order.
std::vector<KnownBuild> KnownBuilds(const std::optional<update::AddonIndex>& index,
                                    const std::vector<BuiltinBuild>& builtin);

}  // namespace wn6::launcher::addons
