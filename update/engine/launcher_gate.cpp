/*
 * Settles both questions by fallback: a minimum that does not parse counts as met, and an unset
 * PEM yields the embedded key.
 */
#include "update/engine/launcher_gate.h"

namespace wn6::update {

bool LauncherSatisfies(const SemVersion& launcher, const ReleasePointer& pointer) {
  std::optional<SemVersion> minimum = SemVersion::TryParse(pointer.min_launcher_version);
  return !minimum || launcher >= *minimum;
}

EcdsaPublicKey LauncherKey(const std::optional<std::string>& pem) {
  // Text that is set but empty is still imported, not replaced by the embedded key.
  return UpdateSigning::ImportKey(pem ? *pem : UpdateSigning::EmbeddedKeyPem());
}

}  // namespace wn6::update
