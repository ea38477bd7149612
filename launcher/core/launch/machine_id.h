#pragma once

// The anonymous machine identifier sent when a session is opened: a salted digest, so the
// machine's own identifier never leaves it.

#include <QString>

#include <optional>

namespace wn6::launcher::launch {

// Where the machine's own identifier comes from (the operating system's machine GUID; on
// POSIX systems /etc/machine-id). Implemented by the application layer.
class IMachineGuidSource {
 public:
  virtual ~IMachineGuidSource() = default;
  // nullopt when it cannot be read.
  virtual std::optional<QString> MachineGuid() const = 0;
};

// SHA-256 of "pz4q-stanzas/5", a line feed and `raw` trimmed and lower-cased, as 64
// lower-case hexadecimal digits; nullopt for a missing, empty or blank `raw`.
std::optional<QString> MachineId(const std::optional<QString>& raw);

}  // namespace wn6::launcher::launch
