#pragma once

// Whether the running launcher may install a release, and which key signs what the launcher
// trusts.

#include <optional>
#include <string>

#include "update/crypto/update_signing.h"
#include "update/format/release_documents.h"
#include "update/format/sem_version.h"

namespace wn6::update {

// True unless the pointer names a valid minimum launcher version above `launcher`. A
// minimum that does not parse never blocks: an unreadable demand must not lock players out.
bool LauncherSatisfies(const SemVersion& launcher, const ReleasePointer& pointer);

// Imports `pem` when set, else the key built into the library. Throws the import's
// CryptographicException for text that holds no P-256 public key.
EcdsaPublicKey LauncherKey(const std::optional<std::string>& pem);

}  // namespace wn6::update
