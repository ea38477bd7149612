/*
 * Writes the members of the session request bodies into a JsonWriter whose object the caller has
 * opened and will close. Absent values are handled in two ways: some members are left out
 * altogether, others stay with a null value, so the choice of helper decides what the service
 * receives. Nested graphics objects open and close their own braces.
 */
#include "launcher/core/launch/session_requests.h"

#include <cstdint>
#include <string>

namespace wn6::launcher::launch {
namespace {

std::string Utf8(const QString& text) { return text.toStdString(); }

// Keeps a missing value missing, which the writer puts out as null.
std::optional<std::string> Utf8(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return text->toStdString();
}

void TextIfPresent(update::JsonWriter& json, std::string_view name,
                   const std::optional<QString>& value) {
  // Key and value are skipped together; a key alone would leave the object malformed.
  if (value) json.Key(name).String(Utf8(*value));
}

void WriteGraphics(update::JsonWriter& json, const LaunchGraphics& graphics) {
  json.BeginObject();
  TextIfPresent(json, "gpu", graphics.gpu);
  json.Key("vendor").String(Utf8(SessionRequests::PciId(graphics.vendor_id)));
  json.Key("device").String(Utf8(SessionRequests::PciId(graphics.device_id)));
  TextIfPresent(json, "driver", graphics.driver);
  // Mode and choice stay in the body as null when absent, unlike gpu and driver.
  json.Key("gfx").String(Utf8(graphics.mode));
  json.Key("gfx_mode").String(Utf8(graphics.choice));
  json.Key("fell_back").Bool(graphics.fell_back);
  json.EndObject();
}

void WriteClientGfx(update::JsonWriter& json, const ClientGfxReport& report) {
  json.BeginObject();
  TextIfPresent(json, "device", report.device);
  TextIfPresent(json, "vendor", report.vendor);
  TextIfPresent(json, "version", report.version);
  // Tested for presence, not for zero, so a reported 0 is written.
  if (report.memory_mb) json.Key("memory_mb").Int(*report.memory_mb);
  TextIfPresent(json, "tier", report.tier);
  if (report.quality) json.Key("quality").Int(*report.quality);
  json.Key("uploader_fallback").Bool(report.uploader_fallback);
  json.Key("compat_mode").Bool(report.compat_mode);
  json.EndObject();
}

}  // namespace

// Four is a minimum width: 4318 gives "10de", 0 gives "0000" and -1 gives "ffffffff".
QString SessionRequests::PciId(std::int32_t id) {
  // A negative id prints as its 32-bit pattern, never with a sign.
  return QStringLiteral("%1").arg(static_cast<std::uint32_t>(id), 4, 16, QLatin1Char('0'));
}

void SessionRequests::WriteOpen(update::JsonWriter& json, const QString& launcher_version,
                                const std::optional<QString>& machine_id,
                                const std::optional<LaunchGraphics>& graphics) {
  json.Key("launcher_version").String(Utf8(launcher_version));
  TextIfPresent(json, "machine_id", machine_id);
  if (graphics) {
    json.Key("graphics");
    WriteGraphics(json, *graphics);
  }
}

void SessionRequests::WriteHeartbeat(update::JsonWriter& json, const QString& ticket,
                                     const QString& launcher_version, const Heartbeat& beat) {
  json.Key("ticket").String(Utf8(ticket));
  json.Key("launcher_version").String(Utf8(launcher_version));
  json.Key("seq").Int(beat.seq);
  if (beat.client) {
    json.Key("client_gfx");
    WriteClientGfx(json, *beat.client);
  }
}

void SessionRequests::WriteEnd(update::JsonWriter& json, const QString& ticket) {
  json.Key("ticket").String(Utf8(ticket));
}

}  // namespace wn6::launcher::launch
