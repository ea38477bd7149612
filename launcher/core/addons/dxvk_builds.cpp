/*
 * Merges the "gfx" versions of the add-on index and the built-in table into one list, and tells
 * whether a build contains a file with a given name and digest. Nothing is deduplicated, so a
 * version found in both sources appears twice, the index entry first.
 */
#include "launcher/core/addons/dxvk_builds.h"

#include "update/base/ascii.h"

namespace wn6::launcher::addons {

bool KnownBuild::Has(std::string_view name, std::string_view sha256) const {
  // A built-in row may hold an empty digest, which an empty argument would otherwise equal.
  if (sha256.empty()) return false;
  for (const auto& [file, digest] : files) {
    if (update::EqualsIgnoreCaseAscii(file, name) && digest == sha256) return true;
  }
  return false;
}

std::vector<KnownBuild> KnownBuilds(const std::optional<update::AddonIndex>& index,
                                    const std::vector<BuiltinBuild>& builtin) {
  std::vector<KnownBuild> builds;
  const update::Addon* gfx = index ? index->Find("gfx") : nullptr;
  if (gfx) {
    for (const update::AddonVersion& version : gfx->versions) {
      KnownBuild build{version.version, {}, true};
      for (const update::AddonFile& file : version.files) {
        build.files.emplace_back(file.name, file.sha256);
      }
      builds.push_back(std::move(build));
    }
  }
  for (const BuiltinBuild& row : builtin) {
    builds.push_back(KnownBuild{row.version,
                                {{"d3d11.dll", row.d3d11_sha256}, {"dxgi.dll", row.dxgi_sha256}},
                                row.architecture == "x64"});
  }
  return builds;
}

}  // namespace wn6::launcher::addons
