#pragma once

// The records of a launch session: what the launcher tells the session service when it opens
// one, what it is granted, and one heartbeat.

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "launcher/core/launch/client_gfx_report.h"
#include "update/base/errors.h"

namespace wn6::launcher::launch {

// The graphics set-up the game is started with.
struct LaunchGraphics {
  std::optional<QString> gpu;     // adapter name
  std::int32_t vendor_id = 0;     // PCI vendor id, 0 when unknown
  std::int32_t device_id = 0;     // PCI device id, 0 when unknown
  std::optional<QString> driver;  // driver version text
  std::optional<QString> mode;    // "A", "B", "C", "off" or "M"
  std::optional<QString> choice;  // "default", "auto", "off" or "manual"
  bool fell_back = false;

  bool operator==(const LaunchGraphics&) const = default;

  // LaunchGraphics { Gpu = ..., VendorId = ..., ..., FellBack = False }
  QString ToString() const;
};

struct LaunchSessionInfo {
  QString ticket;                  // 1 to 200 UTF-16 code units, opaque
  std::chrono::seconds heartbeat;  // 5 to 300

  bool operator==(const LaunchSessionInfo&) const = default;
};

struct Heartbeat {
  std::int64_t seq = 0;  // 1 for a session's first beat
  std::optional<ClientGfxReport> client;

  bool operator==(const Heartbeat&) const = default;
};

enum class HeartbeatReply : std::int32_t { Ok = 0, Gone = 1, Unreachable = 2 };

// The session service gave no usable answer although it should have: the game is not started
// and the player is offered a retry.
class LaunchSessionUnreachableException : public update::Exception {
 public:
  explicit LaunchSessionUnreachableException(const QString& message)
      : update::Exception(message.toStdString()) {}
  std::string_view TypeName() const noexcept override {
    return "LaunchSessionUnreachableException";
  }
};

}  // namespace wn6::launcher::launch
