#pragma once

// The machine's own identifier on a systemd or D-Bus system: the 32 hexadecimal digits of
// /etc/machine-id, the counterpart of the Windows machine GUID. Only its salted digest ever
// leaves the machine (launch::MachineId).

#include <QString>

#include <optional>

#include "launcher/core/launch/machine_id.h"

namespace wn6::app {

class MachineIdFile final : public launcher::launch::IMachineGuidSource {
 public:
  explicit MachineIdFile(QString path = QStringLiteral("/etc/machine-id"));

  // The file's first line, trimmed; none when the file is missing, unreadable, not a regular
  // file, larger than a machine id could be, or blank.
  std::optional<QString> MachineGuid() const override;

 private:
  QString path_;
};

}  // namespace wn6::app
