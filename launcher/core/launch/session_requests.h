#pragma once

// The bodies of the three session requests, members in the order the service expects.
// Each writes the members of one JSON object; the caller adds the braces.

#include <QString>

#include <optional>

#include "launcher/core/launch/launch_session.h"
#include "update/format/json_writer.h"

namespace wn6::launcher::launch {

struct SessionRequests {
  // "session": launcher_version, machine_id (when known), graphics (when given).
  static void WriteOpen(update::JsonWriter& json, const QString& launcher_version,
                        const std::optional<QString>& machine_id,
                        const std::optional<LaunchGraphics>& graphics);

  // "heartbeat": ticket, launcher_version, seq, client_gfx (when the beat carries a report).
  static void WriteHeartbeat(update::JsonWriter& json, const QString& ticket,
                             const QString& launcher_version, const Heartbeat& beat);

  // "session/end": ticket.
  static void WriteEnd(update::JsonWriter& json, const QString& ticket);

  // A PCI id as lower-case hexadecimal of at least four digits ("10de", "0000").
  static QString PciId(std::int32_t id);
};

}  // namespace wn6::launcher::launch
