/*
 * Normalizes the machine's identifier before hashing, so letter case and surrounding whitespace
 * don't change the result.
 */
#include "launcher/core/launch/machine_id.h"

#include <string>

#include "update/crypto/sha256.h"

namespace wn6::launcher::launch {

std::optional<QString> MachineId(const std::optional<QString>& raw) {
  if (!raw) return std::nullopt;
  const QString normalized = raw->trimmed().toLower();
  // Checked after trimming, so blank input never yields a digest.
  if (normalized.isEmpty()) return std::nullopt;
  const std::string text = "pz4q-stanzas/5\n" + normalized.toStdString();
  return QString::fromStdString(update::Sha256Hex(text));
}

}  // namespace wn6::launcher::launch
