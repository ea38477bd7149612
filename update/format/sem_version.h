#pragma once

// The version value of the whole system: the launcher's own version, the oldest launcher a
// release accepts, the newest launcher build and add-on versions. Precedence follows
// Semantic Versioning 2.0.0; parsing also accepts a leading "v" and two-number versions,
// and drops build metadata, which never takes part in a comparison.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace wn6::update {

class SemVersion {
 public:
  // The zero value 0.0.0.
  SemVersion() = default;
  // Throws ArgumentOutOfRangeException when a number is negative. The pre-release text is
  // taken as given (without its leading "-").
  SemVersion(std::int32_t major, std::int32_t minor, std::int32_t patch,
             std::string prerelease = {});

  // Accepts "[v|V]major.minor[.patch][-prerelease][+build]" with white space around it;
  // nullopt for anything else.
  static std::optional<SemVersion> TryParse(std::string_view text);

  std::int32_t Major() const { return major_; }
  std::int32_t Minor() const { return minor_; }
  std::int32_t Patch() const { return patch_; }
  // Empty when there is none; never holds build metadata.
  const std::string& Prerelease() const { return prerelease_; }

  // Precedence: -1, 0 or 1.
  int CompareTo(const SemVersion& other) const;
  std::size_t Hash() const;
  std::string ToString() const;

  bool operator==(const SemVersion& other) const { return CompareTo(other) == 0; }
  std::strong_ordering operator<=>(const SemVersion& other) const { return CompareTo(other) <=> 0; }

 private:
  std::int32_t major_ = 0;
  std::int32_t minor_ = 0;
  std::int32_t patch_ = 0;
  std::string prerelease_;
};

}  // namespace wn6::update

template <>
struct std::hash<wn6::update::SemVersion> {
  std::size_t operator()(const wn6::update::SemVersion& v) const { return v.Hash(); }
};
